// The object, its ports, the packet helpers and the one transaction every command runs.
#include "device/protocol/CKr7700Device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "device/protocol/PortIo.h"
#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

namespace {
// Per thread: the object whose last call on this thread found it busy. A busy caller must not
// write anything shared (the holder is filling the flags), so the fact lives with the caller.
thread_local const CKr7700Device* tBusyObject = nullptr;
// Per thread, like the busy mark: the innermost scope that ends an action at its first request
// without a reply, and the object whose last call on this thread was not sent because of one
// (with the command that got no reply).
thread_local CKr7700Device::TFirstNoReplyEnds* tActionScope = nullptr;
thread_local const CKr7700Device* tNotSentObject = nullptr;
// Per thread: the innermost wait whose probes are expected to go unanswered.
thread_local CKr7700Device::TSilenceExpected* tSilenceScope = nullptr;
thread_local uint8_t tNotSentAfter = 0;
// Per thread: the object whose last call on this thread wrote a value that the reply gave back
// as another one, and the two values in words.
thread_local const CKr7700Device* tOtherValueObject = nullptr;
thread_local std::string tOtherValueText;

constexpr uint32_t kReplyTimeoutMs = 800;
constexpr int kMaxParsedReply = 64;
constexpr uint32_t kMostFrameBytes = 519;   // a request never has more on the line

std::string NotSentAfterText(uint8_t command)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(command));
    return std::string("not sent: the request before it (") + hex + ") got no reply";
}
}

void InitPortSlot(TPortSlot& slot)
{
    std::memset(&slot, 0, sizeof slot);
}

void InitPacket(TWakePacket& packet)
{
    // The whole packet, not just the first bytes: a short reply must never let a reader pick
    // up stale stack bytes as values.
    std::memset(&packet, 0, sizeof packet);
    packet.WritePos = packet.Data;
    packet.ReadPos = packet.ReplyData;
}

float* TelemetryValue(TTelemetryData& data, int bit)
{
    switch (bit) {
    case 0: return &data.SupplyVoltage;
    case 1: return &data.TecVoltage1;
    case 2: return &data.TecVoltage2;
    case 3: return &data.TecCurrent1;
    case 4: return &data.TecCurrent2;
    case 5: return &data.Temperature1;
    case 6: return &data.Temperature2;
    default: return nullptr;
    }
}

const float* TelemetryValue(const TTelemetryData& data, int bit)
{
    return TelemetryValue(const_cast<TTelemetryData&>(data), bit);
}

TDeviceStatus DecodeDeviceStatus(uint8_t b)
{
    TDeviceStatus s;
    s.isEEPROM = b & 0x01 ? 1 : 0;
    s.isPCF8574DataLcd = b & 0x02 ? 1 : 0;
    s.isPCF8574CntrlLcd = b & 0x04 ? 1 : 0;
    s.isRTCDS1307 = b & 0x08 ? 1 : 0;
    s.isKR7707 = b & 0x10 ? 1 : 0;
    return s;
}

TChannelStatus DecodeChannelStatus(uint8_t b)
{
    TChannelStatus s;
    s.Running = b & 0x01 ? 1 : 0;
    s.TempInRange = b & 0x02 ? 1 : 0;
    s.Heating = b & 0x04 ? 1 : 0;
    s.RunPRG = b & 0x08 ? 1 : 0;
    s.ChlPresent = b & 0x10 ? 1 : 0;
    s.Mode = uint8_t(b >> 5);
    return s;
}

int BaudFromIndex(int baudIndex)
{
    static constexpr int kBauds[] = {9600, 19200, 38400, 57600, 115200};
    return baudIndex >= 0 && baudIndex < 5 ? kBauds[baudIndex] : 0;
}

int IndexFromBaud(int baud)
{
    for (int i = 0; i < 5; ++i)
        if (BaudFromIndex(i) == baud)
            return i;
    return -1;
}

TWaitClock TWaitClock::System()
{
    TWaitClock c;
    c.Now = [] { return std::chrono::steady_clock::now(); };
    c.Pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    return c;
}

CKr7700Device::CKr7700Device()
{
    InitLinkState();
}

CKr7700Device::~CKr7700Device()
{
    try {
        CloseAllPorts();
        // A reader left running by a stop without wait must not outlive the object.
        if (ReaderThread.joinable()) {
            StopEvent.Set();
            ReaderThread.join();
        }
    } catch (...) {
    }
}

