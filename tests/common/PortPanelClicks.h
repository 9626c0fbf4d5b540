#pragma once
// Connecting the real main window the way a person does: a click on the command port's cell in
// the port panel's grid (and on the stream port's), then Open. Shared by the window tests, the
// picture tools and the window benchmarks.
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "app/pages/port/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"

// A click on a port's cell; false when the port is not listed.
inline bool ClickPortCell(TPortPanel& panel, const QString& port, int column)
{
    QTableView* grid = panel.Grid();
    const QRect rect = grid->visualRect(panel.PortList()->index(panel.PortList()->FindPort(port), column));
    if (!rect.isValid())
        return false;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    return true;
}

// Marks `command` as the command port (and `stream`, unless empty, as the stream port) and
// presses Open. False, with Open not pressed, when a port is not listed.
inline bool OpenPortsInPanel(TPortPanel& panel, const QString& command, const QString& stream = {})
{
    if (!ClickPortCell(panel, command, TSerialPortList::colSelected1))
        return false;
    if (!stream.isEmpty() && !ClickPortCell(panel, stream, TSerialPortList::colSelected2))
        return false;
    QTest::mouseClick(panel.OpenButton(), Qt::LeftButton);
    return true;
}

// For the picture tools: opens the simulator's ports in the shown window, waits until it has
// taken the connection in, and says on stderr, under the tool's name, when it did not connect.
inline bool ConnectForPictures(TfrmMainYelstro& main, const QString& command, const QString& stream, const char* tool)
{
    if (!OpenPortsInPanel(*main.PortPanel(), command, stream)) {
        std::fprintf(stderr, "%s: the simulator's ports are not listed (KR7700_EXTRA_PORTS?)\n", tool);
        return false;
    }
    if (!QTest::qWaitFor([&] { return main.CurrentPort().IsOpenedCommandInterface(); }, 10000)) {
        std::fprintf(stderr, "%s: the port did not open\n", tool);
        return false;
    }
    return true;
}
