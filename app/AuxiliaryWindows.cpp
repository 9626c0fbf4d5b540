#include "app/AuxiliaryWindows.h"

#include "app/uMainYelstro.h"
#include "app/WindowPlacement.h"
#include "windows/thermistor/Thermistortable.h"
#include "windows/about/About.h"
#include "windows/limit/uLimit.h"
#include "windows/progress/uProgress.h"

void CreateAuxiliaryWindows(TfrmMainYelstro& mainWindow)
{
    // In this order, each owned by the main window and handed to it where it needs one:
    //   the About box            -> mainWindow.SetAboutBox(...)
    //   the voltage limit window -> "3.1. Voltage TEC Limit" reads both limits and shows it
    //   the download progress    -> mainWindow.SetDownloadProgress(...)
    //   the thermistor range table
    auto* about = new TAboutBox(mainWindow, TVersionInfo::Own(), &mainWindow);
    mainWindow.SetAboutBox(about);

    auto* frmLimit = new TfrmLimit(mainWindow, &mainWindow);
    mainWindow.SetVoltageLimitWindow(frmLimit);

    auto* progress = new TfrmProgressBox(&mainWindow);
    mainWindow.SetDownloadProgress(progress);
    about->SetProgressBox(progress);

    auto* thermistorTable = new TfrmThermistorTable(&mainWindow);
    IniFile* settings = &mainWindow.Settings();
    thermistorTable->RestorePlacement = [settings](QWidget& window) {
        return ::RestorePlacement(window, *settings, QStringLiteral("FormThermistorTable"));
    };
    thermistorTable->SavePlacement = [settings](const QWidget& window) {
        ::SavePlacement(window, *settings, QStringLiteral("FormThermistorTable"));
    };
}
