#include "app/ports/LineWatch.h"

#include "device/serial/SerialPort.h"

bool LineHungUp(HANDLE port)
{
    // No handle is no line to talk on.
    return !port || PortHungUp(port);
}
