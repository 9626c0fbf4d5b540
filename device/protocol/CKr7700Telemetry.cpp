// Telemetry: the mask, the polled read (command 0x46), the streamed text lines and their
// reader thread.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "device/protocol/CKr7700Device.h"
#include "device/protocol/PortIo.h"

namespace {
constexpr size_t kMaxLine = 80;       // longer lines are dropped
// Each pass takes everything that is waiting on the port (the serial layer hands over what
// one system read gives, up to its own 4 KiB buffer), so the reader keeps up with any stream
// the line can carry instead of one line's worth per pass.
constexpr size_t kReadBuffer = 4096;
constexpr size_t kMaxToken = 31;
// How long one read waits for the first byte; a stop is seen within this.
constexpr DWORD kReadWaitMs = 100;
// After a failed read (a line that hung up fails at once) the reader rests before it tries
// again, so a dead port costs no processor time.
constexpr auto kFailedReadPause = std::chrono::milliseconds(10);

bool IsSeparator(char c)
{
    return c == ' ' || c == ';' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// Token scanners with the acceptance of the scanf formats they stand for; each reports
// whether the token gave a value and never looks past its end.
bool ScanInt(const char* b, const char* e, int32_t& out)
{
    if (b < e && *b == '+')
        ++b;
    int32_t v;
    auto r = std::from_chars(b, e, v, 10);
    if (r.ec != std::errc() || r.ptr == b)
        return false;
    out = v;
    return true;
}

bool ScanFloat(const char* b, const char* e, float& out)
{
    if (b < e && *b == '+')
        ++b;
    float v;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == b)
        return false;
    out = v;
    return true;
}

bool ScanHex(const char* b, const char* e, size_t maxDigits, uint32_t& out)
{
    if (maxDigits == 0 && e - b >= 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X') &&
        e - b > 2)
        b += 2;
    if (maxDigits && size_t(e - b) > maxDigits)
        e = b + maxDigits;
    uint32_t v;
    auto r = std::from_chars(b, e, v, 16);
    if (r.ec != std::errc() || r.ptr == b)
        return false;
    out = v;
    return true;
}

struct Tokens {
    const char* p;
    const char* end;
    bool next(const char*& b, const char*& e)
    {
        while (p < end && IsSeparator(*p))
            ++p;
        if (p >= end)
            return false;
        b = p;
        while (p < end && !IsSeparator(*p))
            ++p;
        e = p;
        return true;
    }
};

// The forms of a sample's tokens: the whole token must be of its field's form, so that a token
// cut in two, or one that belongs to another field, is never taken for a value.
bool WholeInt(const char* b, const char* e, int32_t& out)
{
    if (b < e && *b == '+')
        ++b;
    int32_t v;
    auto r = std::from_chars(b, e, v, 10);
    if (r.ec != std::errc() || r.ptr != e)
        return false;
    out = v;
    return true;
}

bool WholeFloat(const char* b, const char* e, float& out)
{
    if (b < e && *b == '+')
        ++b;
    float v;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e)
        return false;
    out = v;
    return true;
}

// One to maxDigits hexadecimal digits (a "0x" in front allowed); the value of the first
// valueDigits of them.
bool WholeHex(const char* b, const char* e, size_t maxDigits, size_t valueDigits, uint32_t& out)
{
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X'))
        b += 2;
    const size_t n = size_t(e - b);
    if (n == 0 || n > maxDigits)
        return false;
    for (const char* p = b; p < e; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return false;
    uint32_t v;
    auto r = std::from_chars(b, b + std::min(n, valueDigits), v, 16);
    if (r.ec != std::errc())
        return false;
    out = v;
    return true;
}
}

int CKr7700Device::ExpectedLineLength(uint16_t mask, uint16_t firmwareNumber)
{
    const bool newer = firmwareNumber >= 334;
    int sum = 0;
    auto has = [mask](int bit) { return (mask >> bit) & 1; };
    for (int bit : {0, 1, 2})
        sum += has(bit) * (newer ? 7 : 6);
    for (int bit : {3, 4})
        sum += has(bit) * (newer ? 7 : 5);
    for (int bit : {5, 6})
        sum += has(bit) * 7;
    for (int bit : {8, 9})
        sum += has(bit) * 3;
    for (int bit : {12, 13})
        sum += has(bit) * 7;
    sum += has(10) * 5;
    if (sum != 0)
        sum += 10;
    if (!newer)
        sum += 5;
    return sum;
}

