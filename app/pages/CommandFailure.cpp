#include "app/pages/CommandFailure.h"

#include <string>

#include "device/protocol/CKr7700Device.h"

QString CommandFailureText(CKr7700Device& device)
{
    if (device.WasBusy())
        return QStringLiteral("the connection is busy with another exchange; nothing was sent");
    const uint32_t flags = device.GetErrorFlags();
    if (flags & kErrNoReply)
        return QStringLiteral("no reply from the controller");
    if (flags & kErrWrongReplyCommand)
        return QStringLiteral("the controller answered another command");
    // A refusal comes back as the status word alone, which is also too short for a reader: the
    // status says why, so it goes first.
    const uint8_t statusLow = uint8_t(device.GetStatusWord() & 0xFF);
    if ((flags & kErrBadReply) && statusLow == 0)
        return QStringLiteral("the controller's reply was incomplete");
    if (statusLow != 0) {
        std::string text;
        const int before = device.NonFatalStatusCount;
        device.StatusText(text, statusLow);
        device.NonFatalStatusCount = before;   // only described here, not counted again
        QString lines = QString::fromStdString(text).trimmed();
        lines.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
        return lines;
    }
    return QStringLiteral("the reply could not be used");
}
