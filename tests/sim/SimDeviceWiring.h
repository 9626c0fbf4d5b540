#pragma once
// The simulated controller's ports handed to a controller object the way the port panel hands a
// real line over: opened, the command port as the command interface. Tests and benchmarks that
// drive the protocol object without the window share it.
#include <string>

#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimController.h"

namespace simwiring {
// Opens `path` at `baud` and registers it in the object's command slot or its stream slot.
inline HANDLE WirePort(const std::string& path, CKr7700Device& device, int baud, int slotBaud, bool command)
{
    HANDLE h = OpenCOM(path.c_str(), baud, nullptr, nullptr);
    if (!h)
        return nullptr;
    TPortSlot slot;
    InitPortSlot(slot);
    slot.Handle = h;
    slot.Baud = slotBaud;
    slot.Open = 1;
    slot.CommandInterface = command ? 1 : 0;
    device.RegisterPorts(command ? &slot : nullptr, command ? nullptr : &slot);
    return h;
}
} // namespace simwiring

// Opens the command port at `baud` and registers it in the object's first slot, which records
// `slotBaud` as its speed (the opened speed when left out). nullptr, and nothing registered, when
// the port does not open.
inline HANDLE WireSimCommandPort(const SimController& sim, CKr7700Device& device, int baud = 19200, int slotBaud = -1)
{
    return simwiring::WirePort(sim.commandPortPath(), device, baud, slotBaud < 0 ? baud : slotBaud, true);
}

// Opens the telemetry stream port at `baud` and registers it in the object's second slot.
inline HANDLE WireSimStreamPort(const SimController& sim, CKr7700Device& device, int baud = 19200)
{
    return simwiring::WirePort(sim.streamPortPath(), device, baud, baud, false);
}
