/*
 * Drives one firmware load through a serial boot loader and turns its outcome into a status line.
 * RunBootLoader opens the port, sets the line, wakes the loader with up to three carriage returns
 * and checks its banner. It then sends commands 1 to 8 from TBootLoaderSettings, reading and
 * reporting each reply, and sends "L" without reading. Finally it writes every HEX record and
 * reads a reply that begins with "." or "T". The report interface carries text to the window,
 * TLoaderClock supplies the pauses, and BootLoaderFinishMessage turns the result's code and flags
 * into HTML.
 */
#include "wizard/BootLoaderRun.h"
#include "wizard/PortOpenCause.h"
#include "device/serial/LineSetup.h"

#include <cstring>
#include <exception>
#include <thread>

// Entry i fills position i + 2 of the command list, so the table order is the order the registers
// are written.
const std::array<TLoaderRegister, 5> kLoaderRegisters = {{
    {"edUSEC", "One Microsecond Timer (USEC)", "RWFB", "0A"},
    {"edMSECL", "One Millisecond Timer Low Byte (MSECL)", "RWFC", "F8"},
    {"edMSECH", "One Millisecond Timer High Byte (MSECH)", "RWFD", "2A"},
    {"edFTCON", "Flash Memory Timing Control (FTCON)", "RWEF", "A6"},
    {"edHMSEC", "One Hundred Millisecond Timer (HMSEC)", "RWFE", "63"},
}};

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

QString quoted(const QByteArray& reply) { return QLatin1Char('"') + LoaderReplyText(reply) + QLatin1Char('"'); }

// A command as a person reads it in a message: the carriage return by name.
QString commandText(const QByteArray& command)
{
    // A bare carriage return would print as an empty quote, so it is named in words.
    return command == "\r" ? QStringLiteral("carriage return") : QLatin1Char('"') + LoaderReplyText(command) + QLatin1Char('"');
}

QString errorText(DWORD error)
{
    switch (error) {
    // The four named errors get a reason in words; any other keeps only its number.
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("no such port (error %1)").arg(error);
    case ERROR_ACCESS_DENIED: return QStringLiteral("the port is in use (error %1)").arg(error);
    case ERROR_DEVICE_NOT_CONNECTED: return QStringLiteral("the line hung up (error %1)").arg(error);
    case ERROR_OPERATION_ABORTED: return QStringLiteral("the port was closed (error %1)").arg(error);
    default: return QStringLiteral("error %1").arg(error);
    }
}

// Closes the port on every way out of the run.
struct TPortGuard {
    HANDLE Handle = nullptr;
    // Runs on every return from RunBootLoader, including the catch paths, so the port is closed
    // exactly once.
    ~TPortGuard()
    {
        if (Handle)
            comm::CloseHandle(Handle);
    }
};

// One write of the whole text: empty when it all went out, else why not.
QString writeWhole(HANDLE port, const QByteArray& bytes)
{
    DWORD written = 0;
    if (!comm::WriteFile(port, bytes.constData(), DWORD(bytes.size()), &written))
        return QStringLiteral("could not be written: %1").arg(errorText(comm::GetLastError()));
    // A short write counts as failure: a partial record or command is never left to the loader to
    // guess at.
    if (written != DWORD(bytes.size()))
        return QStringLiteral("was not written whole (%1 of %2 bytes)").arg(written).arg(bytes.size());
    return {};
}

// One read of up to 64 bytes into a cleared buffer: exactly the bytes that came (maybe none).
// Empty when the read worked, else why not.
QString readReply(HANDLE port, QByteArray& reply)
{
    char buffer[64];
    // The buffer is zeroed, but the reply keeps only the bytes the read reported.
    std::memset(buffer, 0, sizeof buffer);
    DWORD got = 0;
    const bool ok = comm::ReadFile(port, buffer, sizeof buffer, &got);
    // A failed read leaves the reply empty, so callers always see an empty reply together with a
    // reason.
    reply = QByteArray(buffer, ok ? qsizetype(got) : 0);
    return ok ? QString() : errorText(comm::GetLastError());
}

// The reply text: the bytes read up to the first zero byte.
QByteArray replyText(const QByteArray& reply)
{
    // Without a zero byte the whole reply is returned; with "OK\0x" only "OK".
    const qsizetype zero = reply.indexOf('\0');
    return zero < 0 ? reply : reply.left(zero);
}

} // namespace