void CKr7700Device::InitLinkState()
{
    Address = 1;
    AdvAddress = 0x0200;
    TelemetryMask = 0;
    Streaming = 0;
    for (int i = 0; i < 3; ++i) {
        InitPortSlot(Ports[i]);
        Ports[i].Number = i;
        Ports[i].Baud = 19200;
    }
}

bool CKr7700Device::RegisterPorts(const TPortSlot* commandPort, const TPortSlot* streamPort)
{
    // A worker's transaction reads slot 0 all along: the slots change only between transfers.
    std::unique_lock<std::recursive_mutex> lock = TryLock();
    if (!lock.owns_lock())
        return false;
    auto copy = [](TPortSlot& to, const TPortSlot& from) {
        to.Number = from.Number;
        to.PortNumber = from.PortNumber;
        to.Baud = from.Baud;
        to.Handle = from.Handle;
        to.Settings = from.Settings;
        to.Timeouts = from.Timeouts;
        to.Open = from.Open;
        to.CommandInterface = from.CommandInterface;
        to.WakeSymbolic = from.WakeSymbolic;
    };
    if (commandPort)
        copy(Ports[0], *commandPort);
    if (streamPort)
        copy(Ports[1], *streamPort);
    return true;
}

bool CKr7700Device::CloseAllPorts()
{
    StopTelemetry(true);
    std::unique_lock<std::recursive_mutex> lock(Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        MarkBusy();
        return false;
    }
    ClearBusy();
    for (TPortSlot& slot : Ports) {
        if (!slot.Open)
            continue;
        if (slot.Handle)
            PortIo::CloseHandleOnly(slot.Handle);
        slot.Handle = nullptr;
        slot.Open = 0;
    }
    return true;
}

TPortSlot* CKr7700Device::GetPortSlot(int n)
{
    return n >= 0 && n <= 2 ? &Ports[n] : nullptr;
}

void CKr7700Device::SetAddress(uint8_t address, int32_t advAddress)
{
    Address = address;
    AdvAddress = advAddress;
}

std::unique_lock<std::recursive_mutex> CKr7700Device::TryLock()
{
    std::unique_lock<std::recursive_mutex> lock(Lock, std::try_to_lock);
    if (lock.owns_lock())
        ClearBusy();
    else
        MarkBusy();
    return lock;
}

bool CKr7700Device::WithLock(const std::function<void()>& work)
{
    std::unique_lock<std::recursive_mutex> lock = TryLock();
    if (!lock.owns_lock())
        return false;
    if (work)
        work();
    return true;
}

bool CKr7700Device::ReleasePortSlot(int n)
{
    if (n < 0 || n > 2)
        return false;
    return WithLock([&] {
        Ports[n].Handle = nullptr;
        Ports[n].Open = 0;
    });
}

bool CKr7700Device::CopyPortSlot(int n, TPortSlot& out)
{
    if (n < 0 || n > 2)
        return false;
    return WithLock([&] { out = Ports[n]; });
}

bool CKr7700Device::WasBusy() const
{
    return tBusyObject == this;
}

void CKr7700Device::MarkBusy()
{
    tBusyObject = this;
}

void CKr7700Device::ClearBusy()
{
    if (tBusyObject == this)
        tBusyObject = nullptr;
}

void CKr7700Device::ReverseBytes(void* value, int size)
{
    auto* p = static_cast<uint8_t*>(value);
    for (int i = 0, j = size - 1; i < j; ++i, --j)
        std::swap(p[i], p[j]);
}

void CKr7700Device::BeginFrame(TWakePacket& packet)
{
    packet.WritePos = packet.Data;
    packet.Address = Address;
    if (Address != 0)
        PutValue(packet, uint16_t(AdvAddress & 0xFFFF));
}

namespace {
template <typename T>
int PutBigEndian(TWakePacket& packet, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    uint8_t* end = packet.Data + sizeof packet.Data;
    if (packet.WritePos < packet.Data || packet.WritePos + sizeof(T) > end)
        return 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        packet.WritePos[i] = bytes[sizeof(T) - 1 - i];
    packet.WritePos += sizeof(T);
    return int(sizeof(T));
}

template <typename T>
int GetBigEndian(TWakePacket& packet, T& value)
{
    const uint8_t* end = packet.ReplyData + sizeof packet.ReplyData;
    if (packet.ReadPos < packet.ReplyData || packet.ReadPos + sizeof(T) > end)
        return 0;
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[sizeof(T) - 1 - i] = packet.ReadPos[i];
    std::memcpy(&value, bytes, sizeof(T));
    return int(sizeof(T));
}
}

