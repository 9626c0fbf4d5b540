#pragma once
// The timing programs' controller: the simulated controller with its command set, and a
// controller object on its command port (and on its stream port when asked), as the port panel
// would leave them. The ports are closed and the simulator stopped when the link goes.
#include <cstdio>
#include <memory>

#include "device/protocol/CKr7700Device.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimDeviceWiring.h"

template <class Device>
class BenchLinkOf {
public:
    explicit BenchLinkOf(SimOptions options = {}) : sim(options) {}
    ~BenchLinkOf()
    {
        device.CloseAllPorts();
        sim.stop();
    }
    BenchLinkOf(const BenchLinkOf&) = delete;
    BenchLinkOf& operator=(const BenchLinkOf&) = delete;

    // Starts the simulator and hands its ports, opened at `baud`, to the controller object. False,
    // with the cause on stderr, when the simulator does not start or a port does not open.
    bool Start(int baud = 19200, bool stream = false)
    {
        commands = InstallCommandSet(sim);
        if (!sim.start()) {
            std::fprintf(stderr, "simulator: %s\n", sim.errorText().c_str());
            return false;
        }
        port = WireSimCommandPort(sim, device, baud);
        if (!port) {
            std::fprintf(stderr, "cannot open %s\n", sim.commandPortPath().c_str());
            return false;
        }
        if (stream && !WireSimStreamPort(sim, device, baud)) {
            std::fprintf(stderr, "cannot open %s\n", sim.streamPortPath().c_str());
            return false;
        }
        return true;
    }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    Device device;
    HANDLE port = nullptr;   // the command port, owned by the controller object
};

using BenchLink = BenchLinkOf<CKr7700Device>;
