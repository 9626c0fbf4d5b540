// TPortController: the row change, the rescan, the line checks and the "Port Params" page.
#include "app/ports/PortController.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cerrno>
#include <cstring>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/LineWatch.h"
#include "app/ports/PortControllerShared.h"
#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"

// Only warnings and worse from this category are printed unless logging rules enable the lower
// levels.
Q_LOGGING_CATEGORY(lcPorts, "kr.ports", QtWarningMsg)

namespace {
// Indexed directly by the one-bit DCB flags, whose values can only be 0 (FALSE) or 1 (TRUE); wider
// fields go through ItemAt instead.
const QStringList kBool = {QStringLiteral("FALSE"), QStringLiteral("TRUE")};

// An index past the end gives an empty text, which the page shows as no selection; a DTR control
// of 3, for example, has no item among the three.
QString ItemAt(const QStringList& items, unsigned index)
{
    return index < unsigned(items.size()) ? items.at(int(index)) : QString();
}

// Shows the byte in upper-case hex without padding: 0x11 gives "0x11" and 0 gives "0x0". The cast
// to uint8_t keeps a negative char such as -1 from printing a sign, so it reads "0xFF".
QString CharText(char c)
{
    return QStringLiteral("0x") + QString::number(uint8_t(c), 16).toUpper();
}
} // namespace

// The drop-down choices for a page field; an empty list leaves the field as free text (numbers,
// timeouts, characters). The DTR and RTS controls are matched before the 'f' prefix rule, so they
// get their own items and not FALSE/TRUE.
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

// Turns the port state into the page's field texts, keyed by field name. A value the page has no
// item for becomes an empty text: a baud rate outside kBauds, a byte size other than 5 to 8, a
// parity above 4 or stop bits above 2.
TPortPageView PortPageView(const DCB& d, const COMMTIMEOUTS& t)
{
    TPortPageView v;
    v[QStringLiteral("DCBlength")] = QString::number(d.DCBlength);
    const QString baud = QString::number(d.BaudRate);
    // ShowPortStateFor reads this empty text as no baud selected.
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
    // These fields are wider than one bit, so any value above 1 would index past kBool; ItemAt
    // gives an empty text for it instead.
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

// Maps the port layer's error codes to errno values and returns the C library's text for them, so
// messages read the same for each code. An unlisted code reads as an I/O error. Access denied
// becomes "busy", the case of a port another holder has open.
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

// The list calls RowChanged on every change of the current row, and asks the settings for the last
// command port through LastCommandPort.
TPortController::TPortController(TSerialPortList& list, TPortSettingsStore& settings, DeviceSource device,
                                 TPortHost& host, QObject* parent)
    : QObject(parent), list_(list), settings_(settings), device_(std::move(device)), host_(host)
{
    list_.RowChanged = [this] { RowChanged(); };
    list_.LastCommandPort = [this] { return settings_.LastCommandPort(); };
    connect(&switch_, &TInterfaceSwitch::Finished, this, &TPortController::ConnectionFinished);
    // Both come on this thread, in the order the worker reported them.
    connect(&switch_, &TInterfaceSwitch::Progress, this, &TPortController::SwitchProgressed);
}

// The row callback is cleared first so that nothing the list does during teardown reaches this
// controller; Stop then asks the switch worker to end and Wait joins it.
TPortController::~TPortController()
{
    list_.RowChanged = nullptr;
    switch_.Stop();
    switch_.Wait();
}

// The prompter set on this controller when there is one, else the shared instance.
Prompter& TPortController::Prompts() const
{
    return prompter_ ? *prompter_ : Prompter::Instance();
}

// The caption goes to the box, and `what` is put in front of the system text (an empty `what`
// leaves the system text alone). The shown text is returned so the caller can reuse it.
QString TPortController::ShowSystemError(DWORD code, const QString& caption, const QString& what)
{
    const QString text = what.isEmpty() ? SystemErrorText(code) : what + SystemErrorText(code);
    Prompts().Message(nullptr, caption, text, QMessageBox::Information, QMessageBox::Ok);
    return text;
}

// Always logged; it is also passed on as a conversion error when a ReportError handler is set.
void TPortController::ConversionError(const QString& text)
{
    qCWarning(lcPorts).noquote() << text;
    if (ReportError)
        ReportError(EConvertError(text.toStdString()));
}

// The row whose open handle is the controller object's command port (slot 0). -1 when there is no
// device source or object, when the command port is closed or has no handle, or when no open row
// holds that handle.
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

// Every row in range is marked lost with its cause. Only the command row also replaces the banner,
// renames the settings group and turns the device actions off. CommandRow matches by handle and
// not by link state, so the row still counts as the command row after this edit.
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

// Rows that are closed or already lost are skipped, so each loss is marked once. True when at
// least one row was newly marked.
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

// An empty text means the last call did not fail: the object was not busy, no fatal error flag is
// set and the status word's low byte is 0. A busy object or a reply frame that did come gives the
// failure text. When no frame came and the command line has hung up, the row is marked lost and
// the port-gone text returned.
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
        return CommandFailureText(*device);
    // Nothing came back: either the line is gone, or the controller stopped answering on it.
    if (row >= 0 && LineHungUp(list_.Row(row).PortHandle())) {
        MarkLost(row, PortGoneText());
        return PortGoneText();
    }
    // A controller that did not answer this once is still on the line: the banner says so
    // (ExchangeNoted) and the device actions stay, as they are how the user tries again.
    return CommandFailureText(*device);
}