void CKr7700Device::ParseTelemetryLine(const char* line, uint16_t mask, TTelemetryData* data)
{
    if (!line)
        return;
    ParseTelemetryLine(line, std::strlen(line), mask, data);
}

void CKr7700Device::ParseTelemetryLine(const char* line, size_t length, uint16_t mask, TTelemetryData* data)
{
    ParseTelemetryFields(line, length, mask, data);
}

bool CKr7700Device::ParseTelemetryFields(const char* line, size_t length, uint16_t mask, TTelemetryData* data)
{
    if (!line || !data)
        return false;
    Tokens tokens{line, line + length};
    const char *b, *e;
    bool any = false;
    auto tooLong = [&] { return size_t(e - b) > kMaxToken; };
    auto took = [&](bool scanned) { any = any || scanned; };

    if (!tokens.next(b, e))
        return any;
    if (!tooLong())
        took(ScanInt(b, e, data->Counter));

    for (int bit = 0; bit <= 6; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        if (!tokens.next(b, e))
            return any;
        if (!tooLong())
            took(ScanFloat(b, e, *TelemetryValue(*data, bit)));
    }
    uint32_t v;
    if (mask & TelemetryBit::Status1) {
        if (!tokens.next(b, e))
            return any;
        if (!tooLong() && ScanHex(b, e, 0, v)) {
            data->Status1 = uint8_t(v & 0xFF);
            took(true);
        }
    }
    if (mask & TelemetryBit::Status2) {
        if (!tokens.next(b, e))
            return any;
        if (!tooLong() && ScanHex(b, e, 0, v)) {
            data->Status2 = uint8_t(v & 0xFF);
            took(true);
        }
    }
    if (mask & TelemetryBit::DeviceStatus) {
        if (!tokens.next(b, e))
            return any;
        if (ScanHex(b, e, 2, v)) {
            data->DeviceStatus = uint16_t(v);
            took(true);
        }
    }
    if (mask & TelemetryBit::Setpoint1) {
        if (!tokens.next(b, e))
            return any;
        if (!tooLong())
            took(ScanFloat(b, e, data->Setpoint1));
    }
    if (mask & TelemetryBit::Setpoint2) {
        if (!tokens.next(b, e))
            return any;
        if (!tooLong())
            took(ScanFloat(b, e, data->Setpoint2));
    }
    return any;
}

bool CKr7700Device::ParseTelemetrySample(const char* line, size_t length, uint16_t mask, TTelemetryData* data)
{
    if (!line || !data)
        return false;
    TTelemetryData s = *data;
    Tokens tokens{line, line + length};
    const char *b, *e;
    auto next = [&] { return tokens.next(b, e) && size_t(e - b) <= kMaxToken; };

    if (!next() || !WholeInt(b, e, s.Counter))
        return false;
    for (int bit = 0; bit <= 6; ++bit)
        if ((mask & (1u << bit)) && !(next() && WholeFloat(b, e, *TelemetryValue(s, bit))))
            return false;
    uint32_t v;
    if (mask & TelemetryBit::Status1) {
        if (!next() || !WholeHex(b, e, 2, 2, v))
            return false;
        s.Status1 = uint8_t(v);
    }
    if (mask & TelemetryBit::Status2) {
        if (!next() || !WholeHex(b, e, 2, 2, v))
            return false;
        s.Status2 = uint8_t(v);
    }
    if (mask & TelemetryBit::DeviceStatus) {
        // Two digits are taken; whether the controller sends two or four, both are its form.
        if (!next() || !WholeHex(b, e, 4, 2, v))
            return false;
        s.DeviceStatus = uint16_t(v);
    }
    if ((mask & TelemetryBit::Setpoint1) && !(next() && WholeFloat(b, e, s.Setpoint1)))
        return false;
    if ((mask & TelemetryBit::Setpoint2) && !(next() && WholeFloat(b, e, s.Setpoint2)))
        return false;
    if (tokens.next(b, e))
        return false;   // more tokens than the mask has fields
    *data = s;
    return true;
}

int CKr7700Device::PolledReplyLength(uint16_t mask)
{
    int n = 4;   // the counter
    for (int bit = 0; bit <= 6; ++bit)
        if (mask & (1u << bit))
            n += 4;
    if (mask & TelemetryBit::Status1)
        n += 1;
    if (mask & TelemetryBit::Status2)
        n += 1;
    if (mask & TelemetryBit::Setpoint1)
        n += 4;
    if (mask & TelemetryBit::Setpoint2)
        n += 4;
    return n;
}

void CKr7700Device::CopyTelemetry(TTelemetryData* data)
{
    if (!data)
        return;
    std::lock_guard<std::mutex> lock(TelemetryLock_);
    *data = Telemetry;
}

