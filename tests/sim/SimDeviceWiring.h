#pragma once
// The simulated controller's ports handed to a controller object the way the port panel hands a
// real line over: opened, the command port as the command interface. Tests and benchmarks that
// drive the protocol object without the window share it.
#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimController.h"

// Opens the command port at `baud` and registers it in the object's first slot, which records
// `slotBaud` as its speed (the opened speed when left out). nullptr, and nothing registered, when
// the port does not open.
inline HANDLE WireSimCommandPort(const SimController& sim, CKr7700Device& device, int baud = 19200, int slotBaud = -1)
{
    HANDLE h = OpenCOM(sim.commandPortPath().c_str(), baud, nullptr, nullptr);
    if (!h)
        return nullptr;
    TPortSlot slot;
    InitPortSlot(slot);
    slot.Handle = h;
    slot.Baud = slotBaud < 0 ? baud : slotBaud;
    slot.Open = 1;
    slot.CommandInterface = 1;
    device.RegisterPorts(&slot, nullptr);
    return h;
}

// Opens the telemetry stream port at `baud` and registers it in the object's second slot.
inline HANDLE WireSimStreamPort(const SimController& sim, CKr7700Device& device, int baud = 19200)
{
    HANDLE h = OpenCOM(sim.streamPortPath().c_str(), baud, nullptr, nullptr);
    if (!h)
        return nullptr;
    TPortSlot slot;
    InitPortSlot(slot);
    slot.Handle = h;
    slot.Baud = baud;
    slot.Open = 1;
    device.RegisterPorts(nullptr, &slot);
    return h;
}