void TPortController::WatchExchanges(TKR7700Adv& device)
{
    // Workers note their exchanges too: the note crosses to the window's thread, and one that
    // arrives after this controller is gone is dropped.
    QPointer<TPortController> self(this);
    // Called on whichever thread made the exchange. The pointer is checked here and again when the
    // queued call runs, since the controller can go in between.
    device.ExchangeDone = [self](uint8_t command, TExchangeOutcome outcome) {
        TPortController* controller = self.data();
        if (!controller)
            return;
        // The epoch is read when the exchange happens, so a note that belongs to an earlier link
        // is recognised later and dropped.
        const uint64_t epoch = controller->linkEpoch_.load();
        const QTime at = QTime::currentTime();
        QMetaObject::invokeMethod(
            controller,
            [self, epoch, command, outcome, at] {
                if (self)
                    self->ExchangeNoted(epoch, command, outcome, at);
            },
            Qt::QueuedConnection);
    };
}

// Notes on the controller's thread, in the order they were queued. They change the banner only for
// the connected command row.
void TPortController::ExchangeNoted(uint64_t epoch, uint8_t command, TExchangeOutcome outcome, QTime at)
{
    if (epoch != linkEpoch_.load())
        return;
    const int row = CommandRow();
    // A port without an answering controller, one that is lost, or one whose controller moved
    // to other settings keeps the banner that says so.
    if (row < 0 || list_.Row(row).Link != lkConnected)
        return;
    switch (outcome) {
    case TExchangeOutcome::PortGone:
        MarkLost(row, QStringLiteral("the port is gone"));
        return;
    case TExchangeOutcome::NoReply:
        banner_ = connectedBanner_;
        // The command as two upper-case hex digits, for example 0x0B gives "0B", with the local
        // time as hh:mm:ss and the port's name.
        banner_.Label40 = QStringLiteral("no reply to 0x%1 at %2 (%3)")
                              .arg(QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0')).toUpper(),
                                   at.toString(QStringLiteral("hh:mm:ss")), list_.Row(row).PortName);
        banner_.Look = TBannerView::Warning;
        noReplyShown_ = true;
        break;
    case TExchangeOutcome::Answered:
        // A reply repaints only when a no-reply warning is shown; otherwise the banner is already
        // the connected one.
        if (!noReplyShown_)
            return;
        banner_ = connectedBanner_;
        noReplyShown_ = false;
        break;
    }
    host_.ShowConnectionState();
}

void TPortController::ShowBusy()
{
    Prompts().Message(nullptr, QStringLiteral("Warning"),
                      QStringLiteral("The controller is busy with another transfer. Try again when it ends."),
                      QMessageBox::Warning, QMessageBox::Ok);
}

bool TPortController::AnyPortOpen() const
{
    for (int i = 0; i < list_.Count(); ++i)
        if (list_.Row(i).IsOpen())
            return true;
    return false;
}

