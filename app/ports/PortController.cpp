#include "app/ports/PortController.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/AddressProbe.h"
#include "app/ports/LineWatch.h"
#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"

Q_LOGGING_CATEGORY(lcPorts, "kr.ports", QtWarningMsg)

namespace {
const QStringList kBauds = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};
const QStringList kBool = {QStringLiteral("FALSE"), QStringLiteral("TRUE")};

QString ItemAt(const QStringList& items, unsigned index)
{
    return index < unsigned(items.size()) ? items.at(int(index)) : QString();
}

QString CharText(char c)
{
    return QStringLiteral("0x") + QString::number(uint8_t(c), 16).toUpper();
}

QString PortPath(const TPortRow& row)
{
    return QString::fromLatin1(kPortPathPrefix) + row.PortName;
}

// The port's number: the digits at the end of its name (COM3, ttyUSB0, pts/7).
int PortNumber(const QString& name)
{
    static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    const auto m = digits.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString Hex(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

QString AddressText(int address)
{
    return QStringLiteral("0x") + Hex(address & 0xFF, 2);
}

// "RS232 WAKE-BIN 115200 baud"
QString SettingsText(int interfaceRs485, int wakeSymbolic, int baudIndex)
{
    return ConnectionTextOf(uint8_t(interfaceRs485), uint8_t(wakeSymbolic), uint8_t(baudIndex))
        .mid(QStringLiteral("command interface ").size());
}
} // namespace

// The busy cursor and the status bar's note while the window waits on the line.
class TPortController::TWait {
public:
    TWait(TPortHost& host, const QString& text) : host_(host) { host_.BeginWait(text); }
    ~TWait() { host_.EndWait(); }
    TWait(const TWait&) = delete;
    TWait& operator=(const TWait&) = delete;

private:
    TPortHost& host_;
};

QStringList PortPageItems(const QString& field)
{
    if (field == QLatin1String("BaudRate"))
        return kBauds;
    if (field == QLatin1String("fDtrControl"))
        return {QStringLiteral("DISABLE"), QStringLiteral("ENABLE"), QStringLiteral("HANDSHAKE")};
    if (field == QLatin1String("fRtsControl"))
        return {QStringLiteral("DISABLE"), QStringLiteral("ENABLE"), QStringLiteral("HANDSHAKE"), QStringLiteral("TOGGLE")};
    if (field == QLatin1String("ByteSize"))
        return {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")};
    if (field == QLatin1String("Parity"))
        return {QStringLiteral("NOPARITY"), QStringLiteral("ODDPARITY"), QStringLiteral("EVENPARITY"),
                QStringLiteral("MARKPARITY"), QStringLiteral("SPACEPARITY")};
    if (field == QLatin1String("StopBits"))
        return {QStringLiteral("ONESTOPBIT"), QStringLiteral("ONE5STOPBIT"), QStringLiteral("TWOSTOPBIT")};
    if (field.startsWith(QLatin1Char('f')) || field.startsWith(QLatin1String("wReserved")))
        return kBool;
    return {};
}

TPortPageView PortPageView(const DCB& d, const COMMTIMEOUTS& t)
{
    TPortPageView v;
    v[QStringLiteral("DCBlength")] = QString::number(d.DCBlength);
    const QString baud = QString::number(d.BaudRate);
    v[QStringLiteral("BaudRate")] = kBauds.contains(baud) ? baud : QString();
    v[QStringLiteral("fBinary")] = kBool[d.fBinary];
    v[QStringLiteral("fParity")] = kBool[d.fParity];
    v[QStringLiteral("fOutxCtsFlow")] = kBool[d.fOutxCtsFlow];
    v[QStringLiteral("fOutxDsrFlow")] = kBool[d.fOutxDsrFlow];
    v[QStringLiteral("fDtrControl")] = ItemAt(PortPageItems(QStringLiteral("fDtrControl")), d.fDtrControl);
    v[QStringLiteral("fDsrSensitivity")] = kBool[d.fDsrSensitivity];
    v[QStringLiteral("fTXContinueOnXoff")] = kBool[d.fTXContinueOnXoff];
    v[QStringLiteral("fOutX")] = kBool[d.fOutX];
    v[QStringLiteral("fInX")] = kBool[d.fInX];
    v[QStringLiteral("fErrorChar")] = kBool[d.fErrorChar];
    v[QStringLiteral("fNull")] = kBool[d.fNull];
    v[QStringLiteral("fRtsControl")] = ItemAt(PortPageItems(QStringLiteral("fRtsControl")), d.fRtsControl);
    v[QStringLiteral("fAbortOnError")] = kBool[d.fAbortOnError];
    v[QStringLiteral("fDummy2")] = ItemAt(kBool, d.fDummy2);
    v[QStringLiteral("wReserved")] = ItemAt(kBool, d.wReserved);
    v[QStringLiteral("wReserved1")] = ItemAt(kBool, d.wReserved1);
    v[QStringLiteral("XonLim")] = QString::number(d.XonLim);
    v[QStringLiteral("XoffLim")] = QString::number(d.XoffLim);
    const QString size = QString::number(d.ByteSize);
    v[QStringLiteral("ByteSize")] = PortPageItems(QStringLiteral("ByteSize")).contains(size) ? size : QString();
    v[QStringLiteral("Parity")] = ItemAt(PortPageItems(QStringLiteral("Parity")), d.Parity);
    v[QStringLiteral("StopBits")] = ItemAt(PortPageItems(QStringLiteral("StopBits")), d.StopBits);
    v[QStringLiteral("XonChar")] = CharText(d.XonChar);
    v[QStringLiteral("XoffChar")] = CharText(d.XoffChar);
    v[QStringLiteral("EofChar")] = CharText(d.EofChar);
    v[QStringLiteral("ErrorChar")] = CharText(d.ErrorChar);
    v[QStringLiteral("EvtChar")] = CharText(d.EvtChar);
    v[QStringLiteral("ReadIntervalTimeout")] = QString::number(t.ReadIntervalTimeout);
    v[QStringLiteral("ReadTotalTimeoutMultiplier")] = QString::number(t.ReadTotalTimeoutMultiplier);
    v[QStringLiteral("ReadTotalTimeoutConstant")] = QString::number(t.ReadTotalTimeoutConstant);
    v[QStringLiteral("WriteTotalTimeoutMultiplier")] = QString::number(t.WriteTotalTimeoutMultiplier);
    v[QStringLiteral("WriteTotalTimeoutConstant")] = QString::number(t.WriteTotalTimeoutConstant);
    return v;
}

QString SystemErrorText(DWORD code)
{
    int e = 0;
    switch (code) {
    case ERROR_SUCCESS: e = 0; break;
    case ERROR_FILE_NOT_FOUND: e = ENOENT; break;
    case ERROR_ACCESS_DENIED: e = EBUSY; break;
    case ERROR_INVALID_HANDLE: e = EBADF; break;
    case ERROR_GEN_FAILURE: e = EIO; break;
    case ERROR_NOT_SUPPORTED: e = ENOTSUP; break;
    case ERROR_INVALID_PARAMETER: e = EINVAL; break;
    case ERROR_OPERATION_ABORTED: e = ECANCELED; break;
    case ERROR_DEVICE_NOT_CONNECTED: e = ENODEV; break;
    default: e = EIO; break;
    }
    return QString::fromLocal8Bit(std::strerror(e));
}

TPortController::TPortController(TSerialPortList& list, TPortSettingsStore& settings, DeviceSource device,
                                 TPortHost& host, QObject* parent)
    : QObject(parent), list_(list), settings_(settings), device_(std::move(device)), host_(host)
{
    list_.RowChanged = [this] { RowChanged(); };
    list_.LastCommandPort = [this] { return settings_.LastCommandPort(); };
    connect(&switch_, &TInterfaceSwitch::Finished, this, &TPortController::ConnectionFinished);
    connect(&switch_, &TInterfaceSwitch::Progress, this, &TPortController::SwitchProgressed, Qt::QueuedConnection);
}

TPortController::~TPortController()
{
    list_.RowChanged = nullptr;
    switch_.Stop();
    switch_.Wait();
}

Prompter& TPortController::Prompts() const
{
    return prompter_ ? *prompter_ : Prompter::Instance();
}

QString TPortController::ShowSystemError(DWORD code, const QString& caption, const QString& what)
{
    const QString text = what.isEmpty() ? SystemErrorText(code) : what + SystemErrorText(code);
    Prompts().Message(nullptr, caption, text, QMessageBox::Information, QMessageBox::Ok);
    return text;
}

void TPortController::ConversionError(const QString& text)
{
    qCWarning(lcPorts).noquote() << text;
    if (ReportError)
        ReportError(EConvertError(text.toStdString()));
}

int TPortController::CommandRow() const
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device || !device->Ports[0].Open || !device->Ports[0].Handle)
        return -1;
    for (int i = 0; i < list_.Count(); ++i)
        if (list_.Row(i).IsOpen() && list_.Row(i).PortHandle() == device->Ports[0].Handle)
            return i;
    return -1;
}

