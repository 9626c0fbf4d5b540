/*
 * Builds the group box that lists the system's serial ports and the buttons that act on them, and
 * serves as the host through which a TPortController shows its work. The constructor creates the
 * port list over an enumerator, either from a factory set by SetEnumeratorFactory or the system
 * one. It gives the controller its callbacks for the scan speed, access code, errors and status,
 * and wires the grid, buttons and menu to controller calls. The grid's selection and the list's
 * current row follow each other. FollowCurrentRow turns the current row into a TCurrentPort and
 * announces it only when a field differs. Attach connects the port-parameter page, communication
 * page and banner, which the host methods fill; a one-second timer checks open lines until
 * StopFollowingRowChanges.
 */
#include "app/pages/port/PortPanel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPalette>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/YelstroApplication.h"
#include "app/common/AppEvents.h"
#include "app/common/BusyNote.h"
#include "app/common/HelpLayer.h"
#include "app/common/IniFile.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/CommunicationPage.h"
#include "app/pages/shared/ConnectionBanner.h"
#include "app/pages/port/PortParamsPage.h"
#include "app/pages/port/WizardLauncher.h"
#include "device/serial/SerialPort.h"

namespace {
// A function-local static, so the factory is built on first use and stays empty until
// SetEnumeratorFactory sets it.
TPortPanel::EnumeratorFactory& Factory()
{
    static TPortPanel::EnumeratorFactory factory;
    return factory;
}
} // namespace

// Affects only panels built afterwards, because each constructor reads the factory once.
void TPortPanel::SetEnumeratorFactory(EnumeratorFactory factory)
{
    Factory() = std::move(factory);
}

