#pragma once
// The real main window, offscreen, connected to the simulated controller (command port and
// telemetry stream), for the page tests.
#include <QAction>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/common/Clock.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/PortPanel.h"
#include "app/uMainYelstro.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

class PageWindow : public ConnectedWindowFixture {
protected:
    void Click(const QString& port, int column) { ClickCell(port, column); }
    // Commands the controller received since the log was last cleared, in order.
    std::vector<SimFrameRecord> Sent(uint8_t command)
    {
        std::vector<SimFrameRecord> out;
        for (const SimFrameRecord& f : sim.frames())
            if (f.command == command)
                out.push_back(f);
        return out;
    }
    // The same once the simulator has read everything written so far (the window idle on the line).
    std::vector<SimFrameRecord> SentSoFar(uint8_t command)
    {
        std::vector<SimFrameRecord> out;
        for (const SimFrameRecord& f : FramesSoFar())
            if (f.command == command)
                out.push_back(f);
        return out;
    }
    // The request data after the extended address.
    static std::vector<uint8_t> Payload(const SimFrameRecord& f)
    {
        return f.data.size() >= 2 ? std::vector<uint8_t>(f.data.begin() + 2, f.data.end()) : f.data;
    }
};