void TPortController::MarkLost(int row, const QString& cause)
{
    if (row < 0 || row >= list_.Count())
        return;
    list_.Edit(row, [&](TPortRow& x) {
        x.Link = lkLost;
        x.LinkNote = cause;
    });
    const TPortRow& r = list_.Row(row);
    if (row != CommandRow())
        return;   // a stream port: its row says it; the commands still work
    banner_ = TBannerView{};
    banner_.Label39 = QStringLiteral("connection lost: ") + cause;
    banner_.Label40 = QStringLiteral("(") + r.PortName + QStringLiteral("; close the port, check the line and open it again)");
    banner_.Look = TBannerView::Bad;
    communication_.GroupCaption = QStringLiteral("Current settings for connection");
    host_.EnableDeviceActions(false);
    host_.ShowConnectionState();
}

bool TPortController::CheckLines()
{
    bool marked = false;
    for (int i = 0; i < list_.Count(); ++i) {
        const TPortRow& r = list_.Row(i);
        if (!r.IsOpen() || r.Link == lkLost)
            continue;
        if (LineHungUp(r.PortHandle())) {
            MarkLost(i, QStringLiteral("the port is gone"));
            marked = true;
        }
    }
    return marked;
}

QString TPortController::CommandFailed()
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return QString();
    const bool busy = device->WasBusy();
    const uint32_t flags = device->GetErrorFlags();
    if (!busy && (flags & kErrMaskFatal) == 0 && (device->GetStatusWord() & 0xFF) == 0)
        return QString();
    const int row = CommandRow();
    if (busy || !NoReplyFrame(*device))
        return LinkFailureCause(*device);
    // Nothing came back: either the line is gone, or the controller stopped answering on it.
    if (row >= 0 && LineHungUp(list_.Row(row).PortHandle())) {
        MarkLost(row, QStringLiteral("the port is gone"));
        return QStringLiteral("the port is gone");
    }
    const QString cause = LinkFailureCause(*device);
    if (row >= 0 && list_.Row(row).Link == lkConnected)
        MarkLost(row, cause);
    return cause;
}