TPortPanel::TPortPanel(TPageContext& context, QWidget* parent)
    : QGroupBox(QStringLiteral("Available COM ports on system:"), parent), context_(context)
{
    setObjectName(QStringLiteral("GroupBox"));
    setProperty("HelpContext", 1008);

    // The panel owns the enumerator; the list is only given its pointer.
    enumerator_ = Factory() ? Factory()() : MakeSystemPortEnumerator();
    memSerial = new TSerialPortList(this);
    memSerial->SetEnumerator(enumerator_.get());
    // The controller gets the port list, the panel's settings, a function that asks the context
    // for the device at each call, and the panel itself as the host whose methods below it calls
    // to show things.
    controller_ = std::make_unique<TPortController>(*memSerial, settings_, [this] { return context_.Device(); },
                                                    static_cast<TPortHost&>(*this));
    // The scan speed is read from the box each time the controller asks for it.
    controller_->ScanBaud = [this] { return ScanBaud(); };
    // The access code is read from the settings file at the moment of use (a code added by hand
    // works without a restart) and handed to the worker only.
    controller_->AccessCode = [this] {
        return context_.Settings()
            .ReadFromFile(QStringLiteral("ProgramParams"), QStringLiteral("AccessCode"), QString())
            .toLatin1();
    };
    // Conversion errors nobody is shown go to the error log, as an escaped exception would.
    controller_->ReportError = [this](const std::exception& error) { YelstroApplication::HandleException(this, error); };
    // Each status the controller reports is passed on as the DeviceInfoRead signal.
    controller_->StatusChanged = [this](const TDeviceStatusSet& status) { emit DeviceInfoRead(status); };

    DBGridEh2 = new QTableView(this);
    DBGridEh2->setObjectName(QStringLiteral("DBGridEh2"));
    DBGridEh2->setModel(memSerial);
    DBGridEh2->verticalHeader()->setVisible(false);
    // Each row is eight pixels taller than a line of the grid's font.
    DBGridEh2->verticalHeader()->setDefaultSectionSize(DBGridEh2->fontMetrics().height() + 8);
    DBGridEh2->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh2->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are edited only on a double click or the edit key, so a single click is left to
    // DBGridEh2CellClick.
    DBGridEh2->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    DBGridEh2->setContextMenuPolicy(Qt::CustomContextMenu);
    DBGridEh2->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The list decides which of its columns are hidden.
    for (int c = 0; c < TSerialPortList::colCount; ++c)
        DBGridEh2->setColumnHidden(c, TSerialPortList::ColumnHidden(c));
    // The columns fit the list: each short one as wide as its title and values, the port's own
    // name takes what is left, so the list scrolls sideways only when it is truly too narrow.
    // The device description (shown in the advanced view) starts as wide as its title, and the
    // user may widen it: as wide as its values it would squeeze the name's column below its title.
    DBGridEh2->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    DBGridEh2->horizontalHeader()->setSectionResizeMode(TSerialPortList::colFriendlyName, QHeaderView::Stretch);
    DBGridEh2->horizontalHeader()->setSectionResizeMode(TSerialPortList::colPortDesc, QHeaderView::Interactive);
    DBGridEh2->horizontalHeader()->setStretchLastSection(false);
    // The list takes the grid's highlighted-text and base colours.
    ApplyPalette();

    btRescan = new QPushButton(QStringLiteral("Rescan"), this);
    btRescan->setObjectName(QStringLiteral("btRescan"));
    btRescan->setToolTip(QStringLiteral("Rescan available serial ports on system"));
    btOpenCOM = new QPushButton(QStringLiteral("Open"), this);
    btOpenCOM->setObjectName(QStringLiteral("btOpenCOM"));
    btOpenCOM->setToolTip(QStringLiteral("Open selected port"));
    btCloseCOM = new QPushButton(QStringLiteral("Close"), this);
    btCloseCOM->setObjectName(QStringLiteral("btCloseCOM"));
    btCloseCOM->setToolTip(QStringLiteral("Close port"));
    btCloseCOM->setEnabled(false);
    cbSerialBaud = new QComboBox(this);
    cbSerialBaud->setObjectName(QStringLiteral("cbSerialBaud"));
    cbSerialBaud->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")});
    // Index 1 is 19200, the same speed ScanBaud falls back to.
    cbSerialBaud->setCurrentIndex(1);

    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    miSelectAddress = Popup1->addAction(QStringLiteral("Select device Address (only for RS-485 command interface)"));
    miSelectAddress->setObjectName(QStringLiteral("SelectdeviceAddressonlyforRS485commandinterface1"));
    miScanNetwork = Popup1->addAction(QStringLiteral("Scan RS-485 network"));
    miScanNetwork->setObjectName(QStringLiteral("ScanRS485network1"));
    // The network scan item is hidden.
    miScanNetwork->setVisible(false);
    miTryConnection = Popup1->addAction(QStringLiteral("set baudrate && command interface"));
    miTryConnection->setObjectName(QStringLiteral("miTryConnection"));
    mnBt1 = new QToolButton(this);
    mnBt1->setObjectName(QStringLiteral("mnBt1"));
    mnBt1->setText(QStringLiteral("Port"));
    mnBt1->setPopupMode(QToolButton::InstantPopup);
    mnBt1->setMenu(Popup1);
    // Stays disabled until the controller calls SetMenuButtonEnabled.
    mnBt1->setEnabled(false);
    // As wide as the buttons above it, so the menu arrow sits beside the text, not on it.
    mnBt1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mnBt1->setMinimumWidth(mnBt1->fontMetrics().horizontalAdvance(mnBt1->text()) + 40);

    btWizard = new QPushButton(QStringLiteral("Firmware Programming Wizard"), this);
    btWizard->setObjectName(QStringLiteral("btWizard"));
    btWizard->setToolTip(QStringLiteral("Start Wizard"));
    btWizard->setStatusTip(QStringLiteral("Start Wizard"));

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btRescan);
    buttons->addWidget(btOpenCOM);
    buttons->addWidget(btCloseCOM);
    buttons->addWidget(cbSerialBaud);
    buttons->addWidget(mnBt1);
    buttons->addStretch(1);
    buttons->addWidget(btWizard);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(DBGridEh2, 1);
    layout->addLayout(buttons);

    connect(btOpenCOM, &QPushButton::clicked, this, &TPortPanel::btOpenCOMClick);
    connect(btCloseCOM, &QPushButton::clicked, this, &TPortPanel::btCloseCOMClick);
    connect(btRescan, &QPushButton::clicked, this, &TPortPanel::btRescanClick);
    connect(btWizard, &QPushButton::clicked, this, &TPortPanel::RzBitBtn15Click);
    connect(cbSerialBaud, &QComboBox::currentIndexChanged, this, &TPortPanel::cbSerialBaudChange);
    connect(DBGridEh2, &QTableView::clicked, this, &TPortPanel::DBGridEh2CellClick);
    // A right click on a row makes that row current before the menu opens, so Popup1Popup judges
    // the row under the cursor. A click outside any row keeps the current row.
    connect(DBGridEh2, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = DBGridEh2->indexAt(at);
        if (index.isValid())
            memSerial->SetCurrentRow(index.row());
        Popup1->popup(DBGridEh2->viewport()->mapToGlobal(at));
    });
    connect(Popup1, &QMenu::aboutToShow, this, &TPortPanel::Popup1Popup);
    connect(miSelectAddress, &QAction::triggered, this, &TPortPanel::SelectdeviceAddressonlyforRS485commandinterface1Click);
    connect(miTryConnection, &QAction::triggered, this, &TPortPanel::miTryConnectionClick);

    // The grid follows the list's current row, and the list the row the user picks.
    connect(memSerial, &TSerialPortList::CurrentRowMoved, this, [this](int row) {
        // A row of -1 leaves the grid's selection as it is, but the current port is still worked
        // out again.
        if (row >= 0)
            DBGridEh2->selectionModel()->setCurrentIndex(memSerial->index(row, TSerialPortList::colPortName),
                                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FollowCurrentRow();
    });
    connect(DBGridEh2->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) {
                if (now.isValid())
                    memSerial->SetCurrentRow(now.row());
            });
    // A row's contents can change in place, so any data change or reset re-derives the current
    // port; FollowCurrentRow announces it only when something differs.
    connect(memSerial, &QAbstractItemModel::dataChanged, this, [this] { FollowCurrentRow(); });
    connect(memSerial, &QAbstractItemModel::modelReset, this, [this] { FollowCurrentRow(); });
    // After a mark click the pending edit is posted through the application's message hook.
    connect(memSerial, &TSerialPortList::MarkClicked, this, [] { PostAppMessage(MSG_POST_EDITS, 0, 0); });

    // A pulled adapter or a closed line shows at once, not only at the next request.
    lineWatch_ = new QTimer(this);
    // The lines are checked once a second.
    lineWatch_->setInterval(1000);
    connect(lineWatch_, &QTimer::timeout, this, &TPortPanel::WatchLines);
    lineWatch_->start();
}

