#pragma once
// The program manager's transfers on a worker thread: the status of all 16 programs, one
// program's 50 lines, the writing of a program's changed lines (then marking it valid), and the
// one-line actions (mark a program, write one line, clear one line), which are short on a
// healthy line but wait out every retry of their command on a silent one.
// The worker holds the controller object's lock for the whole transfer (tried without waiting:
// a busy object is reported and nothing is sent), reports progress and its result to the
// thread this object lives on by queued calls, stops between two commands when cancelled, and
// is cancelled and joined before this object goes away. A run that is stopped (Stop) delivers
// nothing more: what it had queued is dropped when it arrives.
#include <QObject>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/pages/program/ProgramLine.h"
#include "platform/thread/WorkGeneration.h"

class CKr7700Device;

struct TProgramTransferResult {
    enum Kind { Statuses, Read, Save, Mark, WriteOne, Clear } Kind = Statuses;
    int Program = 0;
    int Line = 0;               // WriteOne, Clear: the line
    bool Busy = false;          // the object was busy: nothing was sent
    bool Cancelled = false;
    QStringList Problems;
    QString Stopped;            // "" unless a no-reply ended the transfer
    // Statuses: the status byte of each program (nullopt: not read).
    std::array<std::optional<uint8_t>, kProgramCount> Status{};
    // Read: every line (nullopt: not read). Clear: the line read back, when it was.
    std::vector<std::optional<TProgramLine>> Lines;
    // Mark: the status asked for and the one the controller answered (nullopt: no answer).
    uint8_t Asked = 0;
    std::optional<uint8_t> Answered;
    // Clear: the bytes written with 0xFF before it ended (8 when all were), and why a byte failed.
    // Statuses: why the pass stopped before the programs left unasked.
    int Cleared = 0;
    QString Cause;
    // Save: the lines written, and whether the program was then marked valid.
    std::vector<int> Written;
    std::vector<int> NotWritten;
    bool MarkedValid = false;
};

class TProgramTransfer : public QObject {
    Q_OBJECT
public:
    explicit TProgramTransfer(CKr7700Device& device, QObject* parent = nullptr);
    ~TProgramTransfer() override;   // cancels and joins

    bool Running() const { return running_; }
    // Each starts the worker; false (nothing started) while one runs.
    bool StartStatuses();
    bool StartRead(int program);
    bool StartSave(int program, const std::vector<std::pair<int, TProgramLine>>& lines);
    bool StartMark(int program, uint8_t status);
    bool StartWriteLine(int program, int line, const TProgramLine& value);
    bool StartClear(int program, int line);
    void Cancel() { cancel_ = true; }
    bool CancelRequested() const { return cancel_; }
    // Waits for the worker to end (tests); its queued result still has to be delivered.
    void Wait();
    // Cancels and joins the run (the page goes away or the window closes): no Progress and no
    // Finished of it follow.
    void Stop();

    // The bodies, run on the worker (public so benchmarks and tests can run them directly).
    TProgramTransferResult ReadStatuses();
    TProgramTransferResult ReadProgram(int program);
    TProgramTransferResult SaveLines(int program, const std::vector<std::pair<int, TProgramLine>>& lines);
    TProgramTransferResult MarkProgram(int program, uint8_t status);
    TProgramTransferResult WriteOneLine(int program, int line, const TProgramLine& value);
    // 0xFF into the line's 8 bytes, one command a byte, then the line read back. A refused byte
    // ends the clearing and the line is still read back; no reply ends everything there.
    TProgramTransferResult ClearLine(int program, int line);

    // One line with operation 1: nullopt when the read failed or the reply named another place.
    static std::optional<TProgramLine> ReadLine(CKr7700Device& device, int program, int line, QString* problem);
    // One line with operation 0; true when the controller answered for that place.
    static bool WriteLine(CKr7700Device& device, int program, int line, const TProgramLine& value, QString* problem);
    // Operation 2; the status the controller answered, or nullopt.
    static std::optional<uint8_t> SetStatus(CKr7700Device& device, int program, uint8_t status, QString* problem);
    static std::optional<uint8_t> ReadStatus(CKr7700Device& device, int program, QString* problem);

signals:
    void Progress(int done, int total);
    void Finished(const TProgramTransferResult& result);

private:
    bool Start(std::function<TProgramTransferResult()> body);
    void Report(int done, int total);
    // A hand-over of the run with `ticket`, dropped once that run was stopped.
    void HandOver(TWorkGeneration::Ticket ticket, std::function<void()> call);

    CKr7700Device& device_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    TWorkGeneration generation_;
    std::atomic<TWorkGeneration::Ticket> ticket_{0};   // the running run's, for Report on the worker
};

Q_DECLARE_METATYPE(TProgramTransferResult)
