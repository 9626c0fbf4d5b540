#include "app/ports/InterfaceSwitch.h"

#include <QMetaObject>

#include <unistd.h>

#include "device/serial/LineSetup.h"
#include "device/serial/WakeFrame.h"

namespace {
constexpr uint8_t kAddress = 1;
using std::chrono::milliseconds;
// The set at each speed: text access, text settings after it, binary access, binary settings
// after it, the reset after those; 200 ms before each frame (400 ms before the reset) and after
// the last.
const std::vector<TFrameStep> kSwitchSteps = {
    {milliseconds(200)}, {milliseconds(200), 0}, {milliseconds(200)}, {milliseconds(200), 2}, {milliseconds(400), 3}};
constexpr milliseconds kAfterSet(200);
} // namespace

std::vector<TSwitchFrame> InterfaceSwitchFrames(const QByteArray& accessCode, int baudIndex)
{
    const auto digit = static_cast<uint8_t>('0' + baudIndex);
    auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text)); };

    std::vector<TSwitchFrame> frames(5);
    // 1: text access "0200  \"CODE\""
    frames[0] = {kAddress, 0x02, bytes("0200  \"")};
    frames[0].Data.insert(frames[0].Data.end(), accessCode.begin(), accessCode.end());
    frames[0].Data.push_back('"');
    // 2: text settings "0200 0 0 i"
    frames[1] = {kAddress, 0x4B, bytes("0200 0 0 ")};
    frames[1].Data.push_back(digit);
    // 3: binary access 02 00 CODE 00
    frames[2] = {kAddress, 0x02, {0x02, 0x00}};
    frames[2].Data.insert(frames[2].Data.end(), accessCode.begin(), accessCode.end());
    frames[2].Data.push_back(0x00);
    // 4: binary settings: extended address, RS-232, binary WAKE, baud index
    frames[3] = {kAddress, 0x4B, {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(baudIndex)}};
    // 5: binary reset
    frames[4] = {kAddress, 0x53, {0x02, 0x00}};
    return frames;
}

namespace {
class TSerialSwitchPort final : public TSerialInterfaceLine<TSwitchPort> {
public:
    OpenResult Open(const QString& path) override
    {
        Handle = comm::CreateFile(path.toLocal8Bit().constData());
        if (Handle)
            return OpenResult::Opened;
        openError_ = comm::GetLastError();
        return openError_ == ERROR_ACCESS_DENIED ? OpenResult::Busy : OpenResult::Failed;
    }
    std::string OpenFailure() const override
    {
        // The port was there a moment ago: not found now means it went (an adapter pulled out).
        if (openError_ == ERROR_FILE_NOT_FOUND)
            return "the port is gone (error " + std::to_string(openError_) + ")";
        return LineErrorText(openError_);
    }
    void PurgeInput() override
    {
        comm::FlushFileBuffers(Handle);
        comm::PurgeComm(Handle, PURGE_RXABORT | PURGE_RXCLEAR);
    }
    bool WriteFrame(const TSwitchFrame& f) override
    {
        return TxFrame(Handle, f.Address, f.Command, static_cast<uint8_t>(f.Data.size()), f.Data.data());
    }
    bool IsTerminal() override
    {
        const int fd = comm::NativeHandle(Handle);
        return fd >= 0 && ::isatty(fd) == 1;
    }
    bool ReadFrame(uint32_t timeoutMs, TSwitchFrame& reply) override
    {
        uint8_t address = 0, command = 0, length = 0;
        uint8_t data[256] = {0};
        if (!RxFrame(Handle, timeoutMs, &address, &command, &length, data))
            return false;
        reply.Address = address;
        reply.Command = command;
        reply.Data.assign(data, data + length);
        return true;
    }
    void Close() override { CloseLine(); }

private:
    DWORD openError_ = ERROR_SUCCESS;
};
} // namespace

std::unique_ptr<TSwitchPort> MakeSerialSwitchPort()
{
    return std::make_unique<TSerialSwitchPort>();
}

TInterfaceSwitch::TInterfaceSwitch(QObject* parent) : QObject(parent), portFactory_(MakeSerialSwitchPort) {}

TInterfaceSwitch::~TInterfaceSwitch()
{
    Stop();
    Wait();
}

bool TInterfaceSwitch::Start(const QString& portPath, int targetBaud, const QByteArray& accessCode)
{
    if (running_ || !ValidAccessCode(accessCode))
        return false;
    running_ = true;
    ticket_ = generation_.Begin();
    worker_.Start([this, portPath, targetBaud, accessCode] {
        const int result = Execute(portPath, targetBaud, accessCode);
        const int baud = connectBaud_;
        running_ = false;
        HandOver([this, result, baud] { emit Finished(result, baud); });
    });
    return true;
}

void TInterfaceSwitch::HandOver(std::function<void()> call)
{
    // Queued: it runs on the thread this object lives on, and only for the run still current.
    QMetaObject::invokeMethod(
        this,
        [this, ticket = ticket_.load(), call = std::move(call)] {
            if (generation_.Current(ticket))
                call();
        },
        Qt::QueuedConnection);
}