// PutValue advances the write position itself, as the request is built in one pass.
int CKr7700Device::PutValue(TWakePacket& p, char v) { return PutBigEndian(p, v); }
int CKr7700Device::PutValue(TWakePacket& p, uint8_t v) { return PutBigEndian(p, v); }
int CKr7700Device::PutValue(TWakePacket& p, uint16_t v) { return PutBigEndian(p, v); }
int CKr7700Device::PutValue(TWakePacket& p, float v) { return PutBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, char& v) { return GetBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, uint8_t& v) { return GetBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, uint16_t& v) { return GetBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, int32_t& v) { return GetBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, uint32_t& v) { return GetBigEndian(p, v); }
int CKr7700Device::GetValue(TWakePacket& p, float& v) { return GetBigEndian(p, v); }

bool CKr7700Device::Transact(TWakePacket& packet, int tries)
{
    packet.Length = uint8_t(packet.WritePos - packet.Data);
    packet.Busy = false;
    packet.Flags = 0;

    std::unique_lock<std::recursive_mutex> lock(Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The holder's flags stay as they are: clearing them here would wipe the result of
        // the transaction that is running.
        packet.Busy = true;
        MarkBusy();
        return false;
    }
    ClearBusy();
    ErrorFlags = 0;
    packet.Status = StatusWord;
    if (tNotSentObject == this)
        tNotSentObject = nullptr;
    if (tOtherValueObject == this)
        tOtherValueObject = nullptr;
    TFirstNoReplyEnds* action = TFirstNoReplyEnds::For(*this);
    if (action && action->Ended()) {
        // An earlier request of this action got no reply: this one would only wait as long.
        packet.Flags |= action->root_->endedFlags_;
        ErrorFlags |= action->root_->endedFlags_;
        tNotSentObject = this;
        tNotSentAfter = action->root_->endedCommand_;
        return false;
    }
    if (action)
        tries = std::min(tries, 1);

    // The slot's own record: the read never touches the program's shared records, and the
    // port's settings stay as they are for whoever uses it next.
    HANDLE port = Ports[0].Handle;
    const COMMTIMEOUTS readForm = Ports[0].Timeouts;
    bool gotFrame = false;
    bool gone = false;
    bool result = false;
    for (int attempt = 0; attempt < tries && !gone; ++attempt) {
        if (attempt == 0)
            PurgeCOM(port);
        else
            DrainAndPurgeInput(port, kMostFrameBytes);   // the last request may still be going out
        // A hung-up line fails every later call at once: another try would only say so again.
        if (!TxFrame(port, packet.Address, packet.Command, packet.Length, packet.Data)) {
            gone = PortGoneError(comm::GetLastError());
            continue;
        }
        if (!RxFrameTimed(port, &readForm, kReplyTimeoutMs, &packet.ReplyAddress, &packet.ReplyCommand,
                          &packet.ReplyLength, packet.ReplyData)) {
            // A read that ran out of time may have ended just as the line went away: the line
            // says which it was, not the read.
            gone = PortGoneError(comm::GetLastError()) || PortHungUp(port);
            continue;
        }
        gotFrame = true;
        packet.ReplyData[packet.ReplyLength] = 0;
        packet.ReadPos = packet.ReplyData;
        result = ParseStatus(packet);
        if (packet.ReplyLength > kMaxParsedReply) {
            // Nothing of it is parsed: no caller may take its outputs from it.
            packet.Flags |= kErrBadReply;
            ErrorFlags |= kErrBadReply;
            result = false;
        } else if (packet.ReplyCommand != packet.Command) {
            packet.Flags |= kErrWrongReplyCommand;
            ErrorFlags |= kErrWrongReplyCommand;
            result = false;
        } else if (!ReplyCarriesRequest(packet, result)) {
            packet.Flags |= kErrBadReply;
            ErrorFlags |= kErrBadReply;
            result = false;
        }
        break;
    }
    if (!gotFrame) {
        const uint32_t why = gone ? kErrPortGone : kErrNoReply;
        packet.Flags |= why;
        ErrorFlags |= why;
        result = false;
        if (action && tries > 0) {
            action->root_->endedFlags_ = why;
            action->root_->endedCommand_ = packet.Command;
        }
    }
    if (tries > 0)
        NoteExchange(packet.Command, gotFrame ? TExchangeOutcome::Answered
                                     : gone   ? TExchangeOutcome::PortGone
                                              : TExchangeOutcome::NoReply);
    return result;
}

