#include "app/AuxiliaryWindows.h"

#include <QAction>

#include "app/uMainYelstro.h"
#include "windows/limit/uLimit.h"

void CreateAuxiliaryWindows(TfrmMainYelstro& mainWindow)
{
    // In this order, each owned by the main window and handed to it where it needs one:
    //   the About box          -> mainWindow.SetAboutBox(...)
    //   the voltage limit window -> "3.1. Voltage TEC Limit" reads both limits and shows it
    auto* frmLimit = new TfrmLimit(mainWindow, &mainWindow);
    QObject::connect(mainWindow.Action(QStringLiteral("actReadDACMaxValues")), &QAction::triggered, frmLimit,
                     &TfrmLimit::ReadAndShow);
    //   the download progress  -> mainWindow.SetDownloadProgress(...)
    //   the thermistor range table
    Q_UNUSED(mainWindow);
}
