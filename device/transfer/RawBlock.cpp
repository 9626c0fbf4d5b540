/*
 * Runs the raw transfers on a port. Each call keeps the port's time-outs in a TimeoutsGuard and
 * sends a WAKE request frame with input purged before and after it. A read then writes the trigger
 * "0" and gathers a fixed number of characters under first-character, gap and whole-block
 * deadlines; a write pauses and sends the whole text in one call. Reads use short read time-outs
 * of at most kReadSlice, so the loop can check the cancel flag and the deadlines between reads.
 */
#include "device/transfer/RawBlock.h"

#include <algorithm>
#include <thread>

#include "device/commands/CommandFormatter.h"
#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadSlice{100};   // longest single wait: cancel is seen within it
constexpr milliseconds kPauseSlice{20};
constexpr std::size_t kReadChunk = 512;
constexpr uint32_t kFallbackBaud = 9600;

bool Cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// False when cancelled during the pause.
bool PauseFor(milliseconds ms, const std::atomic<bool>* cancel)
{
    // The cancel flag is read before the clock, so even a zero pause returns false when the flag
    // is already set.
    const auto end = Clock::now() + ms;
    for (;;) {
        if (Cancelled(cancel))
            return false;
        const auto now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPauseSlice, end - now));
    }
}

uint32_t BaudOf(HANDLE handle, uint32_t given)
{
    if (given)
        return given;
    DCB dcb{};
    if (comm::GetCommState(handle, &dcb) && dcb.BaudRate)
        return dcb.BaudRate;
    return kFallbackBaud;
}

// Puts the port's own time-outs back whatever way the transfer ends.
class TimeoutsGuard {
public:
    // saved_ is set only when the time-outs were read, so a failed read never writes zeroed
    // time-outs back.
    explicit TimeoutsGuard(HANDLE handle) : handle_(handle) { saved_ = comm::GetCommTimeouts(handle, &timeouts_); }
    ~TimeoutsGuard()
    {
        if (saved_)
            comm::SetCommTimeouts(handle_, &timeouts_);
    }
    TimeoutsGuard(const TimeoutsGuard&) = delete;
    TimeoutsGuard& operator=(const TimeoutsGuard&) = delete;

private:
    HANDLE handle_;
    COMMTIMEOUTS timeouts_{};
    bool saved_ = false;
};

bool SetReadSlice(HANDLE handle, milliseconds slice, uint32_t writeConstant)
{
    COMMTIMEOUTS t{};
    // Both read fields at MAXDWORD with a nonzero constant make a read return as soon as any
    // character is waiting, or after the constant when none is, so no single read waits longer
    // than the slice.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max<int64_t>(1, slice.count()));
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeConstant;
    return comm::SetCommTimeouts(handle, &t);
}

// A write of `chars` characters may take twice their line time plus a second.
uint32_t WriteLimitMs(std::size_t chars, uint32_t baud)
{
    // Example: 552 characters at 9600 baud take 575 ms, so the limit is 2 * 575 + 1000 = 2150 ms.
    return static_cast<uint32_t>(2 * RawLineTime(chars, baud).count() + 1000);
}

bool WriteAll(HANDLE handle, const void* data, std::size_t n, uint32_t baud, std::size_t* written)
{
    SetReadSlice(handle, kReadSlice, WriteLimitMs(n, baud));
    DWORD done = 0;
    const bool ok = comm::WriteFile(handle, data, static_cast<DWORD>(n), &done);
    // The count is passed on even when the write fails, so callers can tell a partly written text.
    if (written)
        *written = done;
    return ok;
}

// Sends the request frame of a raw transfer; false, with the outcome in r, when the request is
// refused (more than a frame holds) or did not go out.
bool SendRequest(HANDLE handle, uint8_t address, uint8_t command, const std::vector<uint8_t>& data, uint32_t baud,
                 TRawBlockResult& r)
{
    if (data.size() > 255) {
        r.Outcome = TRawBlockOutcome::Refused;
        return false;
    }
    // Whatever an earlier exchange left in flight goes out before the purge; stale input goes.
    DrainThenPurgeInput(handle, 0, baud);
    // Bounds the frame write at twice the data plus 8 characters, since escaping can double each
    // data byte.
    SetReadSlice(handle, kReadSlice, WriteLimitMs(2 * data.size() + 8, baud));
    if (!TxFrame(handle, address, command, static_cast<uint8_t>(data.size()), data.data())) {
        r.Outcome = TRawBlockOutcome::NotSent;
        return false;
    }
    // The frame (escaped: at most twice its bytes) must leave before input is purged.
    DrainThenPurgeInput(handle, 2 * data.size() + 8, baud);
    return true;
}
} // namespace

