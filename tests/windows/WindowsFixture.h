#pragma once
// The real main window, offscreen, connected to the simulated controller through its own port
// panel: the way a person opens the monitor and the voltage-limit window.
#include <QAction>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <memory>

#include "app/common/TKR7700Adv.h"
#include "app/pages/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "tests/app/AppFixture.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

class WindowsFixture : public AppFixture {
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
        window.reset();
        TPortPanel::SetEnumeratorFactory(nullptr);
        sim.stop();
        AppFixture::TearDown();
    }
    // Opens the command port, and the stream port too when asked.
    TfrmMainYelstro& Connect(bool withStream)
    {
        window = std::make_unique<TfrmMainYelstro>();
        window->show();
        ClickCell(cmdName, TSerialPortList::colSelected1);
        if (withStream)
            ClickCell(streamName, TSerialPortList::colSelected2);
        QTest::mouseClick(window->PortPanel()->OpenButton(), Qt::LeftButton);
        EXPECT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
        prompts.Forget();
        sim.clearLog();
        return *window;
    }
    void ClickCell(const QString& port, int column)
    {
        TPortPanel& panel = *window->PortPanel();
        QTableView* grid = panel.Grid();
        const QRect rect = grid->visualRect(panel.PortList()->index(panel.PortList()->FindPort(port), column));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QAction* Act(const char* name) { return window->Action(QString::fromLatin1(name)); }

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

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    QString cmdName, streamName;
    std::unique_ptr<TfrmMainYelstro> window;
};