void CKr7700Device::NoteExchange(uint8_t command, TExchangeOutcome outcome)
{
    if (TSilenceExpected* silence = tSilenceScope) {
        if (outcome == TExchangeOutcome::NoReply) {
            silence->device_ = this;
            silence->command_ = command;
            return;
        }
        // Whatever came after it, the silence held back is no longer the line's last word.
        if (silence->device_ == this)
            silence->device_ = nullptr;
    }
    if (ExchangeDone)
        ExchangeDone(command, outcome);
}

CKr7700Device::TSilenceExpected::TSilenceExpected() : outer_(tSilenceScope)
{
    tSilenceScope = this;
}

CKr7700Device::TSilenceExpected::~TSilenceExpected()
{
    tSilenceScope = outer_;
}

void CKr7700Device::TSilenceExpected::NoteNoReply()
{
    CKr7700Device* device = std::exchange(device_, nullptr);
    if (!device)
        return;
    std::unique_lock<std::recursive_mutex> lock(device->Lock, std::try_to_lock);
    if (lock.owns_lock() && device->ExchangeDone)
        device->ExchangeDone(command_, TExchangeOutcome::NoReply);
}

CKr7700Device::TFirstNoReplyEnds::TFirstNoReplyEnds(CKr7700Device& device)
    : device_(device), outer_(tActionScope), root_(this)
{
    if (TFirstNoReplyEnds* outer = For(device))
        root_ = outer->root_;
    tActionScope = this;
}

CKr7700Device::TFirstNoReplyEnds::~TFirstNoReplyEnds()
{
    tActionScope = outer_;
}

CKr7700Device::TFirstNoReplyEnds* CKr7700Device::TFirstNoReplyEnds::For(const CKr7700Device& device)
{
    for (TFirstNoReplyEnds* scope = tActionScope; scope; scope = scope->outer_)
        if (&scope->device_ == &device)
            return scope;
    return nullptr;
}

bool CKr7700Device::ReplyCarriesRequest(const TWakePacket& packet, bool result)
{
    // Only a reply that would be read is held to what the reader reads: one that reports an
    // unknown command keeps that as its reason.
    const uint32_t mask = packet.ParseMask ? packet.ParseMask : kErrMaskFatal;
    if (!result && (packet.Flags & mask) != 0)
        return true;
    const int n = packet.ReplyLength;
    const bool statusOnly = packet.ReplyStatusOnlyOk && n == 2;
    if (!statusOnly && n < int(packet.ReplyNeed) + 2)
        return false;
    for (int i = 0; i < packet.EchoCount && i < 2 && !statusOnly; ++i) {
        const int at = packet.EchoAt[i];
        if (at >= n - 2 || packet.ReplyData[at] != packet.EchoValue[i])
            return false;
    }
    return true;
}

bool CKr7700Device::HeldOtherValue() const
{
    return !WasBusy() && tOtherValueObject == this && (ErrorFlags & kErrBadReply);
}

bool CKr7700Device::HoldsOtherValue(TWakePacket& packet, const std::string& held, const std::string& written)
{
    packet.Flags |= kErrBadReply;
    ErrorFlags |= kErrBadReply;
    tOtherValueObject = this;
    tOtherValueText = held + ", not " + written;
    return false;
}

bool CKr7700Device::RuleAWrite(const TWakePacket& packet, bool result)
{
    return RuleA(packet, result) && !(packet.Flags & 0x0010);
}

void CKr7700Device::ExpectEcho(TWakePacket& packet, int at, uint8_t value)
{
    if (packet.EchoCount >= 2)
        return;
    packet.EchoAt[packet.EchoCount] = uint8_t(at);
    packet.EchoValue[packet.EchoCount] = value;
    ++packet.EchoCount;
}

