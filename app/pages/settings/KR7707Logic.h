#pragma once
// What the page "8. Digital Input-Output" does with the controller, without a window: the
// programs each digital input starts on its edges (0x4E), the inputs' disable bits (memory
// bank 4, address 0, command 0x44) and the digital output (0x4D).
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

class CKr7700Device;

struct TDigitalInputPrograms {
    uint8_t Falling = 0;      // low nibble
    uint8_t Rising = 0;       // high nibble
    uint8_t Byte() const { return static_cast<uint8_t>((Rising & 0x0F) << 4 | (Falling & 0x0F)); }
    static TDigitalInputPrograms Of(uint8_t byte) { return {uint8_t(byte & 0x0F), uint8_t(byte >> 4)}; }
};

struct TKR7707Settings {
    std::array<std::optional<TDigitalInputPrograms>, 2> Inputs;
    std::array<std::optional<bool>, 2> InputEnabled;   // from bits 2 and 3 (set = disabled)
    std::optional<bool> OutputEnabled;
};

struct TKR7707Read {
    TKR7707Settings Settings;
    QStringList Problems;
    QString Stopped;
};

struct TKR7707Apply {
    bool Saved = false;       // every setting it had to write was written
    QStringList Problems;
    QString Stopped;
};

class TKR7707Logic {
public:
    explicit TKR7707Logic(CKr7700Device& device) : device_(device) {}

    static constexpr uint8_t kMemoryBank = 4;
    static constexpr uint16_t kMemoryAddress = 0;
    static constexpr uint8_t kInputDisabledBit[2] = {0x04, 0x08};

    TKR7707Read Read();
    // Writes what `settings` holds and nothing else: an unknown setting stays as the controller
    // has it.
    TKR7707Apply Apply(const TKR7707Settings& settings);
    // The memory byte with the inputs' bits as asked, every other bit kept.
    static uint8_t MergeInputBits(uint8_t byte, const std::array<std::optional<bool>, 2>& enabled);

private:
    CKr7700Device& device_;
};