int TRawBlockResult::Code() const
{
    // Every outcome after the frame went out counts as 1, including TriggerFailed, Silent and
    // Cancelled.
    switch (Outcome) {
    case TRawBlockOutcome::NoPort:
    case TRawBlockOutcome::Refused:
        return -1;
    case TRawBlockOutcome::NotSent:
        return 0;
    default:
        return 1;
    }
}

std::chrono::milliseconds RawLineTime(std::size_t chars, uint32_t baud)
{
    if (!baud)
        baud = kFallbackBaud;
    // 64-bit arithmetic keeps large counts from overflowing. Example: 548 characters at 9600 baud
    // are 5,480,000 bit-milliseconds, which divides to 571 ms when rounded up.
    const uint64_t bits = uint64_t(chars) * 10u * 1000u;
    return milliseconds((bits + baud - 1) / baud);
}

bool DrainThenPurgeInput(HANDLE handle, std::size_t chars, uint32_t baud)
{
    COMMTIMEOUTS t{};
    // Without the current time-outs, nothing is drained or purged.
    if (!comm::GetCommTimeouts(handle, &t))
        return false;
    COMMTIMEOUTS bounded = t;
    bounded.WriteTotalTimeoutMultiplier = 0;
    // Only the write bound changes, for FlushCOM; with zero characters it is 1 s.
    bounded.WriteTotalTimeoutConstant = static_cast<DWORD>(RawLineTime(chars, baud).count() + 1000);
    comm::SetCommTimeouts(handle, &bounded);
    const bool drained = FlushCOM(handle);
    comm::SetCommTimeouts(handle, &t);
    const bool purged = comm::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    return drained && purged;
}