bool CKr7700Device::ParseStatus(TWakePacket& packet)
{
    const int n = packet.ReplyLength;
    if (n > kMaxParsedReply)
        return false;
    uint16_t status;
    if (n >= 2)
        status = uint16_t(packet.ReplyData[n - 2] << 8 | packet.ReplyData[n - 1]);
    else if (n == 1)
        status = uint16_t(1u << 8 | packet.ReplyData[0]);
    else
        status = uint16_t(packet.ReplyCommand << 8 | 0);
    StatusWord = status;
    packet.Status = status;
    packet.ReadPos = packet.ReplyData;
    ErrorFlags |= status;
    packet.Flags |= status;
    return (status & 0xFF) == 0;
}

namespace {
const struct { const char* name; bool fatal; } kStatusBits[8] = {
    {"Error EEPROM", true},
    {"Unknown command", false},
    {"No ready data for telemetry", false},
    {"TEC voltage at Z-metering does not drop for too long", true},
    {"Error in parameters or command format", false},
    {"Reception RS-232 buffer overfilling", false},
    {"Reception RS-485 buffer overfilling", false},
    {"Voltage supply error", true},
};

std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, unsigned(value));
    return text;
}
}

std::string CKr7700Device::StatusBitNamesText(uint8_t statusLow)
{
    std::string names;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(statusLow & (1u << bit)))
            continue;
        if (!names.empty())
            names += ", ";
        names += kStatusBits[bit].name;
    }
    return names;
}

std::optional<std::string> CKr7700Device::ActionEndedText() const
{
    const TFirstNoReplyEnds* action = TFirstNoReplyEnds::For(*this);
    if (!action || !action->Ended())
        return std::nullopt;
    if (action->root_->endedFlags_ & kErrPortGone)
        return std::string(kPortGoneText);
    return NotSentAfterText(action->root_->endedCommand_);
}

void CKr7700Device::EndActionAfter(uint8_t command, bool portGone)
{
    TFirstNoReplyEnds* action = TFirstNoReplyEnds::For(*this);
    if (!action || action->Ended())
        return;
    action->root_->endedFlags_ = portGone ? kErrPortGone : kErrNoReply;
    action->root_->endedCommand_ = command;
}

std::string CKr7700Device::LastFailureText() const
{
    if (WasBusy())
        return kBusyText;
    const uint32_t flags = ErrorFlags;
    // A hang-up is the reason whatever else the call saw: nothing after it could get through.
    if (flags & kErrPortGone)
        return kPortGoneText;
    // A request that ran out of time on a line that has hung up since: the line is the reason,
    // and the user must not be sent looking for a silent controller.
    if ((flags & kErrNoReply) && Ports[0].Open && Ports[0].Handle && PortHungUp(Ports[0].Handle))
        return kPortGoneText;
    if (tNotSentObject == this && (flags & kErrNoReply))
        return NotSentAfterText(tNotSentAfter);
    if (flags & kErrNoReply)
        return "no reply";
    if (flags & kErrWrongReplyCommand)
        return "reply to another command";
    // A refusal comes back as the status word alone, which is also too short for a reader: the
    // status says why, so it goes first.
    const uint16_t status = StatusWord;
    const uint8_t low = uint8_t(status & 0xFF);
    if (HeldOtherValue())
        return "the controller holds another value: " + tOtherValueText;
    if ((flags & kErrBadReply) && low == 0)
        return "reply too short or for another channel, input, program or line";
    if (low != 0)
        return "controller status 0x" + Hex(status, 4) + " (" + StatusBitNamesText(low) + ")";
    if (flags != 0)
        return "error flags 0x" + Hex(flags, 5);
    return "failed";
}

bool CKr7700Device::StatusText(std::string& text, uint8_t statusLow)
{
    std::string out = text;
    bool ok = true;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(statusLow & (1u << bit)))
            continue;
        out += kStatusBits[bit].name;
        out += "\n\r";
        if (kStatusBits[bit].fatal)
            ok = false;
        else
            ++NonFatalStatusCount;
    }
    text = out;
    return ok;
}

bool CKr7700Device::MayParse(const TWakePacket& packet, bool result, uint32_t mask)
{
    if (packet.Busy)
        return false;
    return result || (packet.Flags & mask) == 0;
}

void CKr7700Device::StartPacket(TWakePacket& packet, uint8_t command)
{
    InitPacket(packet);
    packet.Command = command;
    BeginFrame(packet);
}

void CKr7700Device::CopyRaw(const TWakePacket& packet, uint8_t* raw64)
{
    if (!raw64)
        return;
    size_t n = packet.ReplyLength;
    if (n > 64)
        n = 64;
    std::memcpy(raw64, packet.ReplyData, n);
}