void TPortController::ShowBusy()
{
    Prompts().Message(nullptr, QStringLiteral("Warning"),
                      QStringLiteral("The device is busy with another operation. Try again when it ends."),
                      QMessageBox::Warning, QMessageBox::Ok);
}

bool TPortController::AnyPortOpen() const
{
    for (int i = 0; i < list_.Count(); ++i)
        if (list_.Row(i).IsOpen())
            return true;
    return false;
}

bool TPortController::ReadPortState(HANDLE handle)
{
    return comm::GetCommTimeouts(handle, &CurrentTimeouts) && comm::GetCommState(handle, &CurrentDcb);
}

void TPortController::ShowPortStateFor(const TPortRow& row)
{
    portPage_ = PortPageView(CurrentDcb, CurrentTimeouts);
    pageBaudSelected_ = !portPage_.value(QStringLiteral("BaudRate")).isEmpty();
    pageBaud_ = pageBaudSelected_ ? int(CurrentDcb.BaudRate) : 19200;

    ShowCommunicationFor(row);
    // The terminal's field follows the address box, which holds 1 to 127: a row without an
    // address (0) reads 01, never the broadcast address 00.
    editAddress_ = Hex(qBound(1, int(row.DevAddress), 127), 2) + QLatin1Char('-') + communication_.AdvAddressText;
    host_.EditAddressChanged(editAddress_);
    host_.ShowPortState();
}

void TPortController::ShowCommunicationFor(const TPortRow& row)
{
    communication_.Address = row.DevAddress;
    communication_.AdvAddressText = Hex(row.DevAdvAddress, 4);
    // The boxes show what the controller reported, never a guess: the scan speed box says how
    // the ports are scanned, not how the controller talks.
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int command = CommandRow();
    if (device && command >= 0 && &list_.Row(command) == &row && row.Link == lkConnected &&
        !device->ConnectionText.isEmpty()) {
        communication_.Interface = device->InterfaceRs485 ? 1 : 0;
        communication_.WakeMode = device->WakeSymbolic ? 1 : 0;
        communication_.BaudIndex = device->BaudIndex <= 4 ? device->BaudIndex : -1;
    } else {
        communication_.Interface = -1;
        communication_.WakeMode = row.WakeMode;
        communication_.BaudIndex = -1;
    }
}

QString TPortController::PortBaudText(const TPortRow& row) const
{
    DCB dcb{};
    if (row.IsOpen() && comm::GetCommState(row.PortHandle(), &dcb))
        return QString::number(dcb.BaudRate) + QStringLiteral(" baud");
    return QString::number(row.OpenDcb.BaudRate) + QStringLiteral(" baud");
}

void TPortController::RowChanged()
{
    portPage_.clear();
    pageBaudSelected_ = false;
    host_.ClearPortPage();
    const TPortRow* row = list_.Current();
    if (!row)
        return;
    switch (row->State) {
    case psClosed:
        host_.SetOpenCloseButtons(true, false);
        if (settings_.LoadPortSettings(CurrentDcb, CurrentTimeouts, row->PortName))
            ShowPortStateFor(*row);
        host_.EnableDeviceActions(false);
        break;
    case psOpen:
        host_.SetOpenCloseButtons(false, true);
        host_.SetMenuButtonEnabled(true);
        ReadPortState(row->PortHandle());
        ShowPortStateFor(*row);
        // A port that is open but has no answering controller (or lost it) offers no device action.
        host_.EnableDeviceActions(row->Connected());
        break;
    case psBusy:
    case psMissing:
        host_.SetOpenCloseButtons(false, false);
        host_.EnableDeviceActions(false);
        break;
    default:
        break;
    }
}

