#include "app/terminal/TerminalSender.h"

#include <QRegularExpression>
#include <mutex>

#include "app/common/ProgramGlobals.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/CommandFormatter.h"
#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

namespace {
QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}
} // namespace

QString PrintableText(const uint8_t* data, int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b >= 0x20 && b < 0x7F)
            text += QLatin1Char(char(b));
        else
            text += QStringLiteral("\\x") + Hex2(b);
    }
    return text;
}

TTerminalPlan PlanTerminalSend(const TTerminalInput& input)
{
    TTerminalPlan plan;
    plan.Symbolic = input.Symbolic;
    const QString& line = input.CommandLine;
    // The echo shows what was typed even when it cannot be sent; for a good request it is
    // exactly the address and the code as two upper-case hexadecimal digits each.
    plan.Echo = input.AddressText.left(2).toUpper() + line.left(2).toUpper() + QStringLiteral("> ") + line.mid(3);
    plan.FailLine = plan.Echo + QLatin1String(kCmdFailed);

    static const QRegularExpression addressForm(QStringLiteral("^([0-9A-Fa-f]{2})-([0-9A-Fa-f]{4})$"));
    const QRegularExpressionMatch address = addressForm.match(input.AddressText);
    if (!address.hasMatch())
        return plan;
    const int frameAddress = address.captured(1).toInt(nullptr, 16);
    if (frameAddress > 0x7F)
        return plan;
    const QString addressText = address.captured(2);

    static const QRegularExpression codeForm(QStringLiteral("^[0-9A-Fa-f]{2}( |$)"));
    if (!codeForm.match(line).hasMatch())
        return plan;
    const int code = line.left(2).toInt(nullptr, 16);
    if (code >= 0x80)
        return plan;

    plan.Address = uint8_t(frameAddress);
    plan.Code = uint8_t(code);
    plan.Decode = code == 0x46 && addressText == QLatin1String("0300");
    const QString dataText = addressText + line.mid(2);
    if (input.Symbolic) {
        // The text goes out byte for byte: only what a frame can carry, and only plain ASCII
        // so the controller reads what the user sees.
        const QByteArray bytes = dataText.toLatin1();
        if (dataText.size() > int(kMaxRequestBytes) || QString::fromLatin1(bytes) != dataText)
            return plan;
        for (char c : bytes)
            if (uchar(c) < 0x20 || uchar(c) > 0x7E)
                return plan;
        plan.Data = bytes;
    } else {
        // Without its request format a command would go out as a frame without its data.
        if (CommandFormatTable[plan.Code].Out[0] == '\0') {
            plan.FailLine = plan.Echo + QStringLiteral(" --- command 0x%1 has no request format in \"%2\"; nothing was sent")
                                            .arg(Hex2(plan.Code), QLatin1String(kCommandFileName));
            return plan;
        }
        const QByteArray text = dataText.toUtf8();
        if (text.size() >= int(kFormatterBufferSize))
            return plan;
        uint8_t data[kFormatterBufferSize] = {};
        uint8_t length = 0;
        if (!ParseRequest(plan.Code, text.constData(), &length, data))
            return plan;
        plan.Data = QByteArray(reinterpret_cast<const char*>(data), length);
    }
    plan.Ok = true;
    plan.FailLine.clear();
    return plan;
}