int BuildLoaderRegisterCommands(const std::array<QString, 5>& values, TLoaderCommands& commands)
{
    // All five are checked before any is written, so a bad value leaves commands exactly as it
    // was.
    for (size_t i = 0; i < values.size(); ++i) {
        const QString& v = values[i];
        if (v.size() != 2 || !isHexDigit(v[0]) || !isHexDigit(v[1]))
            return int(i);
    }
    for (size_t i = 0; i < values.size(); ++i)
        commands[i + 2] = QByteArray(kLoaderRegisters[i].Command) + values[i].toUpper().toLatin1();
    return -1;
}

void SetFixedLoaderCommands(TLoaderCommands& commands)
{
    commands[0] = QByteArray("\r");
    commands[1] = QByteArray("RREA");
    commands[7] = QByteArray("M0000");
    commands[8] = QByteArray("E");
    commands[9] = QByteArray("L");
}

QString LoaderReplyText(const QByteArray& reply)
{
    QByteArray text = replyText(reply);
    qsizetype from = 0, to = text.size();
    // Only line breaks at the two ends are dropped; those inside stay visible as \r and \n.
    while (from < to && (text[from] == '\r' || text[from] == '\n'))
        ++from;
    while (to > from && (text[to - 1] == '\r' || text[to - 1] == '\n'))
        --to;
    QString out;
    for (qsizetype i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // "\r\nOK\x07\r\n" becomes OK\x07: printable ASCII as is, other bytes as two upper-case
        // hex digits.
        if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(char(c));
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

DCB BootLoaderDcb(DWORD baud) { return LineDcb(baud); }

// Writes time out after 10 ms plus 1 ms per byte, so a 45-byte record may take up to 55 ms.
COMMTIMEOUTS BootLoaderTimeouts(DWORD readTimeoutMs)
{
    // A read returns at once with what has come; with nothing yet it waits for the first byte.
    return COMMTIMEOUTS{MAXDWORD, MAXDWORD, readTimeoutMs, 1, 10};
}

TBootLoaderReport::~TBootLoaderReport() = default;

TLoaderClock::~TLoaderClock() = default;

void TLoaderClock::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {
TLoaderClock g_realClock;
// Atomic so a clock installed from a test thread is seen by the thread running the exchange.
std::atomic<TLoaderClock*> g_clock{nullptr};
} // namespace

TLoaderClock& TLoaderClock::Instance()
{
    TLoaderClock* installed = g_clock.load();
    // With nothing installed, or after Install(nullptr), the sleeping clock is used.
    return installed ? *installed : g_realClock;
}

void TLoaderClock::Install(TLoaderClock* clock) { g_clock.store(clock); }

TBootLoaderResult RunBootLoader(const TBootLoaderSettings& settings, TBootLoaderReport& report,
                                const std::atomic<bool>& stop)
{
    TBootLoaderResult result;
    // Every exit sets Code and Failure through this lambda, so the flags already set in result are
    // kept.
    auto end = [&](int code, const QString& failure = {}) {
        result.Code = code;
        result.Failure = failure;
        return result;
    };
    // A stop asked before the start leaves the port unopened.
    if (stop)
        return end(kLoaderStopped);

    TPortGuard port;
    port.Handle = comm::CreateFile(settings.PortPath.constData());
    if (!port.Handle)
        return end(kLoaderNoPort, QStringLiteral("Opening %1 failed: %2.")
                                      .arg(QString::fromLocal8Bit(settings.PortPath),
                                           OpenFailureCause(settings.PortPath, comm::GetLastError())));
    // A line that is not set as asked would talk to the loader at a speed it does not expect. The
    // port did open: what it refused is named, as the interface switch and reset name it.
    const TLineSetUp setUp =
        SetUpLine(port.Handle, BootLoaderDcb(settings.Baud), BootLoaderTimeouts(settings.ReadTimeoutMs));
    const QString portName = QString::fromLocal8Bit(settings.PortPath);
    // Records that the port opened but refused its set-up; BootLoaderFinishMessage then uses
    // Failure as the heading.
    if (!setUp.Done())
        result.LineRefused = true;
    if (setUp.StateError != ERROR_SUCCESS)
        return end(kLoaderNoPort, QStringLiteral("Setting %1 to %2 baud failed: %3.")
                                      .arg(portName)
                                      .arg(settings.Baud)
                                      .arg(QString::fromStdString(LineErrorText(setUp.StateError))));
    if (setUp.TimeoutsError != ERROR_SUCCESS)
        return end(kLoaderNoPort, QStringLiteral("Setting the time-outs of %1 failed: %2.")
                                      .arg(portName, QString::fromStdString(LineErrorText(setUp.TimeoutsError))));

    try {
        // The loader wakes on a carriage return; it may take more than one.
        QByteArray reply;
        QString lastWhy;
        bool answered = false;
        // A failed write goes straight to the next attempt without a pause; only a read that
        // worked and returned bytes ends the loop.
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (stop)
                return end(kLoaderStopped);
            lastWhy = writeWhole(port.Handle, settings.Commands[0]);
            if (!lastWhy.isEmpty())
                continue;
            TLoaderClock::Instance().Pause(settings.CommandSettle);
            lastWhy = readReply(port.Handle, reply);
            answered = lastWhy.isEmpty() && !reply.isEmpty();
        }
        // The reason in brackets comes from the last attempt only; if that read worked but was
        // empty, no bracket is added.
        if (!answered)
            return end(kLoaderSilent, QStringLiteral("No answer to 3 carriage returns at %1 baud%2.")
                                          .arg(settings.Baud)
                                          .arg(lastWhy.isEmpty() ? QString() : QStringLiteral(" (the last one %1)").arg(lastWhy)));
        // The banner is searched only up to the first zero byte of the reply.
        if (!replyText(reply).contains("Boot Loader Ver:"))
            return end(kLoaderWrongVersion, QStringLiteral("The carriage return was answered with %1, which is not "
                                                           "\"Boot Loader Ver: ...\".").arg(quoted(reply)));
        // A false return means the window is gone, and the run ends as stopped.
        if (!report.AddStaticText(LoaderReplyText(reply).toHtmlEscaped()))
            return end(kLoaderStopped);

        // Registers, address and erase: each command's reply is shown as it comes.
        for (int position = 1; position <= 8; ++position) {
            if (stop)
                return end(kLoaderStopped);
            const QByteArray& command = settings.Commands[size_t(position)];
            // Set before the erase command is written, so a failed write of "E" still warns that
            // the flash may be touched.
            if (position == 8)
                result.FlashTouched = true;
            QString why = writeWhole(port.Handle, command);
            if (why.isEmpty()) {
                TLoaderClock::Instance().Pause(settings.CommandSettle);
                why = readReply(port.Handle, reply);
                // An empty reply after a read that worked counts as failure just like a failed
                // read.
                if (why.isEmpty() && reply.isEmpty())
                    why = QStringLiteral("got no reply");
                else if (!why.isEmpty())
                    why = QStringLiteral("got no reply: %1").arg(why);
            }
            if (!why.isEmpty())
                return end(kLoaderCommandFailed, QStringLiteral("Command %1 %2.").arg(commandText(command), why));
            if (!report.AddStaticText(LoaderReplyText(reply).toHtmlEscaped()))
                return end(kLoaderStopped);
        }
        // "L" is written but not read: the next read belongs to the first record.
        if (const QString why = writeWhole(port.Handle, settings.Commands[9]); !why.isEmpty())
            return end(kLoaderCommandFailed, QStringLiteral("Command %1 %2.").arg(commandText(settings.Commands[9]), why));

        // The records back to back, each as soon as the loader has begun to acknowledge the last.
        // A record's status line (and the step of the one before) goes to the window while the
        // record is on its way to the loader: the window's time never adds to the line's.
        const int count = int(settings.Lines.size());
        auto status = [count](const THexLine& line) {
            return QStringLiteral("<P align=\"center\">Line <b>%1</b> of <b>%2</b></P>").arg(line.ID).arg(count);
        };
        for (int i = 0; i < count; ++i) {
            if (stop)
                return end(kLoaderStopped);
            const THexLine& line = settings.Lines[size_t(i)];
            const QString record = QStringLiteral("Record %1 of %2 (line %3 of %4)")
                                       .arg(i + 1)
                                       .arg(count)
                                       .arg(line.FileLine)
                                       .arg(line.Source.isEmpty() ? QStringLiteral("the file") : line.Source);
            // The record goes out first and the window is updated while the loader works on it, so
            // the window's time overlaps the line's.
            QString why = writeWhole(port.Handle, line.String + "\r\n");
            // Record 0 only shows its status; each later record first steps progress for the one
            // before.
            if (!(i == 0 ? report.ShowMessageText(status(line)) : report.StepProgressThenShow(status(line))))
                return end(kLoaderStopped);
            if (why.isEmpty()) {
                // No settle pause here: the read time-out waits for the first byte of the
                // acknowledgement.
                why = readReply(port.Handle, reply);
                if (!why.isEmpty())
                    why = QStringLiteral("got no reply: %1").arg(why);
                else if (reply.isEmpty())
                    why = QStringLiteral("got no reply");
                else if (reply[0] != '.' && reply[0] != 'T')
                    why = QStringLiteral("got the reply %1 instead of \".\" or \"T\"").arg(quoted(reply));
            }
            if (!why.isEmpty())
                return end(kLoaderLineFailed, QStringLiteral("%1 %2.").arg(record, why));
        }
        // The last record's progress step; with no records there is none.
        if (count > 0 && !report.StepProgress())
            return end(kLoaderStopped);
        // With no records this is false, so an empty line list ends as kLoaderNoEndReply.
        const bool ended = !reply.isEmpty() && reply[0] == 'T' && count > 0;
        // Whatever else the loader says after the end record is not used.
        QByteArray rest;
        // The read's result and bytes are discarded; it only drains the line.
        readReply(port.Handle, rest);
        if (!ended)
            return end(kLoaderNoEndReply, QStringLiteral("All %1 records were sent, but the reply to the last one was %2, "
                                                         "not \"T\".").arg(count).arg(quoted(reply)));
        return end(kLoaderOk);
    } catch (const std::exception& e) {
        // The exception's text goes into Failure; FlashTouched keeps whatever the steps had set.
        return end(kLoaderException, QStringLiteral("The exchange stopped on an exception: %1.").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return end(kLoaderException, QStringLiteral("The exchange stopped on an exception."));
    }
}

QString BootLoaderFinishMessage(const TBootLoaderResult& result, const QByteArray& portPath, quint32 threadId)
{
    const QString red = QStringLiteral("<FONT  size=\"12\" color=\"#FF0000\"><P align=\"center\"><b>%1</b></P></FONT>");
    QString head;
    switch (result.Code) {
    case kLoaderOk:
        return QStringLiteral("<FONT  size=\"12\" color=\"#008000\"><P align=\"center\"><b>Firmware update completed "
                              "successfully</b></P></FONT>");
    case kLoaderNoPort:
        // The set-up refusal already names the port and the setting, so it becomes the heading
        // instead of the generic open message.
        if (result.LineRefused)   // opened, but not set up: the refusal is the heading, said once
            return red.arg(result.Failure.toHtmlEscaped()) +
                   QStringLiteral("<P align=\"center\">%1</P>")
                       .arg(QStringLiteral("Nothing was sent. The flash was not changed. Result code %1.").arg(result.Code));
        // Only the port path is shown in the heading; the reason follows in the detail paragraph
        // from Failure.
        head = red.arg(QStringLiteral("Cannot open COM Port. (%1).").arg(QString::fromLocal8Bit(portPath).toHtmlEscaped()));
        break;
    case kLoaderWrongVersion:
    case kLoaderSilent:
        head = red.arg(QStringLiteral("No Response to initial CR!"));
        break;
    default:
        // Thread id 0x1a2b is shown as "00001A2B".
        head = QStringLiteral("Thread finished: %1 result: %2")
                   .arg(QStringLiteral("%1").arg(threadId, 8, 16, QLatin1Char('0')).toUpper())
                   .arg(result.Code);
        break;
    }
    // Every code except success gets this flash warning, so any failure after the erase asks for
    // reprogramming.
    const QString flash = result.FlashTouched
                              ? QStringLiteral("The flash may be erased or half written: program it again before the "
                                               "controller is restarted.")
                              : QStringLiteral("The flash was not changed.");
    QString detail = result.Failure.isEmpty() ? QString() : result.Failure + QLatin1Char(' ');
    detail += flash + QStringLiteral(" Result code %1.").arg(result.Code);
    // Only the detail is escaped here: the heading parts are escaped where they are built.
    return head + QStringLiteral("<P align=\"center\">%1</P>").arg(detail.toHtmlEscaped());
}