bool TPortController::Open()
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return false;
    host_.OpeningPorts();

    const int first = list_.FirstMarkedCommand();
    if (first < 0)
        return false;
    // The slots change below: a worker's transfer must not be using them. Held until every port
    // is registered, so no transfer starts on a half-registered pair either.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return false;
    }
    list_.SetCurrentRow(first);
    const int group = list_.Row(first).ID_Group;
    const int rememberedId = list_.Row(first).ID;

    int opened = 0;
    bool assigned = false;
    QStringList failures;   // "ttyUSB0: No such file or directory"
    DWORD failureCode = ERROR_SUCCESS;
    int streamOnly = -1;    // a marked command row opened without an address
    {
        TWait wait(host_, QStringLiteral("Opening %1 and asking the controller at address %2...")
                              .arg(list_.Row(first).PortName, AddressText(list_.Row(first).DevAddress)));
        TSerialPortList::TDetach detach(list_);
        // The command port first: the no-command port's "telemetry off" request needs it registered.
        std::vector<int> order;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < list_.Count(); ++i) {
                const TPortRow& r = list_.Row(i);
                if (r.ID_Group != group || r.State != psClosed)
                    continue;
                if (pass == 0 ? r.Selected1 : (!r.Selected1 && r.Selected2))
                    order.push_back(i);
            }
        }

        for (int i : order) {
            const TPortRow& r = list_.Row(i);
            const QByteArray path = PortPath(r).toLocal8Bit();
            if (!AccessCOM(path.constData())) {
                failureCode = comm::GetLastError();
                failures << r.PortName;
                continue;
            }
            HANDLE handle = nullptr;
            if (pageBaudSelected_) {
                CurrentDcb.BaudRate = static_cast<DWORD>(ScanBaud ? ScanBaud() : 19200);
                DCB dcb = CurrentDcb;
                COMMTIMEOUTS timeouts = CurrentTimeouts;
                handle = OpenCOM(path.constData(), int(CurrentDcb.BaudRate), &dcb, &timeouts);
            } else {
                handle = OpenCOM(path.constData(), 19200, nullptr, nullptr);
            }
            if (!handle) {
                failureCode = comm::GetLastError();
                failures << r.PortName;
                continue;
            }
            ++opened;
            PurgeCOM(handle);

            const bool isCommand = !assigned && r.DevAddress >= 1;
            if (!assigned && !isCommand && r.Selected1)
                streamOnly = i;
            list_.Edit(i, [&](TPortRow& x) {
                x.bOpened = true;
                x.State = psOpen;
                x.Handle = TPortRow::HandleValue(handle);
                x.OpenDcb = CurrentDcb;
                x.OpenTimeouts = CurrentTimeouts;
                x.CommandInterface = isCommand ? 1 : 0;
                x.Link = lkNone;
                x.LinkNote.clear();
            });
            if (isCommand) {
                device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
                device->PortGroup = r.ID_Group;
                assigned = true;
            }
            list_.SetCurrentRow(i);
            list_.RunRowChanged();

            TPortSlot slot;
            InitPortSlot(slot);
            slot.Number = PortNumber(r.PortName);
            slot.PortNumber = slot.Number;
            slot.Baud = pageBaudSelected_ ? pageBaud_ : 19200;
            slot.Handle = handle;
            slot.Settings = CurrentDcb;
            slot.Timeouts = CurrentTimeouts;
            slot.Open = 1;
            slot.CommandInterface = assigned ? 1 : 0;
            slot.WakeSymbolic = r.WakeMode != 0 ? 1 : 0;
            if (isCommand) {
                device->RegisterPorts(&slot, nullptr);
                AfterConnect(i);
            } else {
                device->RegisterPorts(nullptr, &slot);
                // Telemetry off goes through the command port; without an answering controller
                // there is nobody to ask.
                if (const int command = CommandRow(); command >= 0 && list_.Row(command).Connected())
                    device->SetTelemetryMask(10, 0);
                device->StartTelemetry();
            }
        }

        int target = -1;
        for (int i = 0; i < list_.Count() && target < 0; ++i)
            if (list_.Row(i).IsOpen() && list_.Row(i).CommandInterface == 1)
                target = i;
        if (target < 0)
            target = list_.FindID(rememberedId);
        list_.SetCurrentRow(target);
    }
    list_.RunRowChanged();

    if (const TPortRow* row = list_.Current(); row && row->Connected() && row->WakeMode != device->WakeSymbolic &&
                                               !device->ConnectionText.isEmpty())
        list_.Edit(list_.CurrentRow(), [&](TPortRow& x) { x.WakeMode = device->WakeSymbolic; });

    if (!assigned && streamOnly >= 0) {
        // Opened, but not as a command port: say why nothing was read instead of looking idle.
        banner_ = TBannerView{};
        banner_.Label39 = QStringLiteral("No controller information was read: the device address of %1 is 0x00")
                              .arg(list_.Row(streamOnly).PortName);
        banner_.Label40 = QStringLiteral("(the port was opened for telemetry only; give it an address from 0x01 to "
                                         "0x7F, close it and open it again)");
        banner_.Look = TBannerView::Warning;
        host_.EnableDeviceActions(false);
        host_.ShowConnectionState();
    }
    if (opened > 0) {
        host_.SetMenuButtonEnabled(true);
        host_.SetGridEnabled(false);
    }
    // The slots are settled: a box waits for the user, and no worker may wait on this lock
    // meanwhile.
    lock.unlock();
    if (!failures.isEmpty())
        ShowSystemError(failureCode, QStringLiteral("Error"),
                        QStringLiteral("%1 could not be opened: ").arg(failures.join(QStringLiteral(", "))));
    return true;
}

bool TPortController::AfterConnect(int row)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return false;
    TDeviceInfoReport report;
    {
        TWait wait(host_, QStringLiteral("Reading the controller at address %1 on %2...")
                              .arg(AddressText(device->GetAddress()), list_.Row(row).PortName));
        ReadDeviceInfo(*device, *status_, ClearDumps, &report);
    }
    if (StatusChanged)
        StatusChanged(*status_);

    const TPortRow& r = list_.Row(row);
    if (!report.Answered) {
        // Open, but nobody there: the port stays open so another address can be tried.
        const bool gone = LineHungUp(r.PortHandle());
        const QString cause = gone ? QStringLiteral("the port is gone") : report.Cause;
        list_.Edit(row, [&](TPortRow& x) {
            x.Link = gone ? lkLost : lkSilent;
            x.LinkNote = cause;
        });
        banner_ = TBannerView{};
        banner_.Label39 = gone ? QStringLiteral("connection lost: the port is gone")
                               : QStringLiteral("No controller answered at address %1, %2")
                                     .arg(AddressText(device->GetAddress()), PortBaudText(r));
        banner_.Label40 = QStringLiteral("(%1 on %2)").arg(cause, r.PortName);
        banner_.Look = TBannerView::Bad;
        communication_.GroupCaption = QStringLiteral("Current settings for connection");
        ShowCommunicationFor(list_.Row(row));
        host_.EnableDeviceActions(false);
        host_.ShowConnectionState();
        return false;
    }
    list_.Edit(row, [&](TPortRow& x) {
        x.Link = lkConnected;
        x.LinkNote = report.Cause;
    });
    TemperatureOffset = OffsetForUnits(device->TemperatureUnits);
    host_.UpdateUnitLabels();
    host_.AfterDeviceInfo();

    const TPortRow& connected = list_.Row(row);
    QString head = device->InfoText;
    if (!device->FirmwareText.isEmpty())
        head += QStringLiteral(" (") + device->FirmwareText + QLatin1Char(')');
    if (head.trimmed().isEmpty())
        head = QStringLiteral("Controller at address %1").arg(AddressText(device->GetAddress()));
    banner_ = TBannerView{};
    banner_.Label39 = head.trimmed();
    const QString connection = device->ConnectionText.isEmpty()
                                   ? QStringLiteral("connected at ") + PortBaudText(connected)
                                   : device->ConnectionText;
    banner_.Label40 = connection + QStringLiteral(" (") + connected.PortName + QLatin1Char(')');
    if (!report.NotRead.isEmpty())
        banner_.Label40 += QStringLiteral("; not read: %1 (%2)").arg(report.NotRead.join(QStringLiteral(", ")), report.Cause);
    banner_.Connected = true;
    banner_.Look = report.NotRead.isEmpty() ? TBannerView::Good : TBannerView::Warning;
    communication_.GroupCaption = device->ConnectionText.isEmpty() ? QStringLiteral("Current settings for connection")
                                                                   : device->ConnectionText;
    ShowCommunicationFor(connected);
    host_.EnableDeviceActions(true);
    host_.ShowConnectionState();
    return true;
}

