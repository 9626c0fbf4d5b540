#include "app/AuxiliaryWindows.h"

#include "app/uMainYelstro.h"

void CreateAuxiliaryWindows(TfrmMainYelstro& mainWindow)
{
    // In this order, each owned by the main window and handed to it where it needs one:
    //   the About box          -> mainWindow.SetAboutBox(...)
    //   the voltage limit window
    //   the download progress  -> mainWindow.SetDownloadProgress(...)
    //   the thermistor range table
    Q_UNUSED(mainWindow);
}
