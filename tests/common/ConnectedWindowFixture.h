#pragma once
// The real main window, offscreen, connected to the simulated controller through its own port
// panel, the way a person connects: the port list offers the simulator's command port (and its
// telemetry stream port), the test clicks the grid's cells and presses Open.
#include <QAction>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>

#include "app/common/Clock.h"
#include "app/pages/port/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/serial/SerialPort.h"
#include "tests/app/AppFixture.h"
#include "tests/common/PortPanelClicks.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimLineMarker.h"

class ConnectedWindowFixture : public AppFixture {
protected:
    // False: the port list shows the command port alone.
    virtual bool ListsStreamPort() const { return true; }

    void SetUp() override
    {
        AppFixture::SetUp();
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ekvarn-Engineering"),
                  QStringLiteral("KR7700-Config"))
            .clear();
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        cmdName = QString::fromStdString(sim.commandPortName());
        streamName = QString::fromStdString(sim.streamPortName());
        const bool withStream = ListsStreamPort();
        TPortPanel::SetEnumeratorFactory([this, withStream] {
            auto e = std::make_unique<FakeEnumerator>();
            e->ports = {Scanned(cmdName, "RS232", "{sim}", "", false, 1)};
            if (withStream)
                e->ports.push_back(Scanned(streamName, "Unknown", "{sim}"));
            return e;
        });
    }
    void TearDown() override
    {
        if (window)
            window->close();
        window.reset();
        TPortPanel::SetEnumeratorFactory(nullptr);
        sim.stop();
        Clock::Install(nullptr);
        AppFixture::TearDown();
    }
    // The window, shown, with every port still closed.
    TfrmMainYelstro& Create()
    {
        window = std::make_unique<TfrmMainYelstro>();
        window->show();
        return *window;
    }
    // Marks the command port (and the stream port too when asked) and presses Open.
    void PressOpen(bool withStream)
    {
        ASSERT_TRUE(OpenPortsInPanel(Panel(), cmdName, withStream ? streamName : QString()));
    }
    // The window with the command port open (and the stream port too when asked).
    TfrmMainYelstro& Connect(bool withStream)
    {
        Create();
        PressOpen(withStream);
        EXPECT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
        prompts.Forget();
        sim.clearLog();
        return *window;
    }
    // The frames the simulator got on the command line so far, once it has read a marker written
    // behind them (through the window's open command port, else a hold of the test's own): a
    // "nothing (more) was sent" is checked on this, never right after the action. The window
    // must be idle on the line meanwhile.
    std::vector<SimFrameRecord> FramesSoFar()
    {
        const bool open = window && window->CurrentPort().IsOpenedCommandInterface();
        HANDLE own = open ? nullptr : OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        const SimLineSoFar line = SimReadSoFar(sim, open ? window->CurrentPort().Handle : own);
        if (own)
            CloseCOM(own);
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return line.frames;
    }
    TPortPanel& Panel() { return *window->PortPanel(); }
    void ClickCell(const QString& port, int column) { ASSERT_TRUE(ClickPortCell(Panel(), port, column)); }
    QAction* Act(const char* name) { return window->Action(QString::fromLatin1(name)); }
    // The command descriptions shipped with the program: the test programs have none beside them.
    static bool LoadShippedCommandFormats(TCommands& table)
    {
        return LoadCommandFormats(std::string(qgetenv("KR7700_SOURCE_DIR").constData()) + "/resources/CmdFormat.ini",
                                  table);
    }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    QString cmdName, streamName;
    std::unique_ptr<TfrmMainYelstro> window;
};
