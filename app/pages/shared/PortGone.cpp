#include "app/pages/shared/PortGone.h"

#include "app/pages/shared/CommandRun.h"
#include "app/ports/LineWatch.h"
#include "device/protocol/CKr7700Device.h"

QString PortGoneText()
{
    return QStringLiteral("the port is gone");
}

bool PortGone(const CKr7700Device& device)
{
    // The last call found the line gone; or it is gone since, while nothing was sent (a wait's
    // probe between two tries). No registered port is no line at all, not a line that went away.
    if (device.GetErrorFlags() & kErrPortGone)
        return true;
    const HANDLE port = device.Ports[0].Handle;
    return port != nullptr && LineHungUp(port);
}

QString LineFailureText(const CKr7700Device& device)
{
    // A busy object sent nothing; otherwise a gone line is the reason, whatever the call saw.
    return !device.WasBusy() && PortGone(device) ? PortGoneText() : CommandFailureText(device);
}
