#pragma once
// The real main window, offscreen, connected to the simulated controller: the fixture of the
// page tests that press the pages' own buttons.
#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <memory>

#define KR_PAGES_NO_QSTRING_PRINT
#include "PagesTestSupport.h"
#include "app/pages/PortPanel.h"
#include "app/uMainYelstro.h"
#include "tests/app/AppFixture.h"
#include "tests/ports/PortsTestSupport.h"

class PagesWindow : public AppFixture {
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
        TPortPanel::SetEnumeratorFactory([this] {
            auto e = std::make_unique<FakeEnumerator>();
            e->ports = {Scanned(cmdName, "RS232", "{sim}", "", false, 1)};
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
    // Creates the window and connects to the controller.
    TfrmMainYelstro& Connect()
    {
        window = std::make_unique<TfrmMainYelstro>();
        window->show();
        TPortPanel& panel = *window->PortPanel();
        const int row = panel.PortList()->FindPort(cmdName);
        const QRect rect = panel.Grid()->visualRect(panel.PortList()->index(row, TSerialPortList::colSelected1));
        QTest::mouseClick(panel.Grid()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseClick(panel.OpenButton(), Qt::LeftButton);
        EXPECT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
        prompts.Forget();
        sim.clearLog();
        return *window;
    }
    QAction* Act(const char* name) { return window->Action(QString::fromLatin1(name)); }
    template <typename T>
    T* Page(const char* name) { return qobject_cast<T*>(window->Page(QString::fromLatin1(name))); }
    QWidget* Shown() { return window->Pages()->currentWidget(); }
    void Celsius() { window->findChild<QAction*>(QStringLiteral("miCelsius"))->trigger(); }
    void Kelvin() { window->findChild<QAction*>(QStringLiteral("miKelvin"))->trigger(); }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    QString cmdName;
    std::unique_ptr<TfrmMainYelstro> window;
};
