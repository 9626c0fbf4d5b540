/*
 * Runs the program manager's controller exchanges on one worker thread at a time and hands
 * progress and results back through queued calls. Start refuses while a run is active, joins the
 * previous thread, takes a fresh generation ticket and lets the body run only while it holds the
 * device lock. Each body checks cancel_ between commands and stops early when the device reports
 * no reply, a gone port or busy. The line and status exchanges all go through ProgramLine with an
 * operation byte and accept a reply only when it echoes the same operation and place. Stop drops
 * the generation, so hand-overs still queued from the stopped run are discarded on arrival.
 */
#include "app/pages/program/ProgramTransfer.h"

#include <QMetaObject>
#include <mutex>

#include "app/pages/shared/CommandRun.h"
#include "device/protocol/CKr7700Device.h"

namespace {
// Operation codes sent as the first ProgramLine byte; every exchange below checks that the reply
// carries the same code back.
enum : uint8_t { opWrite = 0, opRead = 1, opSetStatus = 2, opReadStatus = 3 };

QString Place(int program, int line)
{
    return QStringLiteral("Program %1, line %2").arg(program).arg(line);
}

// After these every later command would only wait (or fail) the same way.
bool NoReplyOrBusy(const CKr7700Device& device)
{
    // Busy counts as well as the two error flags; a failure with other flags, such as a mismatched
    // reply, lets the caller go on to the next command.
    return device.WasBusy() || (device.GetErrorFlags() & (kErrNoReply | kErrPortGone)) != 0;
}

// "No reply: <what follows>", "The port is gone: ...": why a transfer stopped early.
QString StoppedBy(const CKr7700Device& device, const QString& rest)
{
    QString cause = CommandFailureText(device);
    // Only the first character is raised, because the text opens the message here; an empty text
    // is skipped since cause[0] would be out of range.
    if (!cause.isEmpty())
        cause[0] = cause[0].toUpper();
    return cause + QStringLiteral(": ") + rest;
}

// Joins line numbers for a message, e.g. {3, 7, 12} gives "3, 7, 12"; an empty list gives an empty
// string.
QString Lines(const std::vector<int>& lines)
{
    QStringList out;
    for (int l : lines)
        out << QString::number(l);
    return out.join(QStringLiteral(", "));
}
} // namespace

TProgramTransfer::TProgramTransfer(CKr7700Device& device, QObject* parent) : QObject(parent), device_(device)
{
    // Registration lets TProgramTransferResult travel through queued connections of Finished.
    qRegisterMetaType<TProgramTransferResult>();
}

TProgramTransfer::~TProgramTransfer()
{
    // Stop cancels and joins, so no worker still uses this object or device_ once the destructor
    // ends.
    Stop();
}

void TProgramTransfer::Stop()
{
    // The generation is dropped before cancelling, so anything the worker has queued, or queues
    // while finishing, fails the Current check on delivery.
    generation_.Drop();
    cancel_ = true;
    // A body sees cancel_ only between commands, so a command in flight finishes its own waiting
    // before the join returns.
    Wait();
    // Reset even when Wait did not join, so a later Start is not refused.
    running_ = false;
}

void TProgramTransfer::HandOver(TWorkGeneration::Ticket ticket, std::function<void()> call)
{
    // The ticket is checked on the receiving thread at delivery time, so a Stop between queueing
    // and delivery still drops the call.
    QMetaObject::invokeMethod(
        this,
        [this, ticket, call = std::move(call)] {
            if (generation_.Current(ticket))
                call();
        },
        Qt::QueuedConnection);
}