void TInterfaceSwitch::Stop() { worker_.Stop(); }

void TInterfaceSwitch::Abandon()
{
    generation_.Drop();
    worker_.Stop();
    worker_.Wait();
    running_ = false;
}

void TInterfaceSwitch::Wait() { worker_.Wait(); }

int TInterfaceSwitch::Execute(const QString& portPath, int targetBaud, const QByteArray& accessCode)
{
    connectBaud_ = targetBaud;
    const std::vector<TSwitchFrame> frames = InterfaceSwitchFrames(accessCode, SwitchBaudIndex(targetBaud));
    if (worker_.StopRequested() || !ValidAccessCode(accessCode))
        return kStopped;

    std::unique_ptr<TSwitchPort> port = portFactory_ ? portFactory_() : MakeSerialSwitchPort();
    {
        std::lock_guard<std::mutex> lock(reportedMutex_);
        reported_.clear();
        checkFailure_.clear();
    }
    refusal_.Keep({});
    switch (port->Open(portPath)) {
    case TSwitchPort::OpenResult::Opened: break;
    case TSwitchPort::OpenResult::Busy: return kPortBusy;
    case TSwitchPort::OpenResult::Failed: return kOpenFailed;
    }
    if (!port->IsTerminal()) {
        port->Close();
        return kNotTerminal;
    }

    const DCB dcb = LineDcb(static_cast<DWORD>(targetBaud));
    const COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 100, 1, 10};
    const TFrameSetsSent sent = SendAtEverySpeed(
        *port, worker_, dcb, timeouts, kSwitchSteps, kAfterSet, [&](size_t i) { return port->WriteFrame(frames[i]); },
        [this](int speed, int pass) {
            const int steps = int(std::size(kInterfaceSpeeds)) + 1;
            HandOver([this, speed, pass, steps] { emit Progress(speed, pass, steps); });
        });
    port->Close();
    refusal_.Keep(sent);
    if (sent.RefusedSpeed)
        return kSpeedRefused;
    if (worker_.StopRequested())
        return kCancelled;
    if (sent.WholeSets == 0)
        return kNoFrames;

    // The controller resets after the last frame; then it must answer at the target speed.
    const int steps = int(std::size(kInterfaceSpeeds)) + 1;
    HandOver([this, steps] { emit Progress(0, steps, steps); });
    // Every frame has gone out by now: a port that cannot be used for the question leaves the
    // outcome unknown, which is not the same as a controller that did not answer.
    auto notChecked = [this](const QString& why) {
        std::lock_guard<std::mutex> lock(reportedMutex_);
        checkFailure_ = why;
        return kNotChecked;
    };
    if (port->Open(portPath) != TSwitchPort::OpenResult::Opened)
        return notChecked(QStringLiteral("reopening the port failed: %1").arg(QString::fromStdString(port->OpenFailure())));
    // The same speed as at the start, on a port opened afresh: no purge, the reset's last bytes
    // may still be on their way out.
    std::string cause;
    if (!port->Setup(dcb, timeouts, cause)) {
        port->Close();
        return notChecked(
            QStringLiteral("setting the port to %1 baud failed: %2").arg(targetBaud).arg(QString::fromStdString(cause)));
    }
    worker_.Pause(milliseconds(500));
    const int index = SwitchBaudIndex(targetBaud);
    int result = kNotConfirmed;
    for (int attempt = 0; attempt < 3 && !worker_.StopRequested() && result == kNotConfirmed; ++attempt) {
        port->PurgeInput();
        if (!port->WriteFrame({kAddress, 0x4B, {0x02, 0x00}}))
            continue;
        // Late replies to the frames sent before may still come in first: they are passed over.
        // Interface, WAKE form, baud index and a status word with a clear low byte count.
        TSwitchFrame reply;
        bool answered = false;
        for (int frame = 0; frame < 8 && !answered && !worker_.StopRequested() && port->ReadFrame(800, reply); ++frame)
            answered = reply.Command == 0x4B && reply.Data.size() >= 5;
        if (!answered || reply.Data.back() != 0)
            continue;
        const uint8_t iface = reply.Data[0], wake = reply.Data[1], baud = reply.Data[2];
        {
            std::lock_guard<std::mutex> lock(reportedMutex_);
            reported_ = QStringLiteral("%1 WAKE-%2 %3 baud")
                            .arg(iface ? QStringLiteral("RS485") : QStringLiteral("RS232"),
                                 wake ? QStringLiteral("SYM") : QStringLiteral("BIN"))
                            .arg(baud <= 4 ? kInterfaceSpeeds[baud] : 0);
        }
        result = iface == 0 && wake == 0 && baud == index ? kDone : kOtherSettings;
    }
    port->Close();
    return result;
}

QString TInterfaceSwitch::Reported() const
{
    std::lock_guard<std::mutex> lock(reportedMutex_);
    return reported_;
}

QString TInterfaceSwitch::CheckFailure() const
{
    std::lock_guard<std::mutex> lock(reportedMutex_);
    return checkFailure_;
}
