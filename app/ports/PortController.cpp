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
} // namespace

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

void TPortController::ShowSystemError(DWORD code, const QString& caption)
{
    Prompts().Message(nullptr, caption, SystemErrorText(code), QMessageBox::Information, QMessageBox::Ok);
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

    communication_.Address = row.DevAddress;
    communication_.AdvAddressText = Hex(row.DevAdvAddress, 4);
    communication_.WakeMode = row.WakeMode;
    const int scan = ScanBaud ? ScanBaud() : 19200;
    communication_.BaudIndex = int(kBauds.indexOf(QString::number(scan)));
    // The terminal's field follows the address box, which holds 1 to 127: a row without an
    // address (0) reads 01, never the broadcast address 00.
    editAddress_ = Hex(qBound(1, int(row.DevAddress), 127), 2) + QLatin1Char('-') + communication_.AdvAddressText;
    host_.EditAddressChanged(editAddress_);
    host_.ShowPortState();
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
        host_.EnableDeviceActions(row->CommandInterface != 0);
        break;
    case psBusy:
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
    // The slots change below: a worker's transfer must not be using them. Held to the end, so
    // no transfer starts on a half-registered pair either.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return false;
    }
    list_.SetCurrentRow(first);
    const int group = list_.Row(first).ID_Group;
    const int rememberedId = list_.Row(first).ID;

    int opened = 0;
    {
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

        bool assigned = false;
        for (int i : order) {
            const TPortRow& r = list_.Row(i);
            const QByteArray path = PortPath(r).toLocal8Bit();
            if (!AccessCOM(path.constData()))
                continue;
            HANDLE handle = nullptr;
            if (pageBaudSelected_) {
                CurrentDcb.BaudRate = static_cast<DWORD>(ScanBaud ? ScanBaud() : 19200);
                DCB dcb = CurrentDcb;
                COMMTIMEOUTS timeouts = CurrentTimeouts;
                handle = OpenCOM(path.constData(), int(CurrentDcb.BaudRate), &dcb, &timeouts);
            } else {
                handle = OpenCOM(path.constData(), 19200, nullptr, nullptr);
            }
            if (!handle)
                continue;
            ++opened;
            PurgeCOM(handle);

            const bool isCommand = !assigned && r.DevAddress >= 1;
            list_.Edit(i, [&](TPortRow& x) {
                x.bOpened = true;
                x.State = psOpen;
                x.Handle = TPortRow::HandleValue(handle);
                x.OpenDcb = CurrentDcb;
                x.OpenTimeouts = CurrentTimeouts;
                x.CommandInterface = isCommand ? 1 : 0;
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

    if (const TPortRow* row = list_.Current(); row && row->WakeMode != device->WakeSymbolic && row->IsOpen() &&
                                               row->CommandInterface)
        list_.Edit(list_.CurrentRow(), [&](TPortRow& x) { x.WakeMode = device->WakeSymbolic; });

    if (opened > 0) {
        host_.SetMenuButtonEnabled(true);
        host_.SetGridEnabled(false);
    }
    return true;
}

void TPortController::AfterConnect(int row)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return;
    ReadDeviceInfo(*device, *status_, ClearDumps);
    if (StatusChanged)
        StatusChanged(*status_);
    TemperatureOffset = OffsetForUnits(device->TemperatureUnits);
    host_.UpdateUnitLabels();
    host_.AfterDeviceInfo();
    ShowConnectionState(list_.Row(row));
}

void TPortController::ShowConnectionState(const TPortRow& row)
{
    TKR7700Adv* device = device_();
    banner_.Label39 = device->InfoText + QStringLiteral(" (") + device->FirmwareText + QLatin1Char(')');
    banner_.Label40 = device->ConnectionText + QStringLiteral(" (") + row.PortName + QLatin1Char(')');
    banner_.Connected = true;
    communication_.GroupCaption = device->ConnectionText;
    communication_.Interface = device->InterfaceRs485 ? 1 : 0;
    communication_.WakeMode = device->WakeSymbolic ? 1 : 0;
    communication_.BaudIndex = device->BaudIndex <= 4 ? device->BaudIndex : -1;
    host_.EnableDeviceActions(true);
    host_.ShowConnectionState();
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
    if (!ok) {
        ShowSystemError(handle ? comm::GetLastError() : ERROR_INVALID_HANDLE, QStringLiteral("Error SetCommTimeouts"));
    } else {
        // What the port now runs with is what Close keeps for it.
        list_.Edit(list_.CurrentRow(), [](TPortRow& x) { x.OpenTimeouts = CurrentTimeouts; });
        if (slot >= 0)
            device->Ports[slot].Timeouts = CurrentTimeouts;
    }
    PurgeCOM(handle);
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

    if (input.Address != list_.Row(current).DevAddress) {
        if (device->SetNetworkAddress(static_cast<uint8_t>(input.Address))) {
            list_.Edit(current, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(input.Address); });
            const TPortRow& r = list_.Row(current);
            device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
            SetEditAddress(r.DevAddress, r.DevAdvAddress);
            communication_.Address = r.DevAddress;
        }
    }

    bool ok = false;
    const int adv = input.AdvAddressText.trimmed().toInt(&ok, 16);
    if (!ok || adv < 0 || adv > 0xFFFF) {
        qCWarning(lcPorts) << "extended address is not a hexadecimal number:" << input.AdvAddressText;
        return false;
    }
    if (adv != list_.Row(current).DevAdvAddress) {
        list_.Edit(current, [&](TPortRow& x) { x.DevAdvAddress = static_cast<uint16_t>(adv); });
        const TPortRow& r = list_.Row(current);
        device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
        SetEditAddress(r.DevAddress, r.DevAdvAddress);
        communication_.AdvAddressText = Hex(adv, 4);
    }

    // An empty box would go out as index 255: the controller must never be sent a speed or
    // interface it has no number for.
    if (input.Interface < 0 || input.Interface > 1 || input.WakeMode < 0 || input.WakeMode > 1 ||
        input.BaudIndex < 0 || input.BaudIndex >= kBauds.size()) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("Choose the command interface and the baud rate first."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    const int oldBaudIndex = device->BaudIndex;
    const bool written = device->WriteInterfaceSettings(static_cast<uint8_t>(input.Interface),
                                                        static_cast<uint8_t>(input.BaudIndex),
                                                        static_cast<uint8_t>(input.WakeMode));
    if (written) {
        device->InterfaceRs485 = static_cast<uint8_t>(input.Interface);
        device->BaudIndex = static_cast<uint8_t>(input.BaudIndex);
        device->WakeSymbolic = static_cast<uint8_t>(input.WakeMode);
        communication_.Interface = input.Interface;
        communication_.BaudIndex = input.BaudIndex;
        communication_.WakeMode = input.WakeMode;
    }

    if (input.BaudIndex >= 0 && input.BaudIndex < kBauds.size()) {
        const int baud = kBauds.at(input.BaudIndex).toInt();
        CurrentDcb.BaudRate = static_cast<DWORD>(baud);
        pageBaud_ = baud;
        pageBaudSelected_ = true;
        portPage_[QStringLiteral("BaudRate")] = kBauds.at(input.BaudIndex);
        host_.ShowPortState();
    }

    if (!written) {
        Prompts().Message(nullptr, QStringLiteral("Error"),
                          QStringLiteral("The device did not accept the interface settings (0x4B).\n"
                                         "Use \"Get Last Error\" to see why."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    if (input.BaudIndex != oldBaudIndex && input.BaudIndex >= 0 && input.BaudIndex < kBauds.size()) {
        Prompts().Message(nullptr, QStringLiteral("Information"),
                          QStringLiteral("The device now communicates at %1 baud.\n"
                                         "Close the port and open it again at %1 baud.")
                              .arg(kBauds.at(input.BaudIndex)),
                          QMessageBox::Information, QMessageBox::Ok);
    }
    return true;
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
        qCWarning(lcPorts) << "the terminal's address field holds no hexadecimal address:" << editAddress_;
        return;
    }
    QString answer = QString::number(proposed);
    if (!Prompts().InputText(nullptr, QStringLiteral("Select device address"), QStringLiteral("Input number (1-127):"),
                             answer))
        return;
    const int address = answer.trimmed().toInt(&ok, 10);
    if (!ok || address < 1 || address > 127) {
        qCWarning(lcPorts) << "not a device address:" << answer;
        return;
    }

    // The probe talks on the port and may put it into the command slot: both only between a
    // worker's transfers.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return;
    }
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
        // The telemetry reader of a port open as the stream port would take the probe's reply
        // off the line: it rests while the probe talks there.
        const bool readerRested = request.Handle && device->Ports[1].Open &&
                                  device->Ports[1].Handle == request.Handle && device->Streaming;
        if (readerRested)
            device->StopTelemetry(true);
        const TProbeResult result = ProbeDeviceAddress(request, device);
        outcome = result.Outcome;
        if (readerRested && outcome != TProbeOutcome::Found)
            device->StartTelemetry();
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
        }
    }
    lock.unlock();
    if (outcome == TProbeOutcome::NotFound)
        Prompts().Message(nullptr, QStringLiteral("Warning"), QStringLiteral("Device not found!"),
                          QMessageBox::Warning, QMessageBox::Ok);
    else if (outcome == TProbeOutcome::Busy)
        ShowBusy();
    list_.RunRowChanged();
}

void TPortController::TryConnection()
{
    if (Prompts().Message(nullptr, QString::fromLatin1(kProgramTitle), QStringLiteral("Override connection settings?"),
                          QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (switch_.Running())
        return;
    const QByteArray code = AccessCode ? AccessCode() : QByteArray();
    if (!ValidAccessCode(code)) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The interface access code is not set, so nothing was sent.\n"
                                         "Set AccessCode (4 characters) in section [ProgramParams] of \"%1\".")
                              .arg(QString::fromLatin1(kSettingsFileName)),
                          QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    const TPortRow* row = list_.Current();
    if (!row)
        return;
    const int baud = ScanBaud ? ScanBaud() : 19200;
    switch_.Start(PortPath(*row), baud, code);
}

void TPortController::ConnectionFinished(int result, int connectBaud)
{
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
    case TInterfaceSwitch::kPortBusy:
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The port is in use (open in this program or another one), so nothing was sent.\n"
                                         "Close the port and try again."),
                          QMessageBox::Warning, QMessageBox::Ok);
        break;
    default:
        Prompts().Message(nullptr, QStringLiteral("Error"),
                          QStringLiteral("The connection settings were not sent: the port could not be opened or written."),
                          QMessageBox::Warning, QMessageBox::Ok);
        break;
    }
}
