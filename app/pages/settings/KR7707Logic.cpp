/*
 * Reads and writes the settings of the KR7707 board: the program byte of each of the two digital
 * inputs, their on/off bits in a memory byte, and the digital output. Read rejects replies for the
 * wrong input. Apply sends only the settings that are present, and it changes the on/off bits
 * inside a freshly read memory byte so the byte's other bits keep their values. Every step goes
 * through a TCommandRun, whose problems and stop text decide Saved.
 */
#include "app/pages/settings/KR7707Logic.h"

#include "app/pages/shared/CommandRun.h"
#include "device/protocol/CKr7700Device.h"

namespace {
QString InputName(int input)
{
    // Turns the zero-based index into "Digital input 1" or "Digital input 2".
    return QStringLiteral("Digital input %1").arg(input + 1);
}
} // namespace

TKR7707Read TKR7707Logic::Read()
{
    TKR7707Read result;
    TCommandRun run(device_);
    for (uint8_t input = 0; input < 2; ++input) {
        // echoed is passed in holding the requested index and is compared with it afterwards.
        uint8_t echoed = input, programs = 0;
        if (!run.Step(InputName(input) + QStringLiteral(": programs not read"),
                      [&] { return device_.ReadDigitalInput(&echoed, &programs); }))
            continue;
        // A reply for another input counts as a problem, and its programs are not stored.
        if (echoed != input) {
            run.Problem(InputName(input) + QStringLiteral(": programs not read: the reply was for input %1").arg(echoed + 1));
            continue;
        }
        result.Settings.Inputs[input] = TDigitalInputPrograms::Of(programs);
    }
    uint8_t memory = 0;
    if (run.Step(QStringLiteral("Digital inputs on/off (memory byte) not read"),
                 [&] { return device_.ReadMemoryByte(kMemoryBank, kMemoryAddress, &memory); }))
        for (int input = 0; input < 2; ++input)
            result.Settings.InputEnabled[input] = (memory & kInputDisabledBit[input]) == 0;
    uint8_t output = 0;
    if (run.Step(QStringLiteral("Digital output not read"), [&] { return device_.ReadDigitalOutput(&output); }))
        result.Settings.OutputEnabled = output == 1;
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}

// For each input, true clears its disabled bit, false sets it and an empty value leaves it alone;
// all other bits pass through unchanged.
uint8_t TKR7707Logic::MergeInputBits(uint8_t byte, const std::array<std::optional<bool>, 2>& enabled)
{
    for (int input = 0; input < 2; ++input) {
        if (!enabled[input])
            continue;
        if (*enabled[input])
            byte = static_cast<uint8_t>(byte & ~kInputDisabledBit[input]);
        else
            byte = static_cast<uint8_t>(byte | kInputDisabledBit[input]);
    }
    return byte;
}

TKR7707Apply TKR7707Logic::Apply(const TKR7707Settings& settings)
{
    TKR7707Apply result;
    TCommandRun run(device_);
    for (uint8_t input = 0; input < 2; ++input) {
        if (!settings.Inputs[input])
            continue;
        const uint8_t byte = settings.Inputs[input]->Byte();
        run.Step(InputName(input) + QStringLiteral(": programs not written"),
                 [&] { return device_.WriteDigitalInput(input, byte); });
    }
    // The memory byte is read, changed and written only when at least one on/off value is given,
    // and a failed read means nothing is written.
    if (settings.InputEnabled[0] || settings.InputEnabled[1]) {
        uint8_t memory = 0;
        if (run.Step(QStringLiteral("Digital inputs on/off not written: the memory byte could not be read"),
                     [&] { return device_.ReadMemoryByte(kMemoryBank, kMemoryAddress, &memory); })) {
            const uint8_t merged = MergeInputBits(memory, settings.InputEnabled);
            run.Step(QStringLiteral("Digital inputs on/off not written"),
                     [&] { return device_.WriteMemoryByte(kMemoryBank, kMemoryAddress, merged); });
        }
    }
    if (settings.OutputEnabled) {
        const uint8_t sent = *settings.OutputEnabled ? 1 : 0;
        uint8_t echoed = sent;
        // A reply with another value fails the step, naming both.
        run.Step(QStringLiteral("Digital output not written"), [&] { return device_.WriteDigitalOutput(&echoed); });
    }
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    // Saved requires that no step reported a problem and the run did not stop.
    result.Saved = result.Problems.isEmpty() && result.Stopped.isEmpty();
    return result;
}
