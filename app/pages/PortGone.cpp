#include "app/pages/PortGone.h"

#include "app/pages/CommandRun.h"
#include "app/ports/LineWatch.h"
#include "device/protocol/CKr7700Device.h"

QString PortGoneText()
{
    return QStringLiteral("the port is gone");
}

bool PortGone(const CKr7700Device& device)
{
    // No registered port is no line at all, not a line that went away.
    const HANDLE port = device.Ports[0].Handle;
    return port != nullptr && LineHungUp(port);
}

QString LineFailureText(const CKr7700Device& device)
{
    return PortGone(device) ? PortGoneText() : CommandFailureText(device);
}