void TPortPanel::WatchLines()
{
    // Checks run only while rows are followed and some port is open, so an idle panel checks
    // nothing.
    if (following_ && controller_ && controller_->AnyPortOpen())
        controller_->CheckLines();
}

TPortPanel::~TPortPanel()
{
    // The timer and the row callback are cut first, so neither reaches the controller while it is
    // being destroyed.
    lineWatch_->stop();
    memSerial->RowChanged = nullptr;
    // The controller is destroyed here, before any other member, while the list and settings it
    // was built with still exist.
    controller_.reset();
}

void TPortPanel::Attach(TPortParamsPage* portParams, TCommunicationPage* communication, TConnectionBanner* banner)
{
    // Any of the three may be null; each method that shows something checks its pointer first.
    portParams_ = portParams;
    communication_ = communication;
    banner_ = banner;
    if (portParams_) {
        portParams_->SetController(controller_.get());
        connect(portParams_, &TPortParamsPage::AdvancedParametersChanged, this, [this](bool shown) {
            // The device description column is shown only with the advanced parameters, and when
            // shown it starts at its header's size hint.
            DBGridEh2->setColumnHidden(TSerialPortList::colPortDesc, !shown);
            if (shown)
                DBGridEh2->horizontalHeader()->resizeSection(
                    TSerialPortList::colPortDesc, DBGridEh2->horizontalHeader()->sectionSizeHint(TSerialPortList::colPortDesc));
            const TPortRow* row = memSerial->Current();
            // The time-outs are editable only when the advanced parameters are shown and the
            // current row, if there is one, is not busy.
            portParams_->SetTimeoutsEnabled(shown && (!row || row->State != psBusy));
        });
    }
    if (communication_)
        communication_->SetController(controller_.get());
    // Fills the attached pages once from the controller's present state.
    ShowPortState();
}

void TPortPanel::ApplyPalette()
{
    const QPalette p = DBGridEh2->palette();
    memSerial->SetPalette(p.color(QPalette::HighlightedText), p.color(QPalette::Base));
}

int TPortPanel::ScanBaud() const
{
    bool ok = false;
    // The box is not editable, so its text is one of the listed speeds; 19200 is used only when
    // the text is not a number, as when there is no current item.
    const int baud = cbSerialBaud->currentText().trimmed().toInt(&ok);
    return ok ? baud : 19200;
}

void TPortPanel::ScanPorts(int baud)
{
    memSerial->GetSerealList(baud);
}

void TPortPanel::SetCurrentPort(const TCurrentPort& port)
{
    // After StopFollowingRowChanges the port is no longer stored or announced.
    if (!following_)
        return;
    current_ = port;
    emit CurrentPortChanged();
}