// The timeouts are read first, and a failure there skips the state read. False when either read
// fails.
bool TPortController::ReadPortState(HANDLE handle)
{
    return comm::GetCommTimeouts(handle, &CurrentTimeouts) && comm::GetCommState(handle, &CurrentDcb);
}

// A baud rate the page has no item for leaves the box unselected and the page's baud at 19200.
void TPortController::ShowPortStateFor(const TPortRow& row)
{
    portPage_ = PortPageView(CurrentDcb, CurrentTimeouts);
    pageBaudSelected_ = !portPage_.value(QStringLiteral("BaudRate")).isEmpty();
    pageBaud_ = pageBaudSelected_ ? int(CurrentDcb.BaudRate) : 19200;

    // This must come before the address text, which uses the extended address text it sets.
    ShowCommunicationFor(row);
    // The terminal's field follows the address box, which holds 1 to 127: a row without an
    // address (0) reads 01, never the broadcast address 00.
    editAddress_ = Hex(qBound(1, int(row.DevAddress), 127), 2) + QLatin1Char('-') + communication_.AdvAddressText;
    // For example, address 200 is clamped to 127 and gives "7F-" followed by the four hex digits
    // of the extended address.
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
    // Compares row identity, not contents. Reported settings are shown only for the connected
    // command row, and only once the object has a connection text.
    if (device && command >= 0 && &list_.Row(command) == &row && row.Link == lkConnected &&
        !device->ConnectionText.isEmpty()) {
        communication_.Interface = device->InterfaceRs485 ? 1 : 0;
        communication_.WakeMode = device->WakeSymbolic ? 1 : 0;
        // A baud index above 4 has no box item, so it shows as no selection (-1).
        communication_.BaudIndex = device->BaudIndex <= 4 ? device->BaudIndex : -1;
    } else {
        communication_.Interface = -1;
        communication_.WakeMode = row.WakeMode;
        communication_.BaudIndex = -1;
    }
}

// The live speed when the port is open and its state can be read; otherwise the speed the row was
// opened with.
QString TPortController::PortBaudText(const TPortRow& row) const
{
    DCB dcb{};
    if (row.IsOpen() && comm::GetCommState(row.PortHandle(), &dcb))
        return QString::number(dcb.BaudRate) + QStringLiteral(" baud");
    return QString::number(row.OpenDcb.BaudRate) + QStringLiteral(" baud");
}

// The page is cleared first, so a closed port without stored settings shows an empty page. Busy
// and missing ports offer neither open nor close; any other state leaves the buttons as they were.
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

// The scan speed comes from the ScanBaud callback, or 19200 without one, and it becomes the
// current DCB's speed. The wait notice stays up while `wait` lives, that is, for the whole scan.
void TPortController::Rescan()
{
    const int baud = ScanBaud ? ScanBaud() : 19200;
    CurrentDcb.BaudRate = static_cast<DWORD>(baud);
    TWait wait(host_, QStringLiteral("Looking for controllers on the serial ports at %1 baud...").arg(baud));
    list_.GetSerealList(baud);
}

// Takes exactly five texts in the order of the timeout fields: read interval, read multiplier,
// read constant, write multiplier, write constant. Each must parse as a number from 0 to
// 4294967295, and fractions are cut off ("12.7" gives 12). Any bad text returns false before
// anything is changed.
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
    // Stays empty unless the port is one of the object's two slots. TryLock does not wait: while a
    // transfer holds the object, the user is told it is busy and the port is not touched.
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
    // Taken straight after the call so that the purge cannot change it; with no handle, the
    // invalid-handle code is used instead of the last error.
    const DWORD error = ok ? ERROR_SUCCESS : handle ? comm::GetLastError() : ERROR_INVALID_HANDLE;
    if (ok) {
        // What the port now runs with is what Close keeps for it.
        list_.Edit(list_.CurrentRow(), [](TPortRow& x) { x.OpenTimeouts = CurrentTimeouts; });
        if (slot >= 0)
            device->Ports[slot].Timeouts = CurrentTimeouts;
    }
    // Runs whether or not the set succeeded, and while the lock is still held.
    PurgeCOM(handle);
    // The port is left alone from here: the box is shown with the object free for the workers.
    if (lock.owns_lock())
        lock.unlock();
    if (!ok)
        ShowSystemError(error, QStringLiteral("Error SetCommTimeouts"));
    return ok;
}
