/*
 * Sends a burst of framed commands over a serial port from a worker thread, repeating the set at
 * each line speed that SendAtEverySpeed walks, and reports a result code through Finished.
 * InterfaceResetFrames builds the four frames from the access code and the target speed index.
 * Execute opens the line from lineFactory_, sends the frames, closes the line and keeps what
 * happened. Start runs Execute on worker_ and queues the emission back to this object's thread.
 * The open-failure text crosses threads under causeMutex_.
 */
#include "wizard/InterfaceReset.h"

#include <QMetaObject>

#include <cstring>
#include <unistd.h>

#include "device/serial/LineSetup.h"
#include "device/serial/WakeEncode.h"
#include "wizard/PortOpenCause.h"

namespace {
constexpr uint8_t kAddress = 1;
constexpr auto kPause = std::chrono::milliseconds(100);
// The set at each speed: A, B after A, C, D after C; a pause before each and after the last.
const std::vector<TFrameStep> kResetSteps = {{kPause}, {kPause, 0}, {kPause}, {kPause, 2}};

// strlen stops before the terminating NUL, so the NUL is not copied.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

class TSerialResetLine final : public TSerialInterfaceLine<TResetLine> {
public:
    bool Open(const QByteArray& path, QString& cause) override
    {
        Handle = comm::CreateFile(path.constData());
        if (!Handle) {
            cause = OpenFailureCause(path, comm::GetLastError());
            return false;
        }
        // Any character device opens; only a terminal is a serial line worth writing to.
        const int fd = comm::NativeHandle(Handle);
        // fd < 0 covers a handle with no native descriptor, and isatty returns 1 only for a
        // terminal.
        if (fd < 0 || ::isatty(fd) != 1) {
            Close();
            cause = QStringLiteral("it is not a serial port");
            return false;
        }
        return true;
    }
    bool Write(const std::vector<uint8_t>& bytes) override
    {
        DWORD written = 0;
        // An empty write counts as a failure, and so does a short one: each frame must go out
        // whole in a single call.
        return !bytes.empty() && comm::WriteFile(Handle, bytes.data(), DWORD(bytes.size()), &written) &&
               written == bytes.size();
    }
    void Close() override { CloseLine(); }
};
} // namespace

TResetFrames InterfaceResetFrames(const QByteArray& accessCode, int speedIndex)
{
    // The speed index is narrowed to one byte. The binary frame carries it as that byte, and the
    // text frame carries it as the single character '0' + index, which is a digit only for 0-9.
    const auto index = static_cast<uint8_t>(speedIndex);
    const std::vector<uint8_t> code(accessCode.begin(), accessCode.end());

    std::vector<uint8_t> access = {0x02, 0x00};
    access.insert(access.end(), code.begin(), code.end());
    access.push_back(0x00);
    // C and D hold the same values as A and B written as text: "0200", then the quoted code or the
    // settings as decimal digits.
    std::vector<uint8_t> accessText = Bytes("0200  \"");
    accessText.insert(accessText.end(), code.begin(), code.end());
    accessText.push_back('"');
    std::vector<uint8_t> settingsText = Bytes("0200 0 0 ");
    settingsText.push_back(static_cast<uint8_t>('0' + index));

    TResetFrames frames;
    frames.A = wake::BuildWakeFrame(kAddress, 0x02, access);
    // Extended address 0x0200, then RS-232 (0), binary WAKE (0) and the speed index.
    frames.B = wake::BuildWakeFrame(kAddress, 0x4B, {0x02, 0x00, 0x00, 0x00, index});
    frames.C = wake::BuildWakeFrame(kAddress, 0x02, accessText);
    frames.D = wake::BuildWakeFrame(kAddress, 0x4B, settingsText);
    return frames;
}

std::unique_ptr<TResetLine> MakeSerialResetLine() { return std::make_unique<TSerialResetLine>(); }

TInterfaceReset::TInterfaceReset(QObject* parent) : QObject(parent), lineFactory_(MakeSerialResetLine) {}

TInterfaceReset::~TInterfaceReset()
{
    Stop();
    Wait();
}

bool TInterfaceReset::Start(const QByteArray& path, int targetBaud, int lineBaud, const QByteArray& accessCode)
{
    // Start refuses while a run is going or when the code is invalid, and then no Finished
    // follows.
    if (running_ || !ValidResetAccessCode(accessCode))
        return false;
    running_ = true;
    worker_.Start([this, path, targetBaud, lineBaud, accessCode] {
        const int result = Execute(path, targetBaud, lineBaud, accessCode);
        // Queued to this object: dropped unseen when the object is gone first (it joins us then).
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // running_ is cleared on this object's thread just before the emission, so a
                // handler of Finished may call Start again.
                running_ = false;
                emit Finished(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TInterfaceReset::Stop() { worker_.Stop(); }

void TInterfaceReset::Wait() { worker_.Wait(); }

QString TInterfaceReset::OpenCause() const
{
    std::lock_guard<std::mutex> lock(causeMutex_);
    return openCause_;
}


int TInterfaceReset::Execute(const QByteArray& path, int targetBaud, int lineBaud, const QByteArray& accessCode)
{
    {
        std::lock_guard<std::mutex> lock(causeMutex_);
        openCause_.clear();
    }
    // The previous run's refusal is cleared before any early return.
    refusal_.Keep({});
    if (worker_.StopRequested() || !ValidResetAccessCode(accessCode))
        return kStopped;
    const TResetFrames frames = InterfaceResetFrames(accessCode, ResetSpeedIndex(targetBaud));

    // Without a factory, Execute falls back to the serial line.
    std::unique_ptr<TResetLine> line = lineFactory_ ? lineFactory_() : MakeSerialResetLine();
    QString cause;
    if (!line->Open(path, cause)) {
        std::lock_guard<std::mutex> lock(causeMutex_);
        openCause_ = cause;
        return kOpenFailed;
    }

    // The line as the boot-loader exchange had it: 8N1, no flow control, DTR and RTS off.
    const COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 1000, 1, 10};
    const std::vector<uint8_t>* set[] = {&frames.A, &frames.B, &frames.C, &frames.D};
    const TFrameSetsSent sent = SendAtEverySpeed(*line, worker_, LineDcb(static_cast<DWORD>(lineBaud)), timeouts,
                                                 kResetSteps, kPause, [&](size_t i) { return line->Write(*set[i]); });
    line->Close();
    refusal_.Keep(sent);
    if (sent.RefusedSpeed)
        return kSpeedRefused;
    // A refused speed takes precedence, then a stop request, then whether at least one whole set
    // went out.
    return worker_.StopRequested() ? kStopped : sent.WholeSets > 0 ? kDone : kNoFrameSet;
}
