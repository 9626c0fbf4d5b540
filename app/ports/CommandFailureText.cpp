#include "app/ports/CommandFailureText.h"

#include "app/ports/LineWatch.h"
#include "device/protocol/CKr7700Device.h"

QString PortGoneText()
{
    return QString::fromLatin1(kPortGoneText);
}

bool PortGone(const CKr7700Device& device, bool withStream)
{
    // The last call found the line gone; or it is gone since, while nothing was sent (a wait's
    // probe between two tries). No registered port is no line at all, not a line that went away.
    if (device.GetErrorFlags() & kErrPortGone)
        return true;
    for (int slot = 0; slot < (withStream ? 2 : 1); ++slot) {
        const TPortSlot& port = device.Ports[slot];
        if (port.Open && port.Handle && LineHungUp(port.Handle))
            return true;
    }
    return false;
}

QString CommandFailureText(const CKr7700Device& device)
{
    // A busy object sent nothing; otherwise a gone line is the reason, whatever the call saw.
    return !device.WasBusy() && PortGone(device) ? PortGoneText() : QString::fromStdString(device.LastFailureText());
}
