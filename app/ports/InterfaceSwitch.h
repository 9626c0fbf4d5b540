#pragma once
// Puts a controller back on the RS-232 command interface with binary WAKE at a chosen speed,
// whatever speed and framing it uses now: a worker thread sends a fixed set of frames at each of
// the five speeds in turn, reading nothing back while it does. Then it opens the port at the
// target speed and asks the controller for its interface settings: only that answer tells
// whether the switch worked.
//
// The frames carry the interface access code (a setting, never written into code, a log or a
// trace). Without a valid code nothing is sent.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/serial/InterfaceLine.h"
#include "platform/comm/Comm.h"
#include "platform/thread/StoppableWorker.h"
#include "platform/thread/WorkGeneration.h"

// One frame of the set: what goes to the frame layer.
struct TSwitchFrame {
    uint8_t Address = 1;
    uint8_t Command = 0;
    std::vector<uint8_t> Data;
};

// The five frames for a target baud index: text access, text settings, binary access, binary
// settings, binary reset.
std::vector<TSwitchFrame> InterfaceSwitchFrames(const QByteArray& accessCode, int baudIndex);
// The baud index of command 0x4B for a speed; 1 (19200) for a speed without one.
inline int SwitchBaudIndex(int baud) { return InterfaceSpeedIndex(baud); }
// The access code is 4 printable characters.
inline bool ValidAccessCode(const QByteArray& accessCode)
{
    return ValidInterfaceAccessCode(std::string_view(accessCode.constData(), size_t(accessCode.size())));
}

// The port the worker writes on; the program's uses the comm layer and the frame layer, tests a
// recording stand-in. Its line set-up and speeds are the interface line's.
class TSwitchPort : public TInterfaceLine {
public:
    enum class OpenResult { Opened, Busy, Failed };
    virtual OpenResult Open(const QString& path) = 0;
    // Why the last Open failed, in words ("the port is gone (error 2)").
    virtual std::string OpenFailure() const { return "the port could not be opened"; }
    // Drops what came in, after what was written has gone out (nothing sent is lost).
    virtual void PurgeInput() {}
    // One whole frame in one write; true when the write succeeded.
    virtual bool WriteFrame(const TSwitchFrame& frame) = 0;
    // The opened path is a terminal (a serial line), not some other file.
    virtual bool IsTerminal() { return true; }
    // One reply frame within the time-out; false when none came.
    virtual bool ReadFrame(uint32_t timeoutMs, TSwitchFrame& reply)
    {
        (void)timeoutMs, (void)reply;
        return false;
    }
    virtual void Close() = 0;
};
std::unique_ptr<TSwitchPort> MakeSerialSwitchPort();

class TInterfaceSwitch : public QObject {
    Q_OBJECT
public:
    // Results of a run.
    static constexpr int kDone = 0;          // the controller answers at the target speed with RS-232 binary WAKE
    static constexpr int kStopped = -1;      // stopped before it began
    static constexpr int kNoFrames = -2;     // the port opened but no complete frame set was written
    static constexpr int kNotConfirmed = -3; // the frames went out, but nothing answered at the target speed
    static constexpr int kOtherSettings = -4;// something answered at the target speed with other settings
    static constexpr int kCancelled = -5;    // stopped while the frames went out
    static constexpr int kSpeedRefused = -6; // the port refused a speed; the run ended there (Refusal())
    static constexpr int kNotChecked = -7;   // the frames went out, but the port could not be opened or set up
                                             // again to ask the controller (CheckFailure())
    static constexpr int kNotTerminal = -97; // the path is not a serial line; nothing was sent
    static constexpr int kPortBusy = -98;    // the port is held (by this program or another)
    static constexpr int kOpenFailed = -99;  // the port could not be opened

    using PortFactory = std::function<std::unique_ptr<TSwitchPort>()>;
    using Sleeper = TStoppableWorker::Sleeper;

    explicit TInterfaceSwitch(QObject* parent = nullptr);
    ~TInterfaceSwitch() override;   // stops and joins a running worker

    void SetPortFactory(PortFactory factory) { portFactory_ = std::move(factory); }
    // Pauses between frames; by default real time, ended early by Stop().
    void SetSleeper(Sleeper sleeper) { worker_.SetSleeper(std::move(sleeper)); }

    // Starts the worker on the port at the target baud. False (nothing started) when one runs
    // already or the access code isn't 4 printable characters.
    bool Start(const QString& portPath, int targetBaud, const QByteArray& accessCode);
    bool Running() const { return running_; }
    // Asks the run to end; its Finished follows (kCancelled or kStopped when it ended there).
    void Stop();
    // Stops the run and joins it, and nothing of it is delivered afterwards: no Progress, no
    // Finished (the window that would show them is closing).
    void Abandon();
    // Waits for the worker to end (tests and shutdown).
    void Wait();
    int FConnectBaud() const { return connectBaud_; }
    // What the controller reported at the target speed ("RS485 WAKE-BIN 19200 baud"), "" when
    // nothing answered.
    QString Reported() const;
    // Where the last run ended when the port refused a speed: the speed, why, and whether frames
    // went out before it.
    TFrameSetsSent Refusal() const { return refusal_.Last(); }
    // Why the last run could not ask the controller after the frames went out (kNotChecked):
    // "reopening the port failed: ..." or "setting the port to 57600 baud failed: ...".
    QString CheckFailure() const;

    // The worker's body; public so tests can run it on their own thread.
    int Execute(const QString& portPath, int targetBaud, const QByteArray& accessCode);

signals:
    // On this object's thread (the GUI thread): the run ended with `result`.
    void Finished(int result, int connectBaud);
    // On this object's thread: the run sends at `speed` (step 1..5 of `steps`), or checks (speed 0).
    void Progress(int speed, int step, int steps);

private:
    // From the worker: runs `call` on this object's thread unless the run was abandoned.
    void HandOver(std::function<void()> call);

    PortFactory portFactory_;
    TStoppableWorker worker_;
    TWorkGeneration generation_;
    std::atomic<TWorkGeneration::Ticket> ticket_{0};
    std::atomic<bool> running_{false};
    std::atomic<int> connectBaud_{0};
    mutable std::mutex reportedMutex_;
    QString reported_;
    QString checkFailure_;
    TFrameSetsRecord refusal_;
};