void TPortPanel::FollowCurrentRow()
{
    // With no current row the port stays default-built, so "no port" is compared and announced
    // like any other port.
    TCurrentPort port;
    if (const TPortRow* row = memSerial->Current()) {
        port.Name = row->PortName;
        // The path is kPortPathPrefix followed by the row's name.
        port.Path = QString::fromLatin1(kPortPathPrefix) + row->PortName;
        port.Handle = row->PortHandle();
        port.Opened = row->bOpened;
        port.CommandInterface = row->CommandInterface != 0;
        port.WakeSymbolic = row->WakeMode != 0;
        port.Address = row->DevAddress;
        port.Group = row->ID_Group;
        port.AdvAddress = row->DevAdvAddress;
    }
    // The time-outs can only be applied to a port that is open.
    if (portParams_)
        portParams_->ApplyButton()->setEnabled(memSerial->Current() && memSerial->Current()->IsOpen());
    // Compared field by field, so frequent data changes announce only a real change; Path is left
    // out because it follows from Name.
    if (port.Name == current_.Name && port.Handle == current_.Handle && port.Opened == current_.Opened &&
        port.CommandInterface == current_.CommandInterface && port.WakeSymbolic == current_.WakeSymbolic &&
        port.Address == current_.Address && port.Group == current_.Group && port.AdvAddress == current_.AdvAddress)
        return;
    SetCurrentPort(port);
}

bool TPortPanel::AnyPortOpen() const
{
    return controller_->AnyPortOpen();
}

void TPortPanel::CloseAllPorts()
{
    controller_->Close();
}

void TPortPanel::StopWork()
{
    controller_->StopWork();
}

void TPortPanel::StopFollowingRowChanges()
{
    // Nothing in this file sets following_ back to true, so this is final for the panel: later row
    // changes, SetCurrentPort calls and line checks are all dropped.
    following_ = false;
    lineWatch_->stop();
    memSerial->RowChanged = nullptr;
}

// ---------------------------------------------------------------- handlers

void TPortPanel::btOpenCOMClick()
{
    controller_->Open();
}

void TPortPanel::btCloseCOMClick()
{
    controller_->Close();
}

void TPortPanel::btRescanClick()
{
    controller_->Rescan();
}

void TPortPanel::cbSerialBaudChange()
{
    // The chosen speed goes into CurrentDcb's BaudRate through ScanBaud, so text that is not a
    // number gives 19200.
    CurrentDcb.BaudRate = static_cast<DWORD>(ScanBaud());
}

void TPortPanel::DBGridEh2CellClick(const QModelIndex& index)
{
    // The list receives every click with its row and column and decides what the cell does.
    if (index.isValid())
        memSerial->CellClick(index.row(), index.column());
}

void TPortPanel::Popup1Popup()
{
    // Both items depend on the same check of the list, made each time the menu opens.
    const bool enabled = memSerial->AddressMenuEnabled();
    miSelectAddress->setEnabled(enabled);
    miTryConnection->setEnabled(enabled);
}

void TPortPanel::SelectdeviceAddressonlyforRS485commandinterface1Click()
{
    controller_->SelectDeviceAddress();
}

void TPortPanel::miTryConnectionClick()
{
    controller_->TryConnection();
}

// ---------------------------------------------------------------- what the port logic shows

void TPortPanel::ClearPortPage()
{
    if (portParams_)
        portParams_->ClearPortPage();
}

void TPortPanel::ShowPortState()
{
    if (portParams_)
        portParams_->ShowPortState(controller_->PortPage());
    if (communication_)
        communication_->ShowValues(controller_->Communication());
}

void TPortPanel::SetOpenCloseButtons(bool open, bool close)
{
    btOpenCOM->setEnabled(open);
    btCloseCOM->setEnabled(close);
}

void TPortPanel::SetMenuButtonEnabled(bool enabled)
{
    mnBt1->setEnabled(enabled);
}

void TPortPanel::SetGridEnabled(bool enabled)
{
    DBGridEh2->setEnabled(enabled);
}

void TPortPanel::EnableDeviceActions(bool enabled)
{
    context_.EnableDeviceActions(enabled);
}

void TPortPanel::UpdateUnitLabels()
{
    FollowCurrentRow();
    context_.UpdateUnitLabels();
}

void TPortPanel::ShowConnectionState()
{
    if (banner_) {
        const TBannerView& b = controller_->Banner();
        banner_->ShowState(b.Label39, b.Label40, static_cast<TConnectionBanner::Tone>(b.Look));
    }
    if (communication_)
        communication_->ShowValues(controller_->Communication());
}

void TPortPanel::ShowDisconnected()
{
    if (banner_)
        banner_->ShowDisconnected(controller_->Banner().Label39);
    if (communication_)
        communication_->ShowValues(controller_->Communication());
}

void TPortPanel::CloseMonitor()
{
    emit MonitorMustClose();
}

void TPortPanel::OpeningPorts()
{
    emit PortsOpening();
}