std::optional<std::vector<uint8_t>> EncodeRawRequest(uint8_t command, const std::string& text, TRawWakeForm form)
{
    if (form == TRawWakeForm::Symbolic) {
        if (text.size() != 4)
            return std::nullopt;
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    auto bytes = ParseRequestBytes(command, text);
    // Exactly the two address bytes: anything else (no format for the command, a text the format
    // does not take) would send a frame the controller reads with a wrong or missing address.
    if (!bytes || bytes->size() != 2)
        return std::nullopt;
    return bytes;
}

TRawBlockResult ReadRawBlock(HANDLE handle, uint8_t address, uint8_t command, const std::string& requestText,
                             TRawWakeForm form, std::size_t count, const TRawBlockLimits& limits,
                             const TRawProgress& progress, const std::atomic<bool>* cancel)
{
    TRawBlockResult r;
    if (!handle)
        return r;
    const auto data = EncodeRawRequest(command, requestText, form);
    if (!data) {
        r.Outcome = TRawBlockOutcome::Refused;
        return r;
    }
    return ReadRawBlockData(handle, address, command, *data, count, limits, progress, cancel);
}

TRawBlockResult ReadRawBlockData(HANDLE handle, uint8_t address, uint8_t command,
                                 const std::vector<uint8_t>& requestData, std::size_t count,
                                 const TRawBlockLimits& limits, const TRawProgress& progress,
                                 const std::atomic<bool>* cancel)
{
    TRawBlockResult r;
    if (!handle)
        return r;
    // Declared before the first time-out change, so every return below restores the port's own
    // time-outs.
    TimeoutsGuard keep(handle);
    const uint32_t baud = BaudOf(handle, limits.Baud);
    if (!SendRequest(handle, address, command, requestData, baud, r))
        return r;
    auto finish = [&](TRawBlockOutcome outcome) {
        r.Outcome = outcome;
        r.Count = r.Text.size();
        return r;
    };
    if (!PauseFor(limits.PauseBefore, cancel))
        return finish(TRawBlockOutcome::Cancelled);
    const char trigger = '0';
    std::size_t wrote = 0;
    // wrote != 1 catches a write call that succeeds without sending the character.
    if (!WriteAll(handle, &trigger, 1, baud, &wrote) || wrote != 1)
        return finish(TRawBlockOutcome::TriggerFailed);
    const auto triggered = Clock::now();
    // Deadlines run from the trigger, so PauseAfter counts against them. Example: 548 characters
    // at 9600 baud must all arrive within 2 * 571 + 3000 = 4142 ms of it.
    const auto firstBy = triggered + limits.FirstChar;
    const auto allBy = triggered + 2 * RawLineTime(count, baud) + limits.TotalExtra;
    if (!PauseFor(limits.PauseAfter, cancel))
        return finish(TRawBlockOutcome::Cancelled);

    r.Text.reserve(count);
    // Time of the last arrival; it stays empty until the first character, which is what tells
    // Silent from Gap.
    std::optional<Clock::time_point> last;
    // -1 never equals a wanted slice, so the first pass always sets the time-outs.
    milliseconds slice{-1};
    uint8_t buf[kReadChunk];
    while (r.Text.size() < count) {
        if (Cancelled(cancel))
            return finish(TRawBlockOutcome::Cancelled);
        const auto now = Clock::now();
        if (now >= allBy)
            return finish(TRawBlockOutcome::Overtime);
        // Before any character the first-character deadline applies, and afterwards the gap after
        // the last one; both are capped by the whole-block deadline.
        const auto nextLimit = last ? std::min(*last + limits.Gap, allBy) : std::min(firstBy, allBy);
        if (now >= nextLimit)
            return finish(last ? TRawBlockOutcome::Gap : TRawBlockOutcome::Silent);
        // The truncated remainder is rounded up by 1 ms, so a read waits at least until the
        // deadline and is never 0 ms.
        const auto left = std::chrono::duration_cast<milliseconds>(nextLimit - now) + milliseconds(1);
        const milliseconds want = std::min(kReadSlice, left);
        // The time-outs are set again only when the slice changes: it stays 100 ms until a
        // deadline is nearer than that.
        if (want != slice) {
            SetReadSlice(handle, want, WriteLimitMs(1, baud));
            slice = want;
        }
        DWORD got = 0;
        // Never asks past count, so Text ends with at most count characters.
        const DWORD ask = static_cast<DWORD>(std::min(sizeof buf, count - r.Text.size()));
        if (!comm::ReadFile(handle, buf, ask, &got))
            return finish(TRawBlockOutcome::LineFailed);
        if (got) {
            r.Text.append(reinterpret_cast<const char*>(buf), got);
            last = Clock::now();
            if (progress)
                progress(r.Text.size(), count);
        }
    }
    return finish(TRawBlockOutcome::Complete);
}

TRawBlockResult WriteRawBlockData(HANDLE handle, uint8_t address, uint8_t command,
                                  const std::vector<uint8_t>& requestData, const std::string& text,
                                  const TRawBlockLimits& limits, const std::atomic<bool>* cancel)
{
    TRawBlockResult r;
    if (!handle)
        return r;
    TimeoutsGuard keep(handle);
    const uint32_t baud = BaudOf(handle, limits.Baud);
    if (!SendRequest(handle, address, command, requestData, baud, r))
        return r;
    // Cancel is honoured only here, so Cancelled means nothing of the text went out.
    if (!PauseFor(limits.PauseBeforeText, cancel)) {
        r.Outcome = TRawBlockOutcome::Cancelled;
        return r;
    }
    std::size_t wrote = 0;
    const bool ok = WriteAll(handle, text.data(), text.size(), baud, &wrote);
    r.Count = wrote;
    // Drains for the characters that actually left, even on failure, and drops whatever came in
    // meanwhile before any following read.
    DrainThenPurgeInput(handle, wrote, baud);
    if (!ok)
        r.Outcome = TRawBlockOutcome::LineFailed;
    else if (wrote < text.size())
        r.Outcome = TRawBlockOutcome::Short;
    else
        r.Outcome = TRawBlockOutcome::Complete;
    return r;
}