bool CKr7700Device::PublishTelemetry(const TTelemetryData& sample, uint64_t epoch)
{
    std::lock_guard<std::mutex> lock(TelemetryLock_);
    if (epoch != StreamEpoch_)
        return false;   // read before the stream was discarded: it belongs to no taker now
    Telemetry = sample;
    if (Backlog_.size() >= kTelemetryBacklog) {
        Backlog_.pop_front();
        ++ReaderDroppedSamples;
        ++DroppedUntaken_;
    }
    Backlog_.push_back(sample);
    // Set under the lock, so that a reader's copy-and-reset can never swallow a newer sample.
    DataEvent.Set();
    return true;
}

bool CKr7700Device::ReadTelemetry(TTelemetryData* data, int tries)
{
    if (Streaming) {
        if (!DataEvent.Wait(std::chrono::milliseconds(10)))
            return false;
        {
            std::lock_guard<std::mutex> lock(TelemetryLock_);
            if (data)
                *data = Telemetry;
            DataEvent.Reset();
        }
        if (TManualResetEvent* ready = TelemetryReadyEvent.load())
            ready->Set();
        return true;
    }

    // One mask for the request's check and the parse: another thread may set a new one.
    const uint16_t mask = TelemetryMask;
    TWakePacket p;
    StartPacket(p, 0x46);
    ExpectReply(p, PolledReplyLength(mask));
    p.ParseMask = kErrMaskTelemetry;
    const bool ok = Exchange(p, tries < 1 ? 1 : tries);
    if (p.Busy)
        return false;
    if (MayParse(p, ok, kErrMaskTelemetry) && !(p.Status & 0x0004)) {
        TTelemetryData fresh = data ? *data : TTelemetryData{};
        auto get = [&](auto& field) { p.ReadPos += GetValue(p, field); };
        get(fresh.Counter);
        for (int bit = 0; bit <= 6; ++bit)
            if (mask & (1u << bit))
                get(*TelemetryValue(fresh, bit));
        if (mask & TelemetryBit::Status1)
            get(fresh.Status1);
        if (mask & TelemetryBit::Status2)
            get(fresh.Status2);
        if (mask & TelemetryBit::Setpoint1)
            get(fresh.Setpoint1);
        if (mask & TelemetryBit::Setpoint2)
            get(fresh.Setpoint2);
        if (data)
            *data = fresh;
        if (TManualResetEvent* ready = TelemetryReadyEvent.load())
            ready->Set();
    }
    if (data)
        data->DeviceStatus = p.Status;
    return ok;
}

bool CKr7700Device::StartTelemetry()
{
    bool result;
    if (!Ports[1].Handle) {
        result = false;
    } else if (ReaderThread.joinable() && ReaderRunning_) {
        result = true;
    } else {
        if (ReaderThread.joinable())   // a reader that ended by itself
            ReaderThread.join();
        Ports[1].Open = 1;
        // A discard that comes before the new thread's first pass still reaches it.
        ReaderStartEpoch_ = StreamEpoch_.load();
        StopEvent.Reset();
        DataEvent.Reset();
        try {
            ReaderRunning_ = true;
            ReaderThread = std::thread(TelemetryReader, this);
            ReaderThreadId = ReaderThread.get_id();
            result = true;
        } catch (...) {
            ReaderRunning_ = false;
            PortIo::CloseHandleOnly(Ports[1].Handle);
            Ports[1].Handle = nullptr;
            Ports[1].Open = 0;
            result = false;
        }
    }
    Streaming = 1;
    return result;
}

void CKr7700Device::StopTelemetry(bool wait)
{
    Streaming = 0;
    if (!wait || !ReaderThread.joinable())
        return;
    StopEvent.Set();
    if (ReaderThread.get_id() != std::this_thread::get_id())
        ReaderThread.join();
    else
        ReaderThread.detach();
    ReaderThreadId = std::thread::id();
    StopEvent.Reset();
    DataEvent.Reset();
}

