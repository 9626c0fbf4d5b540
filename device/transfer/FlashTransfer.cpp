/*
 * Turns a dump read or write into a raw block transfer. The request data comes from the port row's
 * advanced address and WAKE form, and ReadRawBlockData or WriteRawBlockData does the line work.
 * The outcome becomes a classic result code plus a TFlashDetail. A write is checked by reading the
 * dump back into the same buffer and comparing it with a copy of the text that went out, so after
 * a write the caller's buffer holds the read-back.
 */
#include "device/transfer/FlashTransfer.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint8_t kReadCommand = 0x41;
constexpr uint8_t kWriteCommand = 0x42;
}

std::string FlashRequestText(int32_t advAddress)
{
    char text[16];
    // Pads to four digits but never cuts: 0x0200 gives "0200", while a negative address becomes
    // eight digits through the unsigned cast, which the symbolic form then refuses.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(advAddress));
    return text;
}

std::optional<std::vector<uint8_t>> FlashRequestData(uint8_t command, int layout, const TFlashPort& port)
{
    // Fixed data needs no encoding, so this request is never refused.
    if (command == kReadCommand && layout <= 333)
        return std::vector<uint8_t>{0x02, 0x00};
    return EncodeRawRequest(command, FlashRequestText(port.DevAdvAddress),
                            port.WakeMode ? TRawWakeForm::Symbolic : TRawWakeForm::Binary);
}

int ReadFlashDumpText(int layout, const TFlashPort& port, char* buffer, const TRawBlockLimits& limits,
                      const TFlashProgress& progress, const std::atomic<bool>* cancel, TFlashDetail* detail)
{
    TFlashDetail d;
    d.Expected = FlashDumpSize(layout);
    auto done = [&](int code) {
        if (detail)
            *detail = d;
        return code;
    };
    if (!port.Handle)
        return done(-1);
    const auto data = FlashRequestData(kReadCommand, layout, port);
    if (!data) {
        d.Raw.Outcome = TRawBlockOutcome::Refused;
        return done(-1);
    }
    d.Raw = ReadRawBlockData(port.Handle, port.DevAddress, kReadCommand, *data, d.Expected, limits, progress, cancel);
    const int code = d.Raw.Code();
    if (code != 1)
        return done(code);
    // Zeroes size + 1 characters so the text ends with a zero character even when fewer came; the
    // received text never holds more than Expected characters.
    std::memset(buffer, 0, d.Expected + 1);
    std::memcpy(buffer, d.Raw.Text.data(), d.Raw.Text.size());
    d.Verdict = d.Raw.Outcome == TRawBlockOutcome::Complete ? TFlashVerdict::Received : TFlashVerdict::Incomplete;
    return done(1);
}

int WriteFlashDumpText(int layout, const TFlashPort& port, char* buffer, const TRawBlockLimits& limits,
                       const TFlashProgress& progress, const std::atomic<bool>* cancel, TFlashDetail* detail)
{
    TFlashDetail d;
    const std::size_t size = FlashDumpSize(layout);
    d.Expected = size;
    auto done = [&](int code) {
        if (detail)
            *detail = d;
        return code;
    };
    const auto data = FlashRequestData(kWriteCommand, layout, port);
    if (!data) {
        d.Raw.Outcome = TRawBlockOutcome::Refused;
        return done(-1);
    }
    // A copy of the written text, needed because the buffer is reused for the read-back.
    const std::string text(buffer, size);
    const TRawBlockResult w = WriteRawBlockData(port.Handle, port.DevAddress, kWriteCommand, *data, text, limits, cancel);
    d.Written = w.Count;
    switch (w.Outcome) {
    case TRawBlockOutcome::Complete:
        break;
    case TRawBlockOutcome::Cancelled:
        d.Verdict = TFlashVerdict::Cancelled;
        return done(0);
    case TRawBlockOutcome::Short:
        d.Verdict = TFlashVerdict::PartlyWritten;
        return done(1);
    case TRawBlockOutcome::LineFailed:
        d.Verdict = w.Count ? TFlashVerdict::PartlyWritten : TFlashVerdict::NothingSent;
        return done(0);
    // NoPort and NotSent land here with the verdict still NothingSent; a missing handle is
    // reported by WriteRawBlockData, not checked here.
    default:   // no port, frame not sent
        return done(0);
    }
    if (progress)
        progress(0, size);
    // Cleared so the comparison sees only what came back, never leftover written text.
    std::memset(buffer, 0, size + 1);
    TFlashDetail back;
    ReadFlashDumpText(layout, port, buffer, limits, progress, cancel, &back);
    d.Raw = back.Raw;
    d.FirstDifference = FirstDifferingByte(text, std::string(buffer, strnlen(buffer, size)));
    if (!d.FirstDifference) {
        d.Verdict = TFlashVerdict::Verified;
        return done(int(size));
    }
    // Differs and NotVerified both return -3; only the verdict tells a changed memory from an
    // incomplete read-back.
    d.Verdict = back.Verdict == TFlashVerdict::Received ? TFlashVerdict::Differs : TFlashVerdict::NotVerified;
    return done(-3);
}