void TProgramTransfer::Wait()
{
    // Joining from the worker itself would throw, so it is skipped there; a worker that has ended
    // but was not joined is joined here.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

bool TProgramTransfer::Start(std::function<TProgramTransferResult()> body)
{
    // running_ is set true only here and false by the worker at its end, so a Start during a run
    // is refused without touching worker_.
    if (running_)
        return false;
    // The previous worker may have cleared running_ without having exited yet; joining it before
    // assigning worker_ avoids replacing a joinable std::thread, which would call std::terminate.
    Wait();
    cancel_ = false;
    running_ = true;
    const TWorkGeneration::Ticket ticket = generation_.Begin();
    // Kept so Report, called from inside the body, tags progress with this run's generation.
    ticket_ = ticket;
    worker_ = std::thread([this, body = std::move(body), ticket] {
        TProgramTransferResult result;
        {
            // The whole transfer is one holder of the lock; another thread's command fails at
            // once instead of slipping between two lines.
            std::unique_lock<std::recursive_mutex> lock(device_.Lock, std::try_to_lock);
            // try_to_lock: when another holder has the lock, the run ends at once with Busy
            // instead of waiting for it.
            if (lock.owns_lock()) {
                result = body();
            } else {
                result.Busy = true;
                result.Problems << QStringLiteral("The controller is busy with another transfer: nothing was sent.");
            }
        }
        // The lock's scope has already closed, so the device is free before running_ reads false
        // and a new Start is accepted.
        running_ = false;
        // result is captured by value, because the queued call runs after the worker's stack is
        // gone.
        HandOver(ticket, [this, result] { emit Finished(result); });
    });
    return true;
}

bool TProgramTransfer::StartStatuses()
{
    return Start([this] { return ReadStatuses(); });
}

bool TProgramTransfer::StartRead(int program)
{
    return Start([this, program] { return ReadProgram(program); });
}

bool TProgramTransfer::StartSave(int program, const std::vector<std::pair<int, TProgramLine>>& lines)
{
    // lines is copied into the lambda, so the caller's vector may change or go away once StartSave
    // returns.
    return Start([this, program, lines] { return SaveLines(program, lines); });
}

bool TProgramTransfer::StartMark(int program, uint8_t status)
{
    return Start([this, program, status] { return MarkProgram(program, status); });
}

bool TProgramTransfer::StartWriteLine(int program, int line, const TProgramLine& value)
{
    return Start([this, program, line, value] { return WriteOneLine(program, line, value); });
}

bool TProgramTransfer::StartClear(int program, int line)
{
    return Start([this, program, line] { return ClearLine(program, line); });
}

void TProgramTransfer::Report(int done, int total)
{
    // Runs on the worker and uses ticket_, so progress queued by a run that was stopped is dropped
    // like its result.
    HandOver(ticket_, [this, done, total] { emit Progress(done, total); });
}

std::optional<TProgramLine> TProgramTransfer::ReadLine(CKr7700Device& device, int program, int line, QString* problem)
{
    uint8_t op = opRead, prog = static_cast<uint8_t>(program), ln = static_cast<uint8_t>(line);
    // These go out as fixed request values; on success ProgramLine overwrites them with the
    // controller's line, which FromWire converts.
    float val = -1.0f;
    uint16_t time = 65535;
    uint8_t modeNext = 255, nextLine = 255;
    if (!device.ProgramLine(&op, &prog, &ln, &val, &time, &modeNext, &nextLine)) {
        if (problem)
            *problem = Place(program, line) + QStringLiteral(": not read: ") + CommandFailureText(device);
        return std::nullopt;
    }
    if (op != opRead || prog != program || ln != line) {
        if (problem)
            *problem = Place(program, line) + QStringLiteral(": not read: the reply was for program %1, line %2").arg(prog).arg(ln);
        return std::nullopt;
    }
    return TProgramLine::FromWire(val, time, modeNext, nextLine);
}

bool TProgramTransfer::WriteLine(CKr7700Device& device, int program, int line, const TProgramLine& value, QString* problem)
{
    uint8_t op = opWrite, prog = static_cast<uint8_t>(program), ln = static_cast<uint8_t>(line);
    float val = value.Val;
    uint16_t time = static_cast<uint16_t>(value.Time);
    uint8_t modeNext = value.ModeNextByte(), nextLine = value.NextLineByte();
    if (!device.ProgramLine(&op, &prog, &ln, &val, &time, &modeNext, &nextLine)) {
        if (problem)
            *problem = Place(program, line) + QStringLiteral(": not written: ") + CommandFailureText(device);
        return false;
    }
    // The write counts only when the reply echoes the write operation and the same program and
    // line.
    if (op != opWrite || prog != program || ln != line) {
        if (problem)
            *problem = Place(program, line) + QStringLiteral(": not written: the reply was for program %1, line %2").arg(prog).arg(ln);
        return false;
    }
    return true;
}

namespace {
// One status exchange of a program (set or read); the reply must be that operation for that
// program. `what` names the failure: "status not set", "status not read".
std::optional<uint8_t> StatusExchange(CKr7700Device& device, uint8_t operation, int program, uint8_t status,
                                      const char* what, QString* problem)
{
    // The status travels in the line byte; val, time and the last two bytes are sent as zero and
    // not looked at afterwards.
    uint8_t op = operation, prog = static_cast<uint8_t>(program), st = status;
    float val = 0;
    uint16_t time = 0;
    uint8_t b1 = 0, b2 = 0;
    // A status set answered with another status is told by the caller, which shows the one the
    // controller holds.
    if (!device.ProgramLine(&op, &prog, &st, &val, &time, &b1, &b2)
        && !(device.HeldOtherValue() && op == operation && prog == program)) {
        if (problem)
            *problem = QStringLiteral("Program %1: %2: %3").arg(program).arg(QLatin1String(what)).arg(CommandFailureText(device));
        return std::nullopt;
    }
    // An accepted reply must still be for the same operation and program.
    if (op != operation || prog != program) {
        if (problem)
            *problem = QStringLiteral("Program %1: %2: the reply was for program %3").arg(program).arg(QLatin1String(what)).arg(prog);
        return std::nullopt;
    }
    return st;
}
} // namespace

std::optional<uint8_t> TProgramTransfer::SetStatus(CKr7700Device& device, int program, uint8_t status, QString* problem)
{
    return StatusExchange(device, opSetStatus, program, status, "status not set", problem);
}

std::optional<uint8_t> TProgramTransfer::ReadStatus(CKr7700Device& device, int program, QString* problem)
{
    // Every request carries 0: what the previous program answered has no place here.
    return StatusExchange(device, opReadStatus, program, 0, "status not read", problem);
}

TProgramTransferResult TProgramTransfer::ReadStatuses()
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::Statuses;
    for (int p = 0; p < kProgramCount; ++p) {
        // Cancel is checked before each program, so after a cancel the remaining Status entries
        // stay nullopt.
        if (cancel_) {
            result.Cancelled = true;
            break;
        }
        QString problem;
        result.Status[p] = ReadStatus(device_, p, &problem);
        if (!result.Status[p]) {
            result.Problems << problem;
            // A refused reply is recorded and the pass goes on; only no reply, a gone port or busy
            // ends it, leaving later programs nullopt.
            if (NoReplyOrBusy(device_)) {
                result.Stopped = StoppedBy(device_, QStringLiteral("the other programs' status was not asked."));
                result.Cause = CommandFailureText(device_);
                break;
            }
        }
        Report(p + 1, kProgramCount);
    }
    return result;
}

