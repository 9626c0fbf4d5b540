/*
 * Names in a few words why the last command on the controller object failed: a hung-up open port
 * first, else the cause the device information gives.
 */
#include "app/ports/CommandCause.h"

#include "app/ports/DeviceInfo.h"
#include "app/ports/LineWatch.h"
#include "device/protocol/CKr7700Device.h"

bool PortGone(const CKr7700Device& device, bool withStream)
{
    for (int slot = 0; slot < (withStream ? 2 : 1); ++slot) {
        const TPortSlot& port = device.Ports[slot];
        if (port.Open && port.Handle && LineHungUp(port.Handle))
            return true;
    }
    return false;
}

QString CommandCause(const CKr7700Device& device)
{
    // A busy object sent nothing, so the gone port is named only when the object was not busy.
    if (!device.WasBusy() && ((device.GetErrorFlags() & kErrPortGone) || PortGone(device)))
        return QStringLiteral("the port is gone");
    return LinkFailureCause(device);
}
