/*
 * Defines the shared globals with their start values. ResetProgramGlobals assigns most of the same
 * values again, so the two lists change together. The main form is held in a function-local
 * QPointer, which turns null when the form is deleted.
 */
#include "app/common/ProgramGlobals.h"

#include <QStandardPaths>
#include <QWidget>
#include <cmath>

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
bool MacroConditionChart = false;
bool MacroCondition = false;
float MacroConditionValue = 0.0f;
TManualResetEvent MacroConditionEvent;

namespace {
QPointer<QWidget>& MainForm()
{
    static QPointer<QWidget> form;
    return form;
}
} // namespace

void OfferMacroSample(int chart, double value)
{
    // A threshold of exactly 0 means no condition is set, so the event never fires then.
    if (MacroConditionValue == 0.0f || !std::isfinite(value))
        return;
    // Any chart number other than 0 counts as the second chart: with MacroConditionChart true, a
    // sample from chart 1 is tested and one from chart 0 returns.
    if ((chart != 0) != MacroConditionChart)
        return;
    // Example: with MacroCondition true and threshold 20, a value of 25.0 sets the event; 20.0
    // does not, since both tests are strict.
    const bool met = MacroCondition ? value > MacroConditionValue : value < MacroConditionValue;
    if (met)
        MacroConditionEvent.Set();
}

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
    MacroConditionChart = false;
    MacroCondition = false;
    MacroConditionValue = 0.0f;
    MacroConditionEvent.Reset();
    MainForm() = nullptr;
}
