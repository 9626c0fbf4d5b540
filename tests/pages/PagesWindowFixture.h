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
#include "app/pages/port/PortPanel.h"
#include "app/uMainYelstro.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/ports/PortsTestSupport.h"

class PagesWindow : public ConnectedWindowFixture {
protected:
    bool ListsStreamPort() const override { return false; }
    // Creates the window and connects to the controller.
    TfrmMainYelstro& Connect() { return ConnectedWindowFixture::Connect(false); }
    template <typename T>
    T* Page(const char* name) { return qobject_cast<T*>(window->Page(QString::fromLatin1(name))); }
    QWidget* Shown() { return window->Pages()->currentWidget(); }
    void Celsius() { window->findChild<QAction*>(QStringLiteral("miCelsius"))->trigger(); }
    void Kelvin() { window->findChild<QAction*>(QStringLiteral("miKelvin"))->trigger(); }
};
