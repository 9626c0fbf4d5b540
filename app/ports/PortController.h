#pragma once
// Opening and closing the marked ports, the rescan, the row change, the "Port Params" and
// "Communication" pages' data and their Apply buttons, the RS-485 address selection and the
// interface switch: the port logic of the main window, without a window. The window (or a
// test) is the host that shows what this decides.
#include <QMap>
#include <QObject>
#include <QString>
#include <QTime>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "app/ports/DeviceInfo.h"
#include "app/ports/InterfaceSwitch.h"
#include "app/ports/PortSettings.h"
#include "app/ports/SerialPortList.h"

class Prompter;
class TKR7700Adv;

// What the window does when the port logic changes something. Every call has a default that
// does nothing, so a test host overrides only what it looks at.
class TPortHost {
public:
    virtual ~TPortHost() = default;
    virtual void ClearPortPage() {}
    // The "Port Params" page and the communication boxes are to show PortPage() / Communication().
    virtual void ShowPortState() {}
    virtual void SetOpenCloseButtons(bool open, bool close) { (void)open, (void)close; }
    virtual void SetMenuButtonEnabled(bool enabled) { (void)enabled; }
    virtual void SetGridEnabled(bool enabled) { (void)enabled; }
    virtual void EnableDeviceActions(bool enabled) { (void)enabled; }
    virtual void UpdateUnitLabels() {}
    // The banner and the communication group are to show Banner() and Communication().
    virtual void ShowConnectionState() {}
    virtual void ShowDisconnected() {}
    // Before ports close: the Device Monitor goes first.
    virtual void CloseMonitor() {}
    // Open starts: pages that cache controller data forget it (the thermistor table).
    virtual void OpeningPorts() {}
    // After the device information was read: the memory views follow the firmware.
    virtual void AfterDeviceInfo() {}
    // After Close: pages reset what belonged to the connection (the program manager's tabs).
    virtual void PortsClosed() {}
    // The terminal's address field changed (EditAddress()).
    virtual void EditAddressChanged(const QString& text) { (void)text; }
    // A wait on the line begins (busy cursor, the status bar says what it waits for) and ends.
    // Calls nest.
    virtual void BeginWait(const QString& text) { (void)text; }
    virtual void EndWait() {}
    // A failure the user is told in passing, with nothing to answer (the status bar).
    virtual void ShowStatusMessage(const QString& text) { (void)text; }
    // The scan speed box is to show this speed (the controller was moved to it).
    virtual void SetScanBaud(int baud) { (void)baud; }
    // The interface switch runs: the speed it is sending at (0 while it checks the result at the
    // target speed); SwitchEnded when it is over. The host's progress box stops it with Cancel.
    virtual void SwitchProgress(int speed, int step, int steps) { (void)speed, (void)step, (void)steps; }
    virtual void SwitchEnded() {}
};

// What the "Port Params" page shows: the text (or item text; "" for no selection) of each box,
// by the DCB / COMMTIMEOUTS field name.
using TPortPageView = QMap<QString, QString>;
TPortPageView PortPageView(const DCB& dcb, const COMMTIMEOUTS& timeouts);
// The items of the page's boxes, by field name (for the lists).
QStringList PortPageItems(const QString& field);
// The system's message for an error code of the comm layer.
QString SystemErrorText(DWORD code);

// The communication page's boxes.
struct TCommunicationView {
    int Address = 1;               // edDevAddress
    QString AdvAddressText = QStringLiteral("0200");
    int Interface = 0;             // 0 RS-232, 1 RS-485
    int BaudIndex = -1;            // 0..4, -1 none
    int WakeMode = 0;              // 0 binary, 1 symbolic
    QString GroupCaption = QStringLiteral("Current settings for connection");
};

// The connection banner.
struct TBannerView {
    enum Tone { Neutral, Good, Warning, Bad };
    QString Label39;
    QString Label40;               // green while connected, red when nothing answers or the line is lost
    bool Connected = false;
    Tone Look = Neutral;
};

// What the communication page's Apply sends.
struct TCommunicationInput {
    int Address = 1;
    QString AdvAddressText;
    int Interface = 0;
    int BaudIndex = 1;
    int WakeMode = 0;
};

class TPortController : public QObject {
    Q_OBJECT
public:
    using DeviceSource = std::function<TKR7700Adv*()>;

    TPortController(TSerialPortList& list, TPortSettingsStore& settings, DeviceSource device, TPortHost& host,
                    QObject* parent = nullptr);
    ~TPortController() override;

    // ---- inputs the window supplies
    std::function<int()> ScanBaud;                 // the scan speed box as a number (19200 when none)
    std::function<QByteArray()> AccessCode;        // the interface access code setting
    std::function<void()> ClearDumps;              // empties the object's memory dumps
    // The status records were read again (after a connection).
    std::function<void(const TDeviceStatusSet&)> StatusChanged;
    // A conversion error the user is not shown goes to the error log through this.
    std::function<void(const std::exception&)> ReportError;
    void SetPrompter(Prompter* prompter) { prompter_ = prompter; }   // nullptr: the program's
    void SetStatusRecords(TDeviceStatusSet* status) { status_ = status ? status : &ownStatus_; }
    // How long Close waits for a busy controller object before it tells the user.
    void SetCloseWait(std::chrono::milliseconds wait) { closeWait_ = wait; }
    void SetProbeTimeout(uint32_t ms) { probeTimeoutMs_ = ms; }
    TInterfaceSwitch& Switch() { return switch_; }

