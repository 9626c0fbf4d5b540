// Telemetry: the mask, the polled read (command 0x46), the streamed text lines and their
// reader thread.
#include <charconv>
#include <cstring>

#include "device/protocol/CKr7700Device.h"
#include "device/protocol/PortIo.h"

namespace {
constexpr size_t kMaxLine = 80;       // longer lines are dropped
constexpr size_t kReadBuffer = 84;    // the largest chunk ExpectedLineLength asks for
constexpr size_t kMaxToken = 31;
// The reader asks for at least one short line's worth: with only the counter selected the
// length table gives nothing, and a read of 0 bytes would never take a line off the port.
constexpr int kMinChunk = 10;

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

void CKr7700Device::PublishTelemetry(const TTelemetryData& sample)
{
    std::lock_guard<std::mutex> lock(TelemetryLock_);
    Telemetry = sample;
    if (Backlog_.size() >= kTelemetryBacklog) {
        Backlog_.pop_front();
        ++ReaderDroppedSamples;
    }
    Backlog_.push_back(sample);
    // Set under the lock, so that a reader's copy-and-reset can never swallow a newer sample.
    DataEvent.Set();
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

    COMMTIMEOUTS timeouts{};
    PortIo::GetTimeouts(port, &timeouts);
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 100;
    PortIo::SetTimeouts(port, &timeouts);

    TTelemetryData sample;
    device->CopyTelemetry(&sample);   // fields outside the mask keep their values
    char line[kMaxLine + 2];
    size_t length = 0;
    bool inLine = false;
    uint8_t buffer[kReadBuffer];

    while (!device->StopEvent.Wait(std::chrono::milliseconds(10))) {
        int want = ExpectedLineLength(device->TelemetryMask, device->FirmwareNumber);
        if (want < kMinChunk)
            want = kMinChunk;
        if (want > int(kReadBuffer))
            want = int(kReadBuffer);
        uint32_t got = 0;
        if (!PortIo::ReadBytes(port, buffer, uint32_t(want), &got))
            continue;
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
                line[length] = '\0';
                // A line that gave no value (";" alone, noise) is no sample: nothing is published.
                if (ParseTelemetryFields(line, length, device->TelemetryMask, &sample)) {
                    device->PublishTelemetry(sample);
                    ++device->ReaderLines;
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

bool CKr7700Device::TakeTelemetry(TTelemetryData* data)
{
    {
        std::lock_guard<std::mutex> lock(TelemetryLock_);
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

void CKr7700Device::DiscardTelemetryBacklog()
{
    std::lock_guard<std::mutex> lock(TelemetryLock_);
    Backlog_.clear();
    DataEvent.Reset();
}