void CKr7700Device::TelemetryReader(CKr7700Device* device)
{
    if (!device)
        return;
    struct Running {
        CKr7700Device* d;
        ~Running() { d->ReaderRunning_ = false; }
    } running{device};
    HANDLE port = device->Ports[1].Handle;
    if (!port)
        return;

    // A read returns as soon as anything is there, with all of it, or after kReadWaitMs with
    // nothing. The reader's reads carry these time-outs themselves: the port's own may be set
    // again by the port settings while the reader runs, and a read of a whole buffer under
    // per-byte time-outs would wait for seconds.
    COMMTIMEOUTS timeouts{};
    PortIo::GetTimeouts(port, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;

    TTelemetryData sample;
    device->CopyTelemetry(&sample);   // fields outside the mask keep their values
    COMMTIMEOUTS noWait = timeouts;   // what is there now, without waiting
    noWait.ReadTotalTimeoutMultiplier = 0;
    noWait.ReadTotalTimeoutConstant = 0;

    char line[kMaxLine + 2];
    size_t length = 0;
    bool inLine = false;
    // Every byte taken off the port goes through here, dropped or not, so the reader always
    // knows whether the next byte begins a line.
    bool afterLineFeed = false;
    uint64_t lineEpoch = device->ReaderStartEpoch_;
    uint8_t buffer[kReadBuffer];

    while (!device->StopEvent.IsSet()) {
        const uint64_t epoch = device->StreamEpoch_;
        if (epoch != lineEpoch) {
            // The stream was discarded: what is still waiting on the port was sent before, and
            // so was the line under way. Both go; a line begins again at the next line feed.
            lineEpoch = epoch;
            for (;;) {
                uint32_t got = 0;
                if (!PortIo::ReadBytesTimed(port, buffer, uint32_t(kReadBuffer), &got, noWait) || got == 0)
                    break;
                afterLineFeed = buffer[got - 1] == '\n';
                if (got < kReadBuffer)
                    break;
            }
            inLine = afterLineFeed;
            length = 0;
            device->ReaderSeenEpoch = epoch;
        }
        uint32_t got = 0;
        if (!PortIo::ReadBytesTimed(port, buffer, uint32_t(kReadBuffer), &got, timeouts)) {
            device->StopEvent.Wait(kFailedReadPause);
            continue;
        }
        if (got > 0)
            afterLineFeed = buffer[got - 1] == '\n';
        if (device->StreamEpoch_ != epoch)
            continue;   // these bytes may be older than the discard: dropped at the next pass
        for (uint32_t i = 0; i < got; ++i) {
            const char c = char(buffer[i]);
            if (!inLine) {
                if (c == '\n') {
                    inLine = true;
                    length = 0;
                }
                continue;
            }
            if (c == ';') {
                // Only a whole line of the mask it is read under is a sample; one that gives
                // no value, is cut, spliced or sent under another mask is not.
                TTelemetryData next = sample;
                if (ParseTelemetrySample(line, length, device->TelemetryMask, &next)) {
                    sample = next;
                    if (device->PublishTelemetry(sample, epoch))
                        ++device->ReaderLines;
                } else if (length > 0) {
                    ++device->ReaderRejectedLines;
                }
                inLine = false;
                length = 0;
                continue;
            }
            line[length++] = c;
            if (length > kMaxLine) {
                ++device->ReaderDroppedLines;
                inLine = false;
                length = 0;
            }
        }
    }
}

bool CKr7700Device::TakeTelemetry(TTelemetryData* data, uint64_t* droppedBefore)
{
    {
        std::lock_guard<std::mutex> lock(TelemetryLock_);
        if (droppedBefore)
            *droppedBefore = 0;
        if (!Backlog_.empty() || DataEvent.IsSet()) {
            // The samples dropped went between the one taken last and the one taken now.
            if (droppedBefore)
                *droppedBefore = DroppedUntaken_;
            DroppedUntaken_ = 0;
        }
        if (!Backlog_.empty()) {
            if (data)
                *data = Backlog_.front();
            Backlog_.pop_front();
            if (Backlog_.empty())
                DataEvent.Reset();
        } else if (DataEvent.IsSet()) {
            // A record that came without the queue (a polled read, or one a taker handed back
            // as still pending): the latest record is the one meant.
            if (data)
                *data = Telemetry;
            DataEvent.Reset();
        } else {
            return false;
        }
    }
    if (TManualResetEvent* ready = TelemetryReadyEvent.load())
        ready->Set();
    return true;
}

size_t CKr7700Device::TelemetryBacklogSize()
{
    std::lock_guard<std::mutex> lock(TelemetryLock_);
    return Backlog_.size();
}

void CKr7700Device::DiscardTelemetryBacklog()
{
    {
        std::lock_guard<std::mutex> lock(TelemetryLock_);
        ++StreamEpoch_;
        Backlog_.clear();
        DroppedUntaken_ = 0;
        DataEvent.Reset();
    }
    // What is still waiting on the port was sent before too: the reader drops it, with its line
    // under way, when it sees the new epoch.
}