    // ---- the buttons and the row change
    bool Open();                   // btOpenCOMClick: false when no port is marked as command port
    bool Close();                  // btCloseCOMClick: false when a port had to stay open
    // The window is closing: a running interface switch is stopped and joined, and its outcome
    // is dropped (nothing more is shown or asked for it).
    void StopWork();
    void Rescan();                 // btRescanClick
    void RowChanged();             // memSerialAfterScroll
    bool AnyPortOpen() const;
    // Looks at every open port's line: a port that hung up or vanished marks its row lost.
    // True when a row was marked lost now.
    bool CheckLines();
    // After a device action failed on the command port: why, in a few words ("no reply", "the
    // port is gone"); a line that is gone marks the connection lost. Empty when the last call
    // succeeded.
    //
    // The banner follows the last exchange on the command port by itself: a request without a
    // reply turns it to a warning that names the command and the time, the next answered
    // request turns it back, and a hang-up leaves it lost until the port is opened again.
    QString CommandFailed();
    // The row of the command port bound to the controller object, -1 when none.
    int CommandRow() const;

    // ---- the "Port Params" page
    const TPortPageView& PortPage() const { return portPage_; }
    bool PortPageBaudSelected() const { return pageBaudSelected_; }
    bool ApplyTimeouts(const QStringList& fiveTexts);   // btComToApplyClick
    static bool ReadPortState(HANDLE handle);

    // ---- the connection and the communication page
    const TBannerView& Banner() const { return banner_; }
    const TCommunicationView& Communication() const { return communication_; }
    QString EditAddress() const { return editAddress_; }
    void SetEditAddress(const QString& text) { editAddress_ = text; }
    bool CommunicationApply(const TCommunicationInput& input);   // btCommunicationApplyClick
    // Reads the controller on the registered command port of `row` and shows what it found.
    // False when no controller answered.
    bool AfterConnect(int row);
    const TDeviceStatusSet& Status() const { return *status_; }
    TDeviceStatusSet& Status() { return *status_; }

    // ---- the port menu
    // "Select device Address (only for RS-485 command interface)"
    void SelectDeviceAddress();
    // "set baudrate && command interface"
    void TryConnection();
    void ConnectionFinished(int result, int connectBaud);
    void SwitchProgressed(int speed, int step, int steps);

    // ---- the memory restore
    // The controller now answers at `address` (1..127): every row of the current row's group
    // takes it, the object talks to it, the terminal's field shows it. False for another value.
    bool TakeOverAddress(int address);

    // Shows a system error as the window does (task-modal box, information icon); `what` goes
    // in front of the system's message. Returns the text shown.
    QString ShowSystemError(DWORD code, const QString& caption, const QString& what = QString());
    // Tells the user that a worker holds the controller object, so nothing was changed.
    void ShowBusy();

private:
    Prompter& Prompts() const;
    void ShowPortStateFor(const TPortRow& row);
    bool CloseCommandPorts(TKR7700Adv& device);
    void SetEditAddress(int address, int advAddress);
    void MarkLost(int row, const QString& cause);
    void ShowCommunicationFor(const TPortRow& row);
    QString PortBaudText(const TPortRow& row) const;
    void ConversionError(const QString& text);
    // Hooks the object's exchanges on the command port to ExchangeNoted. Under the object's lock.
    void WatchExchanges(TKR7700Adv& device);
    // On the window's thread, for an exchange made while the link had `epoch`.
    void ExchangeNoted(uint64_t epoch, uint8_t command, TExchangeOutcome outcome, QTime at);
    class TWait;

    TSerialPortList& list_;
    TPortSettingsStore& settings_;
    DeviceSource device_;
    TPortHost& host_;
    Prompter* prompter_ = nullptr;
    TDeviceStatusSet ownStatus_;
    TDeviceStatusSet* status_ = &ownStatus_;
    std::chrono::milliseconds closeWait_{2000};
    uint32_t probeTimeoutMs_ = 2000;

    TPortPageView portPage_;
    bool pageBaudSelected_ = false;
    int pageBaud_ = 19200;
    TBannerView banner_;
    // What the banner shows while the connection answers, and whether it shows a request
    // without a reply instead.
    TBannerView connectedBanner_;
    bool noReplyShown_ = false;
    // Changes at every open and connection: an exchange noted before it belongs to an earlier
    // link and says nothing about this one.
    std::atomic<uint64_t> linkEpoch_{0};
    TCommunicationView communication_;
    QString editAddress_ = QStringLiteral("01-0200");
    TInterfaceSwitch switch_;
    QString switchPort_;
    // The host shows a run's progress from its start to its end only: a step handled after the
    // end (the host's box may run the event loop) must not bring the box back.
    bool switchShown_ = false;
};
