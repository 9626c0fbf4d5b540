#pragma once
// After new firmware the controller's serial interface may be in any mode and at any speed. This
// worker forces it to RS-232 with binary WAKE at a chosen speed: it sends ready-made frames at
// each of the five speeds, in the binary and the symbolic form, and reads nothing back (the
// controller has to be restarted before it takes the new setting).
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
#include <vector>

#include "device/serial/InterfaceLine.h"
#include "platform/comm/Comm.h"
#include "platform/thread/StoppableWorker.h"

// The speed index command 0x4B takes for a speed: 9600 0, 19200 1, 38400 2, 57600 3,
// 115200 4; 1 (19200) for any other value.
inline int ResetSpeedIndex(int baud) { return InterfaceSpeedIndex(baud); }
// An access code is 4 printable ASCII characters.
inline bool ValidResetAccessCode(const QByteArray& accessCode)
{
    return ValidInterfaceAccessCode(std::string_view(accessCode.constData(), size_t(accessCode.size())));
}

// The four frames of one speed, as they go on the line (stuffed where a byte needs it), all to
// device address 1 at the extended address 0x0200.
struct TResetFrames {
    std::vector<uint8_t> A;   // binary access: 02 00, the code, 00
    std::vector<uint8_t> B;   // binary settings: 02 00, RS-232, binary WAKE, the speed index
    std::vector<uint8_t> C;   // symbolic access: "0200  \"CODE\""
    std::vector<uint8_t> D;   // symbolic settings: "0200 0 0 " and the digit of the speed index
};
TResetFrames InterfaceResetFrames(const QByteArray& accessCode, int speedIndex);

// The line the worker writes on: the serial port in the program, a recording stand-in in tests.
// Its set-up and speeds are the interface line's.
class TResetLine : public TInterfaceLine {
public:
    // False with the cause ("in use by this or another program", ...) when the port cannot be had.
    virtual bool Open(const QByteArray& path, QString& cause) = 0;
    // One whole frame in one write; true only when every byte was written.
    virtual bool Write(const std::vector<uint8_t>& bytes) = 0;
    virtual void Close() = 0;
};
std::unique_ptr<TResetLine> MakeSerialResetLine();

class TInterfaceReset : public QObject {
    Q_OBJECT
public:
    static constexpr int kDone = 0;           // a whole frame set (A, B, C, D) went out at one speed at least
    static constexpr int kStopped = -1;       // stopped before it began (or while it ran, as its window went away)
    static constexpr int kNoFrameSet = -2;    // the port opened, but no speed got a whole frame set
    static constexpr int kSpeedRefused = -3;  // the port refused a speed; the run ended there (Refusal())
    static constexpr int kOpenFailed = -99;   // the port could not be opened; nothing was sent

    using LineFactory = std::function<std::unique_ptr<TResetLine>()>;
    using Sleeper = TStoppableWorker::Sleeper;

    explicit TInterfaceReset(QObject* parent = nullptr);
    ~TInterfaceReset() override;   // stops and joins a running worker

    void SetLineFactory(LineFactory factory) { lineFactory_ = std::move(factory); }
    // The pauses between frames; real time by default, ended early by Stop().
    void SetSleeper(Sleeper sleeper) { worker_.SetSleeper(std::move(sleeper)); }

    // Starts the worker: the port at `path` is set up at `lineBaud` (the speed of the last
    // programming run), then the frames for `targetBaud` go out at every speed. False, with
    // nothing started, while a run is active or when the code is not valid.
    bool Start(const QByteArray& path, int targetBaud, int lineBaud, const QByteArray& accessCode);
    bool Running() const { return running_; }
    void Stop();
    void Wait();
    // Why the port could not be opened in the last run ("" when it opened).
    QString OpenCause() const;
    // Where the last run ended when the port refused a speed: the speed, why, and whether frames
    // went out before it.
    TFrameSetsSent Refusal() const { return refusal_.Last(); }

    // The worker's body; public so tests can run it on their own thread.
    int Execute(const QByteArray& path, int targetBaud, int lineBaud, const QByteArray& accessCode);

signals:
    // On this object's thread (the GUI thread), once per started run.
    void Finished(int result);

private:
    LineFactory lineFactory_;
    TStoppableWorker worker_;
    std::atomic<bool> running_{false};
    mutable std::mutex causeMutex_;
    QString openCause_;
    TFrameSetsRecord refusal_;
};
