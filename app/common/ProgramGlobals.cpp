#include "app/common/ProgramGlobals.h"

#include <QStandardPaths>
#include <QWidget>

QString CompanyFolder = QString::fromUtf8(kDefaultCompanyFolder);
QString UpdateBaseUrl;
QLocale StartupFormatSettings = QLocale::c();
QString InstallLogPath;
QString DataFolder;
QString MacroFolder;
QDateTime ZMeterStartTime;
double TemperatureOffset = 0.0;
TManualResetEvent TelemetryReadyEvent;
int ChartXPoint = 200;

namespace {
QPointer<QWidget>& MainForm()
{
    static QPointer<QWidget> form;
    return form;
}
} // namespace

QString LocalAppData()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QWidget* ApplicationMainForm()
{
    return MainForm().data();
}

void SetApplicationMainForm(QWidget* form)
{
    MainForm() = form;
}

void ResetProgramGlobals()
{
    CompanyFolder = QString::fromUtf8(kDefaultCompanyFolder);
    UpdateBaseUrl.clear();
    InstallLogPath.clear();
    DataFolder.clear();
    MacroFolder.clear();
    ZMeterStartTime = QDateTime();
    TemperatureOffset = 0.0;
    TelemetryReadyEvent.Reset();
    ChartXPoint = 200;
    MainForm() = nullptr;
}
