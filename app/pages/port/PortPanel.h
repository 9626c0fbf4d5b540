#pragma once
// The port panel "Available COM ports on system:": the port list (memSerial in the grid
// DBGridEh2), Rescan, Open, Close, the scan speed list, the port menu and the firmware wizard
// button. What the buttons and clicks do is decided by the port logic (TPortController); this
// panel shows it, and shows the "Port Params" and "Communication" pages and the banner for it.
#include <QGroupBox>
#include <functional>
#include <memory>
#include <vector>

#include "app/pages/shared/PageContext.h"
#include "app/ports/PortController.h"

class QComboBox;
class QMenu;
class QProgressDialog;
class QPushButton;
class QTableView;
class QTimer;
class TBusyNote;
class QToolButton;
class TCommunicationPage;
class TConnectionBanner;
class TPortParamsPage;

class TPortPanel : public QGroupBox, private TPortHost {
    Q_OBJECT
public:
    explicit TPortPanel(TPageContext& context, QWidget* parent = nullptr);
    ~TPortPanel() override;

    // Where the ports come from; tests put a scripted scan here before a window is created.
    // An empty factory puts the machine's ports back.
    using EnumeratorFactory = std::function<std::unique_ptr<TPortEnumerator>()>;
    static void SetEnumeratorFactory(EnumeratorFactory factory);

    // The pages that show the port logic; the frame hands them over once they exist.
    void Attach(TPortParamsPage* portParams, TCommunicationPage* communication, TConnectionBanner* banner);

    QComboBox* SerialBaud() const { return cbSerialBaud; }
    QPushButton* OpenButton() const { return btOpenCOM; }
    QPushButton* CloseButton() const { return btCloseCOM; }
    QPushButton* RescanButton() const { return btRescan; }
    QToolButton* MenuButton() const { return mnBt1; }
    QMenu* PortMenu() const { return Popup1; }
    QTableView* Grid() const { return DBGridEh2; }
    TSerialPortList* PortList() const { return memSerial; }
    TPortController& Controller() { return *controller_; }

    // The scan speed list's text as a number; 19200 when it is none.
    int ScanBaud() const;
    // Lists the ports and probes them at the scan speed.
    virtual void ScanPorts(int baud);

    const TCurrentPort& CurrentPort() const { return current_; }
    // The port list calls this whenever its current row or that row's state changes.
    void SetCurrentPort(const TCurrentPort& port);

    bool AnyPortOpen() const;
    // Presses "Close": closes every open port.
    virtual void CloseAllPorts();
    // The window is closing: row changes are no longer followed.
    void StopFollowingRowChanges();
    // The window is closing: the panel's background work (the interface switch) ends, and
    // nothing of it is shown afterwards.
    void StopWork();
    bool FollowingRowChanges() const { return following_; }
    virtual void PostPendingEdits() {}

    // Port menu items.
    QAction* SelectAddressItem() const { return miSelectAddress; }
    QAction* TryConnectionItem() const { return miTryConnection; }
    // The progress box of a running interface switch (null when none runs).
    QProgressDialog* SwitchProgressBox() const;
    // Looks at the open ports' lines now (the window does so every second while ports are open).
    void WatchLines();

signals:
    void CurrentPortChanged();
    // The Device Monitor is to close before the ports do.
    void MonitorMustClose();
    // Ports are about to open: what pages cached about the last controller is stale.
    void PortsOpening();
    // The device information of a new connection has been read (status records included).
    void DeviceInfoRead(const TDeviceStatusSet& status);
    void PortsWereClosed();
    // The device information of a connection is complete: views of its memory follow it.
    void DeviceInfoFinished();
    // The terminal's address field ("01-0200") is to show this.
    void EditAddressShown(const QString& text);

public:
    // The firmware wizard button: closes the ports and runs the wizard library. Tests point the
    // library path elsewhere; empty means the one beside the program.
    void RzBitBtn15Click();
    static inline QString WizardLibraryPath;

private slots:
    void btOpenCOMClick();
    void btCloseCOMClick();
    void btRescanClick();
    void cbSerialBaudChange();
    void DBGridEh2CellClick(const QModelIndex& index);
    void Popup1Popup();
    void SelectdeviceAddressonlyforRS485commandinterface1Click();
    void miTryConnectionClick();

private:
    // ---- TPortHost
    void ClearPortPage() override;
    void ShowPortState() override;
    void SetOpenCloseButtons(bool open, bool close) override;
    void SetMenuButtonEnabled(bool enabled) override;
    void SetGridEnabled(bool enabled) override;
    void EnableDeviceActions(bool enabled) override;
    void UpdateUnitLabels() override;
    void ShowConnectionState() override;
    void ShowDisconnected() override;
    void CloseMonitor() override;
    void OpeningPorts() override;
    void AfterDeviceInfo() override;
    void PortsClosed() override;
    void EditAddressChanged(const QString& text) override;
    void BeginWait(const QString& text) override;
    void EndWait() override;
    void ShowStatusMessage(const QString& text) override;
    void SetScanBaud(int baud) override;
    void SwitchProgress(int speed, int step, int steps) override;
    void SwitchEnded() override;

    void FollowCurrentRow();
    void ApplyPalette();

    TPageContext& context_;
    TCurrentPort current_;
    bool following_ = true;
    std::unique_ptr<TPortEnumerator> enumerator_;
    TPortSettingsStore settings_;
    TSerialPortList* memSerial;
    std::unique_ptr<TPortController> controller_;
    QTableView* DBGridEh2;
    QPushButton* btRescan;
    QPushButton* btOpenCOM;
    QPushButton* btCloseCOM;
    QComboBox* cbSerialBaud;
    QToolButton* mnBt1;
    QMenu* Popup1;
    QAction* miSelectAddress;
    QAction* miScanNetwork;
    QAction* miTryConnection;
    QPushButton* btWizard;
    TPortParamsPage* portParams_ = nullptr;
    TCommunicationPage* communication_ = nullptr;
    TConnectionBanner* banner_ = nullptr;
    std::vector<std::unique_ptr<TBusyNote>> waits_;
    QTimer* lineWatch_ = nullptr;
    QProgressDialog* switchBox_ = nullptr;
};
