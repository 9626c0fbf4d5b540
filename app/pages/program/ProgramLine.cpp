/*
 * Packs and unpacks a program line's wire bytes, places the line in controller memory, and holds
 * the mode list that the grid and the file reader check against.
 */
#include "app/pages/program/ProgramLine.h"

#include <cmath>
#include <cstring>

int TProgramLine::StateImage() const
{
    return NextProgNum >= 0 && NextProgNum <= 15 && NextProgLine >= 0 && NextProgLine <= 49 ? kLinkMark : -1;
}

TProgramLine TProgramLine::FromWire(float val, uint16_t time, uint8_t modeNext, uint8_t nextLine)
{
    TProgramLine l;
    l.Val = val;
    l.Time = time;
    // Taking the byte as signed before shifting keeps the sign: 0xF3 becomes mode -1 with next
    // program 3.
    l.Mode = static_cast<int8_t>(modeNext) >> 4;
    l.NextProgNum = modeNext & 0x0F;
    l.NextProgLine = static_cast<int8_t>(nextLine);
    return l;
}

bool TProgramLine::operator==(const TProgramLine& o) const
{
    // The value compares by its bits, so an erased line (not a number) equals itself.
    return std::memcmp(&Val, &o.Val, sizeof Val) == 0 && Time == o.Time && Mode == o.Mode &&
           NextProgNum == o.NextProgNum && NextProgLine == o.NextProgLine;
}

int ProgramLineAddress(int program, int line)
{
    return program * 400 + 16 + line * 8;
}

const std::vector<TProgramMode>& ProgramModes()
{
    // The list is built on the first call; key 1 has no entry.
    static const std::vector<TProgramMode> modes = {
        {0, "Interdiction of regulation"},
        {2, "T-regulation"},
        {3, "Temperature maintenance (PID)"},
        {4, "Constant voltage"},
        {5, "Set voltage value for T-reg"},
        {6, "Change Setpoint T[K]"},
        {7, "Stop program. Leaving last mode of regulation"},
    };
    return modes;
}

QString ProgramModeText(int mode)
{
    for (const TProgramMode& m : ProgramModes())
        if (m.Key == mode)
            return QString::fromLatin1(m.Text);
    // An unlisted mode such as -1 gives the text "-1".
    return QString::number(mode);
}

bool IsProgramMode(int mode)
{
    for (const TProgramMode& m : ProgramModes())
        if (m.Key == mode)
            return true;
    return false;
}
