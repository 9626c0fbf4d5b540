#pragma once
// Values the whole program shares for the whole run: the folders it works in, the regional
// formats it started with, the temperature unit every window shows.
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QString>

#include "platform/event/ManualResetEvent.h"

class QWidget;

inline constexpr char kProgramTitle[] = "KR7700 Yelstro";
inline constexpr char kDefaultCompanyFolder[] = "Ekvarn Engineering";
inline constexpr char kProgramFolderName[] = "KR7700 Yelstro";
inline constexpr char kSettingsFileName[] = "KR7700 Yelstro.ini";
inline constexpr char kCommandFileName[] = "CmdFormat.ini";
inline constexpr char kHelpFileName[] = "help.chm";
inline constexpr double kCelsiusOffset = -273.15;

// Company folder of this run's data folder: "Ekvarn Engineering" unless the installation record
// names another one.
extern QString CompanyFolder;
// Scheme and host of the update server, without a trailing "/"; a setting, empty until read.
extern QString UpdateBaseUrl;
// The copy of the user's regional formats taken once at start; later locale changes don't reach it.
extern QLocale StartupFormatSettings;
// Path of "install.log"; its folder is the update folder. Empty when there is no data location.
extern QString InstallLogPath;
// The program's data folder, ending with "/"; empty when there is no data location.
extern QString DataFolder;
// Folder of the command scripts.
extern QString MacroFolder;
extern QDateTime ZMeterStartTime;
// 0 while temperatures are shown in kelvin, -273.15 while in degrees Celsius.
extern double TemperatureOffset;
// Set by every new telemetry sample; the Device Monitor waits on it.
extern TManualResetEvent TelemetryReadyEvent;
// Points a Device Monitor chart keeps ("Chart.x_point").
extern int ChartXPoint;

// Script wait condition, set by the script player from the row it runs and tested by the Device
// Monitor on every sample it plots. Chart false: the monitor's first chart, true: its second.
// Condition false: met below the value, true: met above it (both strict). A value of 0 sets no
// condition. The event is set only by OfferMacroSample and reset only by the player.
extern bool MacroConditionChart;
extern bool MacroCondition;
extern float MacroConditionValue;
extern TManualResetEvent MacroConditionEvent;
// The monitor calls this with each value it adds to chart 0 or 1 (in that chart's unit); it sets
// MacroConditionEvent when the script's condition holds for that chart. Values that are not
// finite never meet a condition.
void OfferMacroSample(int chart, double value);

// The current user's local data folder ("" when it can't be determined).
QString LocalAppData();

// The application's main form: the first main window created. Reports and dialogs use it.
QWidget* ApplicationMainForm();
void SetApplicationMainForm(QWidget* form);

// Start values again (for tests that start the program several times in one process).
void ResetProgramGlobals();
