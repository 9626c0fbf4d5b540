#pragma once
// One line of a stored program as the program manager keeps it: the value, the time after which
// the line is left, the mode, and the place (program and line) to go to next. On the wire
// (command 0x45) the mode and the next program share a byte: mode in the high nibble (taken as a
// signed nibble, so an erased 0xF? reads as -1), next program in the low nibble; the next line is
// a byte taken as signed (an erased 0xFF reads as -1).
#include <QString>
#include <cstdint>
#include <vector>

constexpr int kProgramCount = 16;
constexpr int kProgramLines = 50;
// Image index of the link mark: the line leads to a valid place.
constexpr int kLinkMark = 117;

struct TProgramLine {
    float Val = 0;
    int Time = 0;            // 0..65535
    int Mode = 0;            // signed nibble
    int NextProgNum = 0;     // 0..15
    int NextProgLine = 0;    // signed byte

    uint8_t ModeNextByte() const { return static_cast<uint8_t>((Mode * 16 + NextProgNum) & 0xFF); }
    uint8_t NextLineByte() const { return static_cast<uint8_t>(NextProgLine & 0xFF); }
    // The link mark rule: 117 when the next program is 0..15 and the next line 0..49, else -1.
    int StateImage() const;
    static TProgramLine FromWire(float val, uint16_t time, uint8_t modeNext, uint8_t nextLine);
    bool operator==(const TProgramLine& o) const;
};

// In the controller's memory bank 0 a line takes 8 bytes from here.
int ProgramLineAddress(int program, int line);
// The end of the program area: no line may reach past it.
constexpr int kProgramAreaEnd = 16 + kProgramCount * 400;

// The modes a line may hold, with the texts the grid shows.
struct TProgramMode {
    int Key;
    const char* Text;
};
const std::vector<TProgramMode>& ProgramModes();
// The mode's text, or the number itself when the list has none for it.
QString ProgramModeText(int mode);
bool IsProgramMode(int mode);