void TPortPanel::AfterDeviceInfo()
{
    emit DeviceInfoFinished();
}

void TPortPanel::PortsClosed()
{
    emit PortsWereClosed();
}

void TPortPanel::EditAddressChanged(const QString& text)
{
    emit EditAddressShown(text);
}

void TPortPanel::BeginWait(const QString& text)
{
    // Waits nest: each BeginWait pushes its own note and each EndWait removes the latest one, so
    // two overlapping waits need two EndWait calls; an EndWait with no wait open is ignored.
    waits_.push_back(std::make_unique<TBusyNote>(this, text));
}

void TPortPanel::EndWait()
{
    if (!waits_.empty())
        waits_.pop_back();
}

void TPortPanel::ShowStatusMessage(const QString& text)
{
    // Shown for 15 seconds, and only when the panel sits in a main window.
    if (auto* main = qobject_cast<QMainWindow*>(window()))
        main->statusBar()->showMessage(text, 15000);
}

void TPortPanel::SetScanBaud(int baud)
{
    // Only a speed the box lists is taken; any other speed leaves the box and CurrentDcb as they
    // are. Changing the index also runs cbSerialBaudChange.
    const int index = cbSerialBaud->findText(QString::number(baud));
    if (index >= 0)
        cbSerialBaud->setCurrentIndex(index);
}

void TPortPanel::SwitchProgress(int speed, int step, int steps)
{
    // Built on the first run and then kept. It is window-modal and shown at once, and it is
    // neither closed nor reset when the value reaches the maximum, so only SwitchEnded hides it.
    if (!switchBox_) {
        switchBox_ = new QProgressDialog(this);
        switchBox_->setObjectName(QStringLiteral("SwitchProgress"));
        switchBox_->setWindowTitle(QStringLiteral("set baudrate & command interface"));
        switchBox_->setWindowModality(Qt::WindowModal);
        switchBox_->setMinimumDuration(0);
        switchBox_->setAutoClose(false);
        switchBox_->setAutoReset(false);
        // Cancel stops the controller's switch run.
        connect(switchBox_, &QProgressDialog::canceled, this, [this] { controller_->Switch().Stop(); });
    }
    // The value goes last and nothing follows it: on a modal box setValue runs the event loop,
    // where the next steps and the end of the run (which takes the box away) may be handled.
    // A step handled in there shows over this one, as it is the later.
    switchBox_->setRange(0, steps);
    // A positive speed means the settings are being sent at that speed; zero or less means the
    // controller is being asked for its settings at the target speed.
    switchBox_->setLabelText(speed > 0 ? QStringLiteral("Sending the connection settings at %1 baud...").arg(speed)
                                       : QStringLiteral("Asking the controller for its settings at the target speed..."));
    switchBox_->show();
    switchBox_->setValue(step);
}

void TPortPanel::SwitchEnded()
{
    // Hidden, not deleted: the end may be handled inside the box's own setValue, which goes on
    // using the box when the event loop returns. The next run shows it afresh.
    if (switchBox_) {
        switchBox_->hide();
        switchBox_->reset();
    }
}

QProgressDialog* TPortPanel::SwitchProgressBox() const
{
    // Null before the first run and again once SwitchEnded has hidden the box, so a caller gets a
    // box only while a run shows it.
    return switchBox_ && switchBox_->isVisible() ? switchBox_ : nullptr;
}

void TPortPanel::RzBitBtn15Click()
{
    // The ports are closed first whenever the Close button is enabled, before the wizard starts.
    if (btCloseCOM->isEnabled())
        btCloseCOMClick();
    // The server's address is read as the settings file holds it now.
    const IniFile settings(context_.Settings().FileName());
    // Trimmed, with one trailing slash removed: "…/updates/" becomes "…/updates", and a double
    // slash keeps one slash.
    UpdateBaseUrl = settings.ReadString(QStringLiteral("ProgramParams"), QStringLiteral("UpdateBaseUrl"), QString()).trimmed();
    if (UpdateBaseUrl.endsWith(u'/'))
        UpdateBaseUrl.chop(1);
    TWizardCall call;
    // An empty WizardLibraryPath means the launcher's default library.
    call.LibraryPath = WizardLibraryPath.isEmpty() ? TWizardLauncher::DefaultLibraryPath() : WizardLibraryPath;
    call.Host = context_.Window();
    call.BaseUrl = TWizardLauncher::WizardBaseUrl(UpdateBaseUrl);
    call.PortName = CurrentPort().Name;
    call.HelpFile = HelpLayer::Instance().HelpFile();
    TWizardLauncher::Run(call, context_.Prompts());
}
