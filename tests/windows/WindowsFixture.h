#pragma once
// The real main window, offscreen, connected to the simulated controller through its own port
// panel: the way a person opens the monitor and the voltage-limit window.
#include <QAction>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <memory>

#include "app/common/TKR7700Adv.h"
#include "app/pages/port/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

class WindowsFixture : public ConnectedWindowFixture {
protected:
    // Request payloads (after the extended address) the controller received for one command.
    std::vector<std::vector<uint8_t>> Sent(uint8_t command) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimFrameRecord& f : sim.frames())
            if (f.command == command && f.crcOk)
                out.emplace_back(f.data.size() >= 2 ? f.data.begin() + 2 : f.data.end(), f.data.end());
        return out;
    }
    static float FloatAt(const std::vector<uint8_t>& p, size_t at)
    {
        uint32_t bits = uint32_t(p.at(at)) << 24 | uint32_t(p.at(at + 1)) << 16 | uint32_t(p.at(at + 2)) << 8 | p.at(at + 3);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
};