TProgramTransferResult TProgramTransfer::ReadProgram(int program)
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::Read;
    result.Program = program;
    // Every slot starts nullopt, so lines never asked after a stop or cancel show as not read.
    result.Lines.assign(kProgramLines, std::nullopt);
    for (int line = 0; line < kProgramLines; ++line) {
        if (cancel_) {
            result.Cancelled = true;
            break;
        }
        QString problem;
        result.Lines[line] = ReadLine(device_, program, line, &problem);
        if (!result.Lines[line]) {
            result.Problems << problem;
            if (NoReplyOrBusy(device_)) {
                result.Stopped = StoppedBy(device_, QStringLiteral("lines from %1 on were not asked.").arg(line));
                break;
            }
        }
        Report(line + 1, kProgramLines);
    }
    return result;
}

TProgramTransferResult TProgramTransfer::SaveLines(int program, const std::vector<std::pair<int, TProgramLine>>& lines)
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::Save;
    result.Program = program;
    // One step more than the lines, for the status set after them: 3 lines give progress 1/4, 2/4,
    // 3/4, then 4/4.
    const int total = static_cast<int>(lines.size()) + 1;
    int done = 0;
    bool stopped = false;
    for (const auto& [line, value] : lines) {
        // After a cancel or a stop the loop still walks the rest so each unsent line lands in
        // NotWritten; Cancelled is set only when cancel_ was seen, not for a stop.
        if (cancel_ || stopped) {
            result.Cancelled = result.Cancelled || cancel_;
            result.NotWritten.push_back(line);
            continue;
        }
        QString problem;
        if (WriteLine(device_, program, line, value, &problem)) {
            result.Written.push_back(line);
        } else {
            result.NotWritten.push_back(line);
            result.Problems << problem;
            if (NoReplyOrBusy(device_)) {
                stopped = true;
                result.Stopped = StoppedBy(device_, QStringLiteral("the lines after it were not sent."));
            }
        }
        // done counts only lines actually tried, so a stop leaves progress short of total until
        // the final Report.
        Report(++done, total);
    }
    // Status 0 is sent only when lines were given and none failed; an empty list sends nothing and
    // marks nothing.
    if (!lines.empty() && result.NotWritten.empty()) {
        QString problem;
        const auto status = SetStatus(device_, program, 0, &problem);
        // MarkedValid needs the controller to answer 0; another answered byte is reported with its
        // value.
        result.MarkedValid = status && *status == 0;
        if (!status)
            result.Problems << problem;
        else if (*status != 0)
            result.Problems << QStringLiteral("Program %1: status not set: the controller answered %2").arg(program).arg(*status);
    } else if (!result.NotWritten.empty()) {
        result.Problems << QStringLiteral("Program %1: lines %2 were not written and stay changed; the program was not marked valid.")
                               .arg(program)
                               .arg(Lines(result.NotWritten));
    }
    // Progress reaches total/total on every path, also when the status was not set.
    Report(total, total);
    return result;
}

