#pragma once
// The terminal's send: one raw WAKE frame built from the address field and the command line,
// on the current port, in the binary or the symbolic WAKE form of that port, and the request
// and reply as log lines. The exchange runs on a worker that holds the controller object's
// lock for its whole transfer, so nothing else reads the port meanwhile; lines reach the GUI
// thread by queued calls. A cancelled exchange delivers nothing more: what it had queued is
// dropped when it arrives.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/comm/Comm.h"
#include "platform/thread/WorkGeneration.h"

class CKr7700Device;

// What one send reads from the page and the current port row.
struct TTerminalInput {
    HANDLE Handle = nullptr;   // the current row's port; nullptr while it is closed
    bool Symbolic = false;     // the row's WakeMode is not 0
    QString AddressText;       // "01-0200"
    QString CommandLine;       // "46", "4B 1 0 1"
};

// The frame a send puts on the line, or why it puts none.
struct TTerminalPlan {
    bool Ok = false;
    QString Echo;              // "0146> " and the command line from its fourth character
    QString FailLine;          // the log line when nothing is sent
    uint8_t Address = 0;
    uint8_t Code = 0;
    QByteArray Data;
    bool Decode = false;       // 0x46 at the address text "0300": fixed telemetry layout
    bool Symbolic = false;
};

inline constexpr char kCmdFailed[] = " --- CMD failed";
inline constexpr char kTxFailed[] = " --- TX failed";
inline constexpr char kRxFailed[] = " --- RX failed";
inline constexpr char kBusy[] = " --- busy";
inline constexpr char kStreamPortRefused[] = " --- telemetry streams on this port";
inline constexpr uint32_t kTerminalReplyByteMs = 2000;

// Reads the two edits and decides what goes on the line.
TTerminalPlan PlanTerminalSend(const TTerminalInput& input);

// Reply data as log text: printable ASCII as it is, every other byte as \xNN.
QString PrintableText(const uint8_t* data, int length);

// The exchange itself (purge, write, echo, read, reply line), on the calling thread. Takes the
// object's lock without waiting; busy: the echo line with " --- busy" and nothing is sent.
// Returns "" when the request went to the line (whatever came back), else why nothing went out
// or can go out after it (the port is gone).
// timeouts is the caller's copy of the port's time-out record; the read is bounded by the device
// layer (the per-byte wait plus the line time of the longest frame). Lines go to `line` in order.
// A frame that went out on the object's command port is told to its ExchangeDone with what
// became of it, as every request there is, so the connection banner follows the terminal too.
QString RunTerminalExchange(const TTerminalPlan& plan, HANDLE handle, CKr7700Device& device,
                         const COMMTIMEOUTS& timeouts, const std::atomic<bool>* cancel,
                         const std::function<void(const QString&)>& line, uint32_t perByteMs = kTerminalReplyByteMs);

class TTerminalSender : public QObject {
    Q_OBJECT
public:
    using DeviceSource = std::function<CKr7700Device*()>;
    explicit TTerminalSender(DeviceSource device, QObject* parent = nullptr);
    ~TTerminalSender() override;   // cancels and joins a running exchange

    // Starts a send. False when nothing starts: port closed (nothing happens at all), an
    // exchange still running, or a request refused before the line (its log line was given).
    bool Send(const TTerminalInput& input);
    bool Running() const { return running_; }
    // Asks a running exchange to stop and waits for the worker to end (at most one bounded
    // read). The exchange then tells nothing more: no Line, NotSent or Finished of it follows.
    void Cancel();
    // Per-byte reply wait; tests shorten it.
    void SetReplyByteMs(uint32_t ms) { replyByteMs_ = ms; }

signals:
    void Line(const QString& text);
    // Nothing went out, or nothing can after it (the controller busy with another transfer,
    // the port streams telemetry, the port is gone): why, in words. Finished() follows.
    void NotSent(const QString& why);
    // The exchange has ended (also after a refusal); the lines of the send are all out.
    void Finished();
    void RunningChanged(bool running);

private:
    // The worker ends and is joined; what it had queued is dropped.
    void StopWorker();
    void Join();
    DeviceSource device_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    TWorkGeneration generation_;
    uint32_t replyByteMs_ = kTerminalReplyByteMs;
};
