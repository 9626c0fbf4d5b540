#pragma once
// The exchange with the microcontroller's serial boot loader: wake it with carriage returns, set
// its five timing registers, erase the flash, switch it to loading and send the checked Intel HEX
// records one by one, each acknowledged. Free of widgets: the window's worker runs it and gets
// its status texts through TBootLoaderReport; tests run it directly against the simulated loader.
#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/comm/Comm.h"
#include "wizard/FirmwareLines.h"

// Result codes of one run (the worker's return value).
enum TBootLoaderCode : int {
    kLoaderOk = 0,              // every record sent and the last reply begins with "T"
    kLoaderStopped = -1,        // asked to stop before it began (or while the window went away)
    kLoaderWrongVersion = -2,   // the carriage return was answered without "Boot Loader Ver:"
    kLoaderSilent = -3,         // no answer to three carriage returns
    kLoaderCommandFailed = -4,  // a set-up command got no reply or was not written whole
    kLoaderLineFailed = -5,     // a record was not written whole, got no reply or a wrong one
    kLoaderNoEndReply = -6,     // all records sent, but the last reply does not begin with "T"
    kLoaderException = -7,      // an exception during the exchange after the handshake
    kLoaderNoPort = -99,        // the port could not be opened, or refused the line's set-up
};

// The loader's command list: 0 carriage return, 1 "RREA", 2..6 the register writes,
// 7 "M0000", 8 "E", 9 "L".
using TLoaderCommands = std::array<QByteArray, 10>;

// One of the five timing registers the run writes before erasing.
struct TLoaderRegister {
    const char* EditName;   // the edit that holds its value
    const char* Caption;    // how the page names it
    const char* Command;    // the write command the two digits follow
    const char* Default;
};
extern const std::array<TLoaderRegister, 5> kLoaderRegisters;

// Fills positions 2..6 of `commands` from the five register texts (in kLoaderRegisters order).
// Each must be exactly two hexadecimal digits (sent upper case). Returns -1 when all are, else
// the index of the first that is not; `commands` is then left as it was.
int BuildLoaderRegisterCommands(const std::array<QString, 5>& values, TLoaderCommands& commands);

// The fixed commands (positions 0, 1, 7, 8, 9).
void SetFixedLoaderCommands(TLoaderCommands& commands);

// A loader reply as a person can read it: only the bytes that came, up to the first zero byte;
// line breaks around it dropped; other control and non-ASCII bytes as \xHH. Plain text, not HTML.
QString LoaderReplyText(const QByteArray& reply);

// What one run needs, copied when it starts: the window may change afterwards.
struct TBootLoaderSettings {
    QByteArray PortPath;
    DWORD Baud = 57600;
    TLoaderCommands Commands;
    std::vector<THexLine> Lines;
    // How long a read waits for the first byte when none has come.
    DWORD ReadTimeoutMs = 1000;
    // The pause between a set-up command and the read of its reply.
    std::chrono::milliseconds CommandSettle{100};
};

// The serial line of the run: speed, 8 data bits, no parity, one stop bit, no flow control,
// DTR and RTS off; and its time-outs.
DCB BootLoaderDcb(DWORD baud);
COMMTIMEOUTS BootLoaderTimeouts(DWORD readTimeoutMs);

// The window's side of a run; every call hands its text over by value and returns when the
// window has shown it. False: the window has gone, the run ends.
class TBootLoaderReport {
public:
    virtual ~TBootLoaderReport();
    virtual bool ShowMessageText(QString html) = 0;   // the status line
    virtual bool AddStaticText(QString html) = 0;     // one more line of the loader's replies
    virtual bool StepProgress() = 0;
    // One record done and the next one's status line, in that order; a window may take both in
    // one hand-over, so the records are not held up by two trips to the window each.
    virtual bool StepProgressThenShow(QString html) { return StepProgress() && ShowMessageText(std::move(html)); }
};

// The pauses of the run; tests install one that returns at once.
class TLoaderClock {
public:
    virtual ~TLoaderClock();
    virtual void Pause(std::chrono::milliseconds duration);

    static TLoaderClock& Instance();
    static void Install(TLoaderClock* clock);   // nullptr puts the real one back
};

struct TBootLoaderResult {
    int Code = kLoaderStopped;
    // What failed, in plain text: the command, the record or the reply (empty on success).
    QString Failure;
    // True once the erase command has gone out: the flash may then be empty or half written.
    bool FlashTouched = false;
    // The port opened but refused the line's speed or time-outs (Failure names which); nothing was sent.
    bool LineRefused = false;
};

// The run itself. `stop` is looked at before the port is opened and between steps.
TBootLoaderResult RunBootLoader(const TBootLoaderSettings& settings, TBootLoaderReport& report,
                                const std::atomic<bool>& stop);

// The status line the window shows when a run has ended (HTML). `threadId` names the worker.
QString BootLoaderFinishMessage(const TBootLoaderResult& result, const QByteArray& portPath, quint32 threadId);
