/*
 * Puts the cause of the device's last failed command into words, checking busy first, then the
 * transport flags, then the low status byte, then a fallback.
 */
#include "app/pages/CommandFailure.h"

#include <string>

#include "device/protocol/CKr7700Device.h"

namespace {
// Transport bit for a reply whose length or echo does not fit the request.
constexpr uint32_t kErrBadReply = 0x20000;
}

QString CommandFailureText(CKr7700Device& device)
{
    // Busy is tested before the flags: nothing was sent, so the flags say nothing about this
    // command.
    if (device.WasBusy())
        return QStringLiteral("the connection is busy with another exchange; nothing was sent");
    const uint32_t flags = device.GetErrorFlags();
    if (flags & kErrNoReply)
        return QStringLiteral("no reply from the controller");
    if (flags & kErrWrongReplyCommand)
        return QStringLiteral("the controller answered another command");
    if (flags & kErrBadReply)
        return QStringLiteral("the controller's reply was incomplete");
    // Only the low byte of the status word carries the bits that StatusText describes.
    const uint8_t statusLow = uint8_t(device.GetStatusWord() & 0xFF);
    if (statusLow != 0) {
        std::string text;
        const int before = device.NonFatalStatusCount;
        device.StatusText(text, statusLow);
        device.NonFatalStatusCount = before;   // only described here, not counted again
        QString lines = QString::fromStdString(text).trimmed();
        // StatusText separates its lines with "\n\r"; the page messages want plain "\n".
        lines.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
        return lines;
    }
    // No flag and no status bit set, yet the call failed.
    return QStringLiteral("the reply could not be used");
}