bool TPortController::CloseCommandPorts(TKR7700Adv& device)
{
    // A worker's transaction (the Z-meter's ping) may hold the object for a moment; the ports
    // must not be marked closed while it still has them.
    const auto deadline = std::chrono::steady_clock::now() + closeWait_;
    for (;;) {
        if (device.CloseAllPorts())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool TPortController::Close()
{
    host_.CloseMonitor();
    TKR7700Adv* device = device_ ? device_() : nullptr;
    bool allClosed = true;
    bool saveFailed = false;
    QString saveError;
    {
        TWait wait(host_, QStringLiteral("Closing the ports..."));
        TSerialPortList::TDetach detach(list_);
        std::set<HANDLE> closedThisPass;
        for (int i = 0; i < list_.Count(); ++i) {
            const TPortRow& r = list_.Row(i);
            if (!r.IsOpen())
                continue;
            // Each open port keeps the settings it was opened with; ports that weren't open keep
            // whatever they had stored.
            QString error;
            if (!settings_.SavePortSettings(r.OpenDcb, r.OpenTimeouts, r.CommandInterface, r.WakeMode,
                                            r.DevAdvAddress, r.DevAddress, r.PortName, &error)) {
                saveFailed = true;
                saveError = error;
            }

            const HANDLE handle = r.PortHandle();
            bool closed = false;
            if (closedThisPass.count(handle)) {
                closed = true;
            } else if (device && device->Ports[0].Open && device->Ports[0].Handle == handle) {
                const HANDLE slotHandles[2] = {device->Ports[0].Handle,
                                               device->Ports[1].Open ? device->Ports[1].Handle : nullptr};
                closed = CloseCommandPorts(*device);
                if (closed)
                    closedThisPass.insert(std::begin(slotHandles), std::end(slotHandles));
            } else if (device && device->Ports[1].Open && device->Ports[1].Handle == handle) {
                closed = device->WithLock([&] {
                    device->StopTelemetry(true);
                    CloseCOM(handle);
                    device->Ports[1].Handle = nullptr;
                    device->Ports[1].Open = 0;
                });
            } else {
                // Not (or no longer) in a slot of the object: this window holds it alone.
                CloseCOM(handle);
                closed = true;
            }
            if (closed) {
                closedThisPass.insert(handle);
                list_.Edit(i, [](TPortRow& x) {
                    x.bOpened = false;
                    x.State = psClosed;
                    x.Handle = kNoHandle;
                    x.CommandInterface = 0;
                    x.Link = lkNone;
                    x.LinkNote.clear();
                });
            } else {
                allClosed = false;
            }
        }
    }
    list_.RunRowChanged();

    if (saveFailed)
        Prompts().Message(nullptr, QStringLiteral("Error"), saveError, QMessageBox::Information, QMessageBox::Ok);

    if (!allClosed) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The device is busy with another operation, so its port stays open.\n"
                                         "Wait until the operation ends and press Close again."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    banner_ = TBannerView{};
    banner_.Label39 = QStringLiteral("Select and open port to which the device is connected");
    communication_.GroupCaption = QStringLiteral("Current settings for connection");
    host_.ShowDisconnected();
    host_.EnableDeviceActions(false);
    host_.SetGridEnabled(true);
    host_.SetMenuButtonEnabled(false);
    host_.PortsClosed();
    return true;
}

void TPortController::Rescan()
{
    const int baud = ScanBaud ? ScanBaud() : 19200;
    CurrentDcb.BaudRate = static_cast<DWORD>(baud);
    TWait wait(host_, QStringLiteral("Looking for controllers on the serial ports at %1 baud...").arg(baud));
    list_.GetSerealList(baud);
}

bool TPortController::ApplyTimeouts(const QStringList& texts)
{
    if (texts.size() != 5)
        return false;
    DWORD values[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        const double v = texts.at(i).trimmed().toDouble(&ok);
        if (!ok || v < 0 || v > 4294967295.0)
            return false;
        values[i] = static_cast<DWORD>(v);
    }
    const COMMTIMEOUTS timeouts{values[0], values[1], values[2], values[3], values[4]};
    const TPortRow* row = list_.Current();
    const HANDLE handle = row ? row->PortHandle() : nullptr;

    // A port the controller object holds is changed only between its transfers; its slot keeps
    // the read form its transactions use.
    TKR7700Adv* device = device_ ? device_() : nullptr;
    std::unique_lock<std::recursive_mutex> lock;
    int slot = -1;
    if (device && handle) {
        for (int n = 0; n < 2 && slot < 0; ++n)
            if (device->Ports[n].Open && device->Ports[n].Handle == handle)
                slot = n;
        if (slot >= 0) {
            lock = device->TryLock();
            if (!lock.owns_lock()) {
                ShowBusy();
                return false;
            }
        }
    }
    CurrentTimeouts = timeouts;
    const bool ok = comm::SetCommTimeouts(handle, &CurrentTimeouts);
    const DWORD error = ok ? ERROR_SUCCESS : handle ? comm::GetLastError() : ERROR_INVALID_HANDLE;
    if (ok) {
        // What the port now runs with is what Close keeps for it.
        list_.Edit(list_.CurrentRow(), [](TPortRow& x) { x.OpenTimeouts = CurrentTimeouts; });
        if (slot >= 0)
            device->Ports[slot].Timeouts = CurrentTimeouts;
    }
    PurgeCOM(handle);
    // The port is left alone from here: the box is shown with the object free for the workers.
    if (lock.owns_lock())
        lock.unlock();
    if (!ok)
        ShowSystemError(error, QStringLiteral("Error SetCommTimeouts"));
    return ok;
}

void TPortController::SetEditAddress(int address, int advAddress)
{
    editAddress_ = Hex(address & 0xFF, 2) + QLatin1Char('-') + Hex(advAddress & 0xFFFF, 4);
    host_.EditAddressChanged(editAddress_);
}

bool TPortController::CommunicationApply(const TCommunicationInput& input)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    if (!device || current < 0)
        return false;
    auto tell = [this](const QString& caption, const QString& text, QMessageBox::Icon icon) {
        Prompts().Message(nullptr, caption, text, icon, QMessageBox::Ok);
    };
    if (!list_.Row(current).Connected()) {
        const TPortRow& r = list_.Row(current);
        const QString why = !r.IsOpen() ? QStringLiteral("the port is not open")
                            : r.LinkNote.isEmpty() ? QStringLiteral("no controller answers on it")
                                                   : r.LinkNote;
        tell(QStringLiteral("Warning"),
             QStringLiteral("Nothing was sent: the controller on %1 is not connected (%2).").arg(r.PortName, why),
             QMessageBox::Warning);
        return false;
    }

    bool ok = false;
    const int adv = input.AdvAddressText.trimmed().toInt(&ok, 16);
    if (!ok || adv < 0 || adv > 0xFFFF) {
        ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(input.AdvAddressText));
        return false;
    }
    // An empty box would go out as index 255: the controller must never be sent a speed or
    // interface it has no number for.
    if (input.Interface < 0 || input.Interface > 1 || input.WakeMode < 0 || input.WakeMode > 1 ||
        input.BaudIndex < 0 || input.BaudIndex >= kBauds.size()) {
        tell(QStringLiteral("Warning"), QStringLiteral("Choose the command interface and the baud rate first."),
             QMessageBox::Warning);
        return false;
    }

    // Only what differs from what the controller reported goes out.
    const bool interfaceKnown = !device->ConnectionText.isEmpty();
    const bool addressChanged = input.Address != list_.Row(current).DevAddress;
    const bool advChanged = adv != list_.Row(current).DevAdvAddress;
    const bool settingsChanged = !interfaceKnown || input.Interface != device->InterfaceRs485 ||
                                 input.BaudIndex != device->BaudIndex || input.WakeMode != device->WakeSymbolic;
    if (!addressChanged && !advChanged && !settingsChanged) {
        tell(QStringLiteral("Information"), QStringLiteral("Nothing to apply: the controller already uses these settings."),
             QMessageBox::Information);
        return true;
    }
    const QString newSettings = SettingsText(input.Interface, input.WakeMode, input.BaudIndex);
    const int newBaud = kBauds.at(input.BaudIndex).toInt();
    if (settingsChanged) {
        // The controller answers the request and then talks the new way: this connection ends.
        const QString now = interfaceKnown ? SettingsText(device->InterfaceRs485, device->WakeSymbolic, device->BaudIndex)
                                           : QStringLiteral("settings this program could not read");
        const QString question = QStringLiteral("The controller is to use %1 from now on (it uses %2 now).\n"
                                                "That ends the present connection: afterwards the port has to be "
                                                "opened again with the new settings.\n\nApply?")
                                     .arg(newSettings, now);
        if (Prompts().Message(nullptr, QString::fromLatin1(kProgramTitle), question, QMessageBox::Question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return false;
    }

    QStringList done, failed;
    {
        TWait wait(host_, QStringLiteral("Sending the connection settings to the controller..."));
        if (addressChanged) {
            if (device->SetNetworkAddress(static_cast<uint8_t>(input.Address))) {
                list_.Edit(current, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(input.Address); });
                const TPortRow& r = list_.Row(current);
                device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
                SetEditAddress(r.DevAddress, r.DevAdvAddress);
                communication_.Address = r.DevAddress;
                done << QStringLiteral("The device address is now %1.").arg(AddressText(r.DevAddress));
            } else {
                failed << QStringLiteral("The device address was not changed: %1.").arg(CommandFailed());
            }
        }
        if (advChanged && failed.isEmpty()) {
            list_.Edit(current, [&](TPortRow& x) { x.DevAdvAddress = static_cast<uint16_t>(adv); });
            const TPortRow& r = list_.Row(current);
            device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
            SetEditAddress(r.DevAddress, r.DevAdvAddress);
            communication_.AdvAddressText = Hex(adv, 4);
        }
        if (settingsChanged && failed.isEmpty()) {
            const int oldBaudIndex = interfaceKnown ? device->BaudIndex : -1;
            if (device->WriteInterfaceSettings(static_cast<uint8_t>(input.Interface),
                                               static_cast<uint8_t>(input.BaudIndex),
                                               static_cast<uint8_t>(input.WakeMode))) {
                device->InterfaceRs485 = static_cast<uint8_t>(input.Interface);
                device->BaudIndex = static_cast<uint8_t>(input.BaudIndex);
                device->WakeSymbolic = static_cast<uint8_t>(input.WakeMode);
                device->ConnectionText = ConnectionTextOf(device->InterfaceRs485, device->WakeSymbolic, device->BaudIndex);
                communication_.Interface = input.Interface;
                communication_.BaudIndex = input.BaudIndex;
                communication_.WakeMode = input.WakeMode;
                communication_.GroupCaption = device->ConnectionText;
                if (input.BaudIndex != oldBaudIndex) {
                    // The next Open uses the new speed; the port itself stays at its speed
                    // until it is closed, and nothing here claims otherwise.
                    list_.Edit(current, [&](TPortRow& x) { x.OpenDcb.BaudRate = static_cast<DWORD>(newBaud); });
                    host_.SetScanBaud(newBaud);
                }
                const QString next = input.Interface == 1
                                         ? QStringLiteral("Close the port: the controller now takes commands on its "
                                                          "RS-485 line at %1 baud.")
                                               .arg(newBaud)
                                         : QStringLiteral("Close the port and open it again at %1 baud.").arg(newBaud);
                list_.Edit(current, [&](TPortRow& x) {
                    x.Link = lkChanged;
                    x.LinkNote = QStringLiteral("the controller's connection settings changed");
                });
                banner_ = TBannerView{};
                banner_.Label39 = QStringLiteral("The controller now uses ") + newSettings;
                banner_.Label40 = QStringLiteral("(") + next + QLatin1Char(')');
                banner_.Look = TBannerView::Warning;
                host_.EnableDeviceActions(false);
                host_.ShowConnectionState();
                done << QStringLiteral("The controller now uses %1.").arg(newSettings) << next;
            } else {
                failed << QStringLiteral("The interface settings were not changed: %1.").arg(CommandFailed());
            }
        }
    }
    host_.ShowPortState();
    if (failed.isEmpty())
        tell(QStringLiteral("Information"), done.join(QLatin1Char('\n')), QMessageBox::Information);
    else
        tell(QStringLiteral("Error"), (done + failed).join(QLatin1Char('\n')), QMessageBox::Warning);
    return failed.isEmpty();
}

void TPortController::SelectDeviceAddress()
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    if (!device || current < 0)
        return;
    bool ok = false;
    const int proposed = editAddress_.left(2).toInt(&ok, 16);
    if (!ok) {
        ConversionError(QStringLiteral("'$%1' is not a valid integer value").arg(editAddress_.left(2)));
        return;
    }
    QString answer = QString::number(proposed);
    if (!Prompts().InputText(nullptr, QStringLiteral("Select device address"), QStringLiteral("Input number (1-127):"),
                             answer))
        return;
    const int address = answer.trimmed().toInt(&ok, 10);
    if (!ok) {
        ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(answer));
        return;
    }
    if (address < 1 || address > 127) {
        ConversionError(QStringLiteral("'%1' is not a device address (1-127)").arg(answer));
        return;
    }

    // The probe talks on the port and may put it into the command slot: both only between a
    // worker's transfers.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return;
    }
    // What the row and the terminal said before: a probe that finds nobody leaves them so.
    const uint16_t oldAddress = list_.Row(current).DevAddress;
    const QString oldEditAddress = editAddress_;
    list_.Edit(current, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(address); });
    SetEditAddress(address, 0x0200);

    TProbeOutcome outcome = TProbeOutcome::NotFound;
    {
        TSerialPortList::TDetach detach(list_);
        const TPortRow& r = list_.Row(current);
        TProbeRequest request;
        request.Handle = r.PortHandle();
        request.PortPath = PortPath(r);
        request.AddressText = editAddress_;
        request.Binary = true;
        request.ScanBaud = ScanBaud ? ScanBaud() : 19200;
        request.TimeoutMs = probeTimeoutMs_;
        if (!request.Handle)
            CurrentDcb.BaudRate = static_cast<DWORD>(request.ScanBaud);
        TProbeResult result;
        // The telemetry reader must not take the probe's reply off a stream port.
        const bool streamPort = request.Handle && device->Ports[1].Open && device->Ports[1].Handle == request.Handle;
        if (streamPort)
            device->StopTelemetry(true);
        {
            TWait wait(host_, QStringLiteral("Asking address %1 on %2 for its interface settings...")
                                  .arg(AddressText(address), r.PortName));
            result = ProbeDeviceAddress(request, device);
        }
        if (streamPort && result.Outcome != TProbeOutcome::Found)
            device->StartTelemetry();
        outcome = result.Outcome;
        if (outcome == TProbeOutcome::Found) {
            list_.Edit(current, [&](TPortRow& x) {
                x.Firmware = result.Firmware;
                x.DevAddress = static_cast<uint16_t>(result.Address);
            });
            const TPortRow& row = list_.Row(current);
            const HANDLE handle = row.PortHandle();
            // A closed port only learns what answers on it; an open one becomes the command port
            // unless another port already is.
            const bool commandSlotFree = !device->Ports[0].Open || device->Ports[0].Handle == nullptr;
            if (handle && (device->Ports[0].Handle == handle || commandSlotFree)) {
                if (device->Ports[0].Handle != handle) {
                    if (device->Ports[1].Open && device->Ports[1].Handle == handle) {
                        device->StopTelemetry(true);
                        device->Ports[1].Handle = nullptr;
                        device->Ports[1].Open = 0;
                    }
                    TPortSlot slot;
                    InitPortSlot(slot);
                    slot.Number = slot.PortNumber = PortNumber(row.PortName);
                    slot.Baud = pageBaudSelected_ ? pageBaud_ : 19200;
                    slot.Handle = handle;
                    slot.Settings = row.OpenDcb;
                    slot.Timeouts = row.OpenTimeouts;
                    slot.Open = 1;
                    slot.CommandInterface = 1;
                    slot.WakeSymbolic = row.WakeMode != 0 ? 1 : 0;
                    device->RegisterPorts(&slot, nullptr);
                }
                list_.Edit(current, [](TPortRow& x) { x.CommandInterface = 1; });
                device->SetAddress(static_cast<uint8_t>(address), 0x0200);
                AfterConnect(current);
            }
        } else {
            list_.Edit(current, [&](TPortRow& x) { x.DevAddress = oldAddress; });
            editAddress_ = oldEditAddress;
            host_.EditAddressChanged(editAddress_);
        }
    }
    lock.unlock();
    if (outcome == TProbeOutcome::NotFound)
        Prompts().Message(nullptr, QStringLiteral("Warning"), QStringLiteral("Device not found!"),
                          QMessageBox::Warning, QMessageBox::Ok);
    else if (outcome == TProbeOutcome::Busy)
        ShowBusy();
    else if (outcome == TProbeOutcome::NoFormat)
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("Nothing was sent: the request format of command 0x4B is missing from "
                                         "\"%1\".").arg(QString::fromLatin1(kCommandFileName)),
                          QMessageBox::Warning, QMessageBox::Ok);
    list_.RunRowChanged();
    CheckLines();
}