TProgramTransferResult TProgramTransfer::MarkProgram(int program, uint8_t status)
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::Mark;
    result.Program = program;
    result.Asked = status;
    QString problem;
    result.Answered = SetStatus(device_, program, status, &problem);
    if (!result.Answered) {
        result.Problems << problem;
        // A request that got no answer may still have been carried out.
        if (!device_.WasBusy() && (device_.GetErrorFlags() & (kErrNoReply | kErrPortGone)))
            result.Stopped = StoppedBy(device_, QStringLiteral("whether program %1 is marked is not known.").arg(program));
    }
    Report(1, 1);
    return result;
}

TProgramTransferResult TProgramTransfer::WriteOneLine(int program, int line, const TProgramLine& value)
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::WriteOne;
    result.Program = program;
    result.Line = line;
    QString problem;
    // Unlike SaveLines, no status is sent, so writing one line never marks the program valid.
    if (WriteLine(device_, program, line, value, &problem)) {
        result.Written.push_back(line);
    } else {
        result.NotWritten.push_back(line);
        result.Problems << problem;
    }
    Report(1, 1);
    return result;
}

TProgramTransferResult TProgramTransfer::ClearLine(int program, int line)
{
    TProgramTransferResult result;
    result.Kind = TProgramTransferResult::Clear;
    result.Program = program;
    result.Line = line;
    constexpr int kBytes = 8;
    // One step per byte plus one for the read-back: progress 1/9 .. 8/9, then 9/9.
    const int total = kBytes + 1;
    const int address = ProgramLineAddress(program, line);
    for (int i = 0; i < kBytes; ++i) {
        if (cancel_) {
            result.Cancelled = true;
            // Cancelling mid-clear returns without the read-back; Cleared tells how many bytes
            // were already set to 0xFF.
            return result;
        }
        if (!device_.WriteMemoryByte(0, static_cast<uint16_t>(address + i), 0xFF)) {
            result.Cause = CommandFailureText(device_);
            result.Problems << QStringLiteral("%1: clearing stopped at byte %2 (address %3): %4")
                                   .arg(Place(program, line))
                                   .arg(i)
                                   .arg(address + i)
                                   .arg(result.Cause);
            if (NoReplyOrBusy(device_)) {
                // Whatever the controller holds now, one more command would only wait as well.
                result.Stopped = StoppedBy(device_, QStringLiteral("nothing more was sent; the line was not read back."));
                return result;
            }
            // A refused byte that was answered ends the clearing but falls through to the
            // read-back, so the page sees what a partly cleared line holds.
            break;
        }
        // Counts acknowledged bytes, e.g. a failure at byte 5 leaves Cleared 5 (bytes 0..4
        // written).
        result.Cleared = i + 1;
        Report(i + 1, total);
    }
    if (cancel_) {
        result.Cancelled = true;
        return result;
    }
    // What the controller holds now, whatever the clearing did.
    QString problem;
    // Lines holds one entry here, nullopt when the read-back failed.
    result.Lines.push_back(ReadLine(device_, program, line, &problem));
    if (!result.Lines.back())
        result.Problems << problem;
    Report(total, total);
    return result;
}
