#pragma once
// How the auxiliary windows and the main window reach each other without knowing each other's
// classes: the main window offers TMainLink; a window that keeps settings in the program's
// settings file offers TSettingsParticipant; the download progress box offers TDownloadProgressLink;
// a window the main window frees when it says it closed offers TClosingWindowLink; a window whose
// background work must end with the main window offers TBackgroundWorkLink.
#include <QString>
#include <QtGlobal>

class IniFile;
class QWidget;
class TKR7700Adv;

class TMainLink {
public:
    virtual ~TMainLink() = default;
    virtual TKR7700Adv* Device() = 0;
    virtual IniFile& Settings() = 0;
    virtual QWidget* MainWindow() = 0;
    virtual void UpdateUnitLabels() = 0;
    virtual QString NormalizeDecimalSeparator(const QString& text) const = 0;
};

class TSettingsParticipant {
public:
    virtual ~TSettingsParticipant() = default;
    // Writes the window's keys into the program's settings (not yet to disk).
    virtual void SaveSettings(IniFile& settings) = 0;
};

// A window that tells the main window by a posted message that it closed. The message carries
// the ticket of that close; it may be handled late, after the window was shown again or another
// one took its place, and then it ends nothing.
class TClosingWindowLink {
public:
    virtual ~TClosingWindowLink() = default;
    // True while the window is still closed by the close that issued `ticket`.
    virtual bool ClosedBy(qintptr ticket) const = 0;
};

// The voltage-limit window as the limits page reaches it: the page reads both channels' TEC
// voltage limits and hands them over; a channel whose read failed has ok false and shows no value.
class TVoltageLimitLink {
public:
    virtual ~TVoltageLimitLink() = default;
    // Sets both edits and shows the window modally.
    virtual void ShowVoltageLimits(bool ok1, double volts1, bool ok2, double volts2) = 0;
    // Why each channel that is handed over as not read was not read ("" for one that was);
    // given before ShowVoltageLimits, which shows them beside the empty edits.
    virtual void SetNotReadCauses(const QString& cause1, const QString& cause2)
    {
        (void)cause1;
        (void)cause2;
    }
};

// A window with background work of its own (the installer download): the main window ends it
// when it closes. The work is cancelled and joined, and nothing of it is shown or started
// afterwards.
class TBackgroundWorkLink {
public:
    virtual ~TBackgroundWorkLink() = default;
    virtual void StopWork() = 0;
};

class TDownloadProgressLink {
public:
    virtual ~TDownloadProgressLink() = default;
    virtual void SetProgressMaximum(qint64 maximum) = 0;
    virtual void SetProgressPosition(qint64 position) = 0;
    // Asks the box to close; it may refuse while its download still runs.
    virtual void RequestClose() = 0;
    // The installer that was just downloaded ("" when none).
    virtual QString DownloadedFile() const = 0;
};