QString RunTerminalExchange(const TTerminalPlan& plan, HANDLE handle, CKr7700Device& device,
                            const COMMTIMEOUTS& timeouts, const std::atomic<bool>* cancel,
                            const std::function<void(const QString&)>& line, uint32_t perByteMs)
{
    std::unique_lock<std::recursive_mutex> lock(device.Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        line(plan.Echo + QLatin1String(kBusy));
        return QString::fromLatin1(kBusyText);
    }
    // The stream port belongs to the telemetry reader while the controller streams.
    if (device.Streaming && handle == device.Ports[1].Handle && handle != nullptr) {
        line(plan.Echo + QLatin1String(kStreamPortRefused));
        return QStringLiteral("telemetry streams on this port");
    }
    PurgeCOM(handle);
    // A line that hung up fails every later frame the same way: whoever sends more must know.
    const auto gone = [] { return PortGoneError(comm::GetLastError()) ? QString::fromLatin1(kPortGoneText) : QString(); };
    // A frame on the command port tells the connection banner what became of it, as every
    // request of the program there does.
    const bool commandPort = handle != nullptr && handle == device.Ports[0].Handle;
    const auto note = [&](TExchangeOutcome outcome) {
        if (commandPort)
            device.NoteExchange(plan.Code, outcome);
    };
    if (!TxFrame(handle, plan.Address, plan.Code, uint8_t(plan.Data.size()), plan.Data.constData())) {
        line(plan.Echo + QLatin1String(kTxFailed));
        const QString why = gone();
        note(why.isEmpty() ? TExchangeOutcome::NoReply : TExchangeOutcome::PortGone);
        return why;
    }
    line(plan.Echo);
    // The device layer's bounded frame read, under the caller's copy of the time-out record.
    struct {
        uint8_t Address = 0, Command = 0, Length = 0;
        uint8_t Data[256] = {};
    } reply;
    const bool got =
        RxFrameTimed(handle, &timeouts, perByteMs, &reply.Address, &reply.Command, &reply.Length, reply.Data);
    const QString why = gone();
    if (got)
        note(TExchangeOutcome::Answered);
    else
        // A read that ran out of time may have ended just as the line went away.
        note(why.isEmpty() && !PortHungUp(handle) ? TExchangeOutcome::NoReply : TExchangeOutcome::PortGone);
    if (!got || (cancel && cancel->load())) {
        line(QLatin1String(kRxFailed));
        return why;
    }
    QString text;
    if (plan.Symbolic) {
        text = PrintableText(reply.Data, reply.Length);
    } else {
        char buffer[kFormatterBufferSize] = {};
        if (!FormatReply(reply.Command, reply.Length, reply.Data, buffer, plan.Decode ? 1 : 0)) {
            line(QLatin1String(kCmdFailed));
            return QString();
        }
        const QByteArray raw(buffer);
        text = PrintableText(reinterpret_cast<const uint8_t*>(raw.constData()), int(raw.size()));
    }
    line(Hex2(reply.Address) + Hex2(reply.Command) + QStringLiteral("< ") + text);
    return QString();
}

TTerminalSender::TTerminalSender(DeviceSource device, QObject* parent) : QObject(parent), device_(std::move(device))
{
}

TTerminalSender::~TTerminalSender()
{
    // No signal from here: whoever listened may be going away as well.
    StopWorker();
}

void TTerminalSender::StopWorker()
{
    generation_.Drop();
    cancel_ = true;
    Join();
}

void TTerminalSender::Cancel()
{
    StopWorker();
    if (running_) {
        running_ = false;
        emit RunningChanged(false);
    }
}

void TTerminalSender::Join()
{
    if (worker_.joinable())
        worker_.join();
}

bool TTerminalSender::Send(const TTerminalInput& input)
{
    if (input.Handle == nullptr || running_)
        return false;
    CKr7700Device* device = device_ ? device_() : nullptr;
    if (!device)
        return false;
    const TTerminalPlan plan = PlanTerminalSend(input);
    if (!plan.Ok) {
        emit Line(plan.FailLine);
        emit Finished();
        return false;
    }
    Join();   // a finished worker that has not been joined yet
    cancel_ = false;
    running_ = true;
    emit RunningChanged(true);
    // The GUI thread's own record, copied here: the worker never touches the global one.
    const COMMTIMEOUTS timeouts = CurrentTimeouts;
    const HANDLE handle = input.Handle;
    const uint32_t perByteMs = replyByteMs_;
    const TWorkGeneration::Ticket ticket = generation_.Begin();
    worker_ = std::thread([this, plan, handle, device, timeouts, perByteMs, ticket] {
        const QString notSent = RunTerminalExchange(
            plan, handle, *device, timeouts, &cancel_,
            [this, ticket](const QString& text) {
                QMetaObject::invokeMethod(this, [this, text, ticket] {
                    if (generation_.Current(ticket))
                        emit Line(text);
                }, Qt::QueuedConnection);
            },
            perByteMs);
        QMetaObject::invokeMethod(
            this,
            [this, notSent, ticket] {
                if (!generation_.Current(ticket))
                    return;
                Join();
                running_ = false;
                emit RunningChanged(false);
                if (!notSent.isEmpty())
                    emit NotSent(notSent);
                emit Finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}