void TPortController::TryConnection()
{
    if (switch_.Running())
        return;
    // What is missing is said before anything is asked: a port, then the code, then the question.
    const TPortRow* row = list_.Current();
    if (!row) {
        Prompts().Message(nullptr, QStringLiteral("Warning"), QStringLiteral("Choose the port of the controller first."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    const QByteArray code = AccessCode ? AccessCode() : QByteArray();
    if (!ValidAccessCode(code)) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The interface access code is not set, so nothing was sent.\n"
                                         "Set AccessCode (4 characters) in section [ProgramParams] of \"%1\".")
                              .arg(QString::fromLatin1(kSettingsFileName)),
                          QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    if (Prompts().Message(nullptr, QString::fromLatin1(kProgramTitle), QStringLiteral("Override connection settings?"),
                          QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The row may have moved while the question was open.
    row = list_.Current();
    if (!row)
        return;
    const int baud = ScanBaud ? ScanBaud() : 19200;
    switchPort_ = row->PortName;
    if (switch_.Start(PortPath(*row), baud, code))
        host_.SwitchProgress(9600, 0, 6);
}

void TPortController::SwitchProgressed(int speed, int step, int steps)
{
    host_.SwitchProgress(speed, step, steps);
}

void TPortController::ConnectionFinished(int result, int connectBaud)
{
    host_.SwitchEnded();
    const QString target = QStringLiteral("RS232-BIN-") + QString::number(connectBaud);
    auto warn = [this](const QString& text) {
        Prompts().Message(nullptr, QStringLiteral("Warning"), text, QMessageBox::Warning, QMessageBox::Ok);
    };
    switch (result) {
    case TInterfaceSwitch::kDone:
        Prompts().Message(nullptr, QStringLiteral("Result"),
                          QStringLiteral("Congratulations. \nNow you can use the following Adjustment connection: RS232-BIN-") +
                              QString::number(connectBaud),
                          QMessageBox::Information, QMessageBox::Ok);
        Rescan();
        break;
    case TInterfaceSwitch::kStopped:
        break;
    case TInterfaceSwitch::kCancelled:
        warn(QStringLiteral("The switch to %1 was cancelled; the controller may have got part of the settings.").arg(target));
        break;
    case TInterfaceSwitch::kNotConfirmed:
        warn(QStringLiteral("The connection settings were sent at every speed, but no controller answered at %1 baud "
                            "afterwards, so the switch to %2 is not confirmed.\n"
                            "Check the line and the access code, then try again.")
                 .arg(connectBaud)
                 .arg(target));
        break;
    case TInterfaceSwitch::kOtherSettings:
        warn(QStringLiteral("The connection settings were sent, but the controller that answered at %1 baud reports %2, "
                            "not %3.")
                 .arg(connectBaud)
                 .arg(switch_.Reported(), target));
        break;
    case TInterfaceSwitch::kNotTerminal:
        warn(QStringLiteral("%1 is not a serial port, so nothing was sent.").arg(switchPort_));
        break;
    case TInterfaceSwitch::kPortBusy:
        warn(QStringLiteral("The port is in use (open in this program or another one), so nothing was sent.\n"
                            "Close the port and try again."));
        break;
    default:
        Prompts().Message(nullptr, QStringLiteral("Error"),
                          QStringLiteral("The connection settings were not sent: the port could not be opened or written."),
                          QMessageBox::Warning, QMessageBox::Ok);
        break;
    }
}

bool TPortController::TakeOverAddress(int address)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    if (!device || current < 0 || address < 1 || address > 127)
        return false;
    {
        // One change over the group: the row-change handler must not run for the rows in between.
        TSerialPortList::TDetach detach(list_);
        const int group = list_.Row(current).ID_Group;
        for (int i = 0; i < list_.Count(); ++i)
            if (list_.Row(i).ID_Group == group)
                list_.Edit(i, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(address); });
        list_.SetCurrentRow(current);
    }
    const TPortRow& r = list_.Row(current);
    device->SetAddress(static_cast<uint8_t>(address), r.DevAdvAddress);
    communication_.Address = address;
    SetEditAddress(address, r.DevAdvAddress);
    return true;
}
