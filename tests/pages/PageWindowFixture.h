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
#include "app/pages/PortPanel.h"
#include "app/uMainYelstro.h"
#include "tests/app/AppFixture.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

class PageWindow : public AppFixture {
protected:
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
        TPortPanel::SetEnumeratorFactory([this] {
            auto e = std::make_unique<FakeEnumerator>();
            e->ports = {Scanned(cmdName, "RS232", "{sim}", "", false, 1), Scanned(streamName, "Unknown", "{sim}")};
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
    // The window with the command port open (and the stream port too when asked).
    TfrmMainYelstro& Connect(bool withStream)
    {
        window = std::make_unique<TfrmMainYelstro>();
        window->show();
        Click(cmdName, TSerialPortList::colSelected1);
        if (withStream)
            Click(streamName, TSerialPortList::colSelected2);
        QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
        EXPECT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
        prompts.Forget();
        sim.clearLog();
        return *window;
    }
    TPortPanel& Panel() { return *window->PortPanel(); }
    void Click(const QString& port, int column)
    {
        QTableView* grid = Panel().Grid();
        const int row = Panel().PortList()->FindPort(port);
        const QRect rect = grid->visualRect(Panel().PortList()->index(row, column));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QAction* Act(const char* name) { return window->Action(QString::fromLatin1(name)); }
    // Commands the controller received since the log was last cleared, in order.
    std::vector<SimFrameRecord> Sent(uint8_t command)
    {
        std::vector<SimFrameRecord> out;
        for (const SimFrameRecord& f : sim.frames())
            if (f.command == command)
                out.push_back(f);
        return out;
    }
    // The request data after the extended address.
    static std::vector<uint8_t> Payload(const SimFrameRecord& f)
    {
        return f.data.size() >= 2 ? std::vector<uint8_t>(f.data.begin() + 2, f.data.end()) : f.data;
    }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    QString cmdName, streamName;
    std::unique_ptr<TfrmMainYelstro> window;
};
