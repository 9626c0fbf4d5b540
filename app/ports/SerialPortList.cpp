/*
 * Implements a Qt table model over a vector of port rows. data, setData and flags expose the rows
 * to a grid, with two editable columns and check boxes on the two mark columns. GetSerealList
 * rebuilds the rows: it keeps the rows of ports this program has open, clears the table and
 * appends one row per port the enumerator reports. Group then assigns device groups and gives the
 * kept ports back their handles and settings, RestoreKept appends the kept ports the scan missed,
 * and a current row is chosen. ClickCommand and ClickNoCommand set the marks and the shared
 * FChosenRowID, FChosenGroup and FIsRS485 that the check-box rules read.
 */
#include "app/ports/SerialPortList.h"

#include <QLoggingCategory>
#include <exception>
#include <string>

// With QtWarningMsg as the threshold, the qCDebug lines below print nothing unless the category is
// enabled through the logging rules.
Q_LOGGING_CATEGORY(lcPortList, "kr.ports.list", QtWarningMsg)

namespace {
// Firmware text that the marking rules compare against: rows with it may only take the no-command
// mark, and all other rows only the command mark.
const QString kUnknown = QStringLiteral("Unknown");

// An open port whose link is lost reads "Lost". A state without a name is shown as its number.
QString StateText(const TPortRow& r)
{
    switch (r.State) {
    case psClosed: return QStringLiteral("Closed");
    case psOpen: return r.Link == lkLost ? QStringLiteral("Lost") : QStringLiteral("Open");
    case psBusy: return QStringLiteral("Busy");
    case psMissing: return QStringLiteral("Missing");
    default: return QString::number(r.State);
    }
}

// The part of a container identifier that the ports of one device share: from its last "\"
// on (all of it without one), at most 50 characters, without its last character.
QString GroupKey(const QString& deviceParent)
{
    // Example: "a\b\c1234" gives "\c1234", and chopping gives "\c123". The key keeps the
    // backslash. An empty or one-character parent gives "", and Group skips such a row.
    const int slash = deviceParent.lastIndexOf(QLatin1Char('\\'));
    QString key = slash >= 0 ? deviceParent.mid(slash) : deviceParent;
    key = key.left(50);
    key.chop(1);
    return key;
}

// Interface number of a dual-port converter from its interface description.
int InterfaceOf(const QString& location, int current)
{
    // Any other description keeps the interface number the row already had.
    if (location == QLatin1String("USB Serial Converter A"))
        return 0;
    if (location == QLatin1String("USB Serial Converter B"))
        return 1;
    return current;
}
} // namespace

TSerialPortList::TSerialPortList(QObject* parent) : QAbstractTableModel(parent)
{
    setObjectName(QStringLiteral("memSerial"));
}

int TSerialPortList::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent index has no children.
    return parent.isValid() ? 0 : Count();
}

int TSerialPortList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

// Seven columns are shown: both marks, firmware, state, port name, friendly name and device
// address.
bool TSerialPortList::ColumnHidden(int column)
{
    switch (column) {
    case colSelected1:
    case colSelected2:
    case colFirmware:
    case colState:
    case colPortName:
    case colFriendlyName:
    case colDevAddress:
        return false;
    default:
        return true;
    }
}

QString TSerialPortList::ColumnTitle(int column)
{
    switch (column) {
    case colBusy: return QStringLiteral("Busy");
    case colCommandInterface: return QStringLiteral("Interface| ");
    case colSelected1: return QStringLiteral("Interface| command");
    case colSelected2: return QStringLiteral("Interface| no command ");
    case colFirmware: return QStringLiteral("Interface|Defined");
    case colState: return QStringLiteral("Port|State");
    case colPortName: return QStringLiteral("Port|Name");
    case colFriendlyName: return QStringLiteral("Port|Friendly Name");
    case colDeviceLocation: return QStringLiteral("Location");
    case colPortDesc: return QStringLiteral("Device Description");
    case colDeviceParent: return QStringLiteral("Device Parent");
    case colDevPath: return QStringLiteral("Device Path");
    case colOpened: return QStringLiteral("bOpened");
    case colHandle: return QStringLiteral("Handle");
    case colGroup: return QStringLiteral("ID_Group");
    case colDevAddress: return QStringLiteral("DevAddress");
    case colID: return QStringLiteral("ID");
    case colInterface: return QStringLiteral("ID_Interface");
    case colDevAdvAddress: return QStringLiteral("DevAdvAddress");
    case colWakeMode: return QStringLiteral("WakeMode");
    default: return QString();
    }
}

// Vertical headers have no text. UserRole returns the raw "upper|lower" title.
QVariant TSerialPortList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    const QString title = ColumnTitle(section);
    if (role == Qt::DisplayRole) {
        // Two-level titles show their lower part under the upper one.
        const int bar = title.indexOf(QLatin1Char('|'));
        // A title of one level and two words (only "Device Description" is ever shown) takes
        // the same two lines, so the column leaves the friendly name its room.
        if (bar < 0)
            return QString(title).replace(QLatin1Char(' '), QLatin1Char('\n'));
        // Example: "Port|Friendly Name" becomes "Port\nFriendly Name", and "Interface| " becomes
        // "Interface\n" after trimming.
        return title.left(bar) + QLatin1Char('\n') + title.mid(bar + 1).trimmed();
    }
    if (role == Qt::UserRole)
        return title;
    return QVariant();
}

QVariant TSerialPortList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return QVariant();
    const TPortRow& r = Row(index.row());
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (c) {
        case colBusy: return r.Busy;
        case colCommandInterface: return r.CommandInterface;
        case colSelected1:
        // The mark columns carry no text; they only have a check state.
        case colSelected2: return QVariant();
        case colFirmware: return r.Firmware;
        // EditRole gives the numeric state, DisplayRole its text.
        case colState: return role == Qt::EditRole ? QVariant(r.State) : QVariant(StateText(r));
        case colPortName: return r.PortName;
        case colFriendlyName: return r.FriendlyName;
        case colDeviceLocation: return r.DeviceLocation;
        case colPortDesc: return r.PortDesc;
        case colDeviceParent: return r.DeviceParent;
        case colDevPath: return r.DevPath;
        case colOpened: return r.bOpened;
        case colHandle: return r.Handle;
        case colGroup: return r.ID_Group;
        // Shown and edited in one base: "0x05" in the cell and in its editor.
        case colDevAddress: return AddressText(r.DevAddress);
        case colID: return r.ID;
        case colInterface: return r.ID_Interface;
        case colDevAdvAddress: return r.DevAdvAddress;
        case colWakeMode: return r.WakeMode;
        default: return QVariant();
        }
    case Qt::CheckStateRole:
        // When the rule hides the box, an empty QVariant is returned, so the view draws no check
        // box at all.
        if (c == colSelected1 && ShowCommandBox(index.row()))
            return r.Selected1 ? Qt::Checked : Qt::Unchecked;
        if (c == colSelected2 && ShowNoCommandBox(index.row()))
            return r.Selected2 ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::BackgroundRole:
        // The background comes from the row's group, with the palette set through SetPalette.
        return RowBackground(index.row(), highlightText_, normal_);
    case Qt::ForegroundRole:
        if (r.Busy)
            return BusyTextColor();
        return QVariant();
    case Qt::DecorationRole:
        // The state picture: a lamp per state.
        if (c == colState) {
            // Red for a lost link or a busy port, green for a working open port, dark grey for
            // missing, light grey for closed.
            if (r.State == psOpen)
                return r.Link == lkLost ? QColor(0xd0, 0x30, 0x30) : QColor(0x2e, 0xa0, 0x43);
            if (r.State == psBusy)
                return QColor(0xd0, 0x30, 0x30);
            if (r.State == psMissing)
                return QColor(0x60, 0x60, 0x60);
            return QColor(0xb0, 0xb0, 0xb0);
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        if (c == colSelected1 || c == colSelected2 || c == colDevAddress)
            return Qt::AlignCenter;
        return QVariant();
    default:
        return QVariant();
    }
}

bool TSerialPortList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only EditRole is accepted, and only the friendly name and device address can be changed.
    if (!index.isValid() || role != Qt::EditRole || index.row() >= Count())
        return false;
    const int row = index.row();
    if (index.column() == colFriendlyName) {
        Edit(row, [&](TPortRow& r) { r.FriendlyName = value.toString(); });
        return true;
    }
    if (index.column() == colDevAddress) {
        // The cell shows "0x05": what is typed is read in the same base, with or without "0x".
        QString text = value.toString().trimmed();
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            text = text.mid(2);
        bool ok = false;
        // The text is read in base 16. Examples: "7f" gives 127 and is accepted, "80" gives 128
        // and is refused, "0x0A" gives 10.
        const int address = text.toInt(&ok, 16);
        // Frame addresses are 7 bits, and 0 would send nothing to anyone.
        if (!ok || address < 1 || address > 127)
            return false;
        Edit(row, [&](TPortRow& r) { r.DevAddress = static_cast<uint16_t>(address); });
        return true;
    }
    return false;
}

Qt::ItemFlags TSerialPortList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The mark columns are not user-checkable, so the view does not toggle them itself; clicks
    // there go through CellClick.
    if (index.column() == colFriendlyName || index.column() == colDevAddress)
        f |= Qt::ItemIsEditable;
    return f;
}

void TSerialPortList::Edit(int row, const std::function<void(TPortRow&)>& change)
{
    // A row out of range is ignored. Otherwise the whole row is reported as changed.
    if (row < 0 || row >= Count())
        return;
    change(rows_[static_cast<size_t>(row)]);
    emit dataChanged(RowIndex(row, 0), RowIndex(row, colCount - 1));
}

int TSerialPortList::FindPort(const QString& portName) const
{
    // A linear search that returns the first matching row, or -1.
    for (int i = 0; i < Count(); ++i)
        if (Row(i).PortName == portName)
            return i;
    return -1;
}

int TSerialPortList::FindID(int id) const
{
    for (int i = 0; i < Count(); ++i)
        if (Row(i).ID == id)
            return i;
    return -1;
}

int TSerialPortList::FirstMarkedCommand() const
{
    for (int i = 0; i < Count(); ++i)
        if (Row(i).Selected1)
            return i;
    return -1;
}

void TSerialPortList::SetCurrentRow(int row)
{
    // -1 is allowed and means no current row. Any other value out of range is ignored.
    if (row < -1 || row >= Count())
        return;
    // Moving to the row that is already current emits nothing and runs no handler.
    if (row == current_)
        return;
    current_ = row;
    emit CurrentRowMoved(row);
    // The signal is emitted in every case; the handler runs only while no TDetach is alive.
    if (HandlerAttached())
        RunRowChanged();
}

void TSerialPortList::RunRowChanged()
{
    // An unset handler is skipped.
    if (RowChanged)
        RowChanged();
}

void TSerialPortList::Append(TPortRow row)
{
    // The counter is never reset in this class, so IDs keep rising across rescans and a row's ID
    // is never given to a later row.
    row.ID = nextId_++;
    const int at = Count();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

void TSerialPortList::Clear()
{
    // An empty table emits no reset signals.
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
    // current_ is reset without CurrentRowMoved; GetSerealList emits that signal once it has
    // chosen a row.
    current_ = -1;
}

void TSerialPortList::Group()
{
    // k counts every outer row, so a group number equals the index of the first row of its device.
    // Example: rows 0 and 1 share a parent and row 2 stands alone, giving groups 0, 0, 2.
    int k = 0;
    for (int i = 0; i < Count(); ++i) {
        const QString key = GroupKey(Row(i).DeviceParent);
        if (!key.isEmpty()) {
            for (int s = 0; s < Count(); ++s) {
                TPortRow& S = rows_[static_cast<size_t>(s)];
                // Only rows whose ID_Group is still negative are taken, and the key is matched as
                // a substring, so the chopped last character doesn't matter.
                if (S.ID_Group < 0 && S.DeviceParent.contains(key)) {
                    S.ID_Group = k;
                    S.HomeGroup = k;
                    S.ID_Interface = InterfaceOf(S.DeviceLocation, S.ID_Interface);
                }
            }
        }
        ++k;
        // A port this program holds was busy to the scan: it takes back what it had.
        TPortRow& R = rows_[static_cast<size_t>(i)];
        // A kept row is matched to the scanned row by port name. Its handle, state, marks,
        // addresses and open records replace what the scan reported.
        for (const TPortRow& kept : mem_) {
            if (kept.PortName != R.PortName)
                continue;
            R.Handle = kept.Handle;
            R.State = psOpen;
            R.bOpened = true;
            // Busy only to the scan, because this program holds it: it keeps what it was.
            R.Busy = false;
            R.Missing = false;
            R.Firmware = kept.Firmware;
            R.Link = kept.Link;
            R.LinkNote = kept.LinkNote;
            R.CommandInterface = kept.CommandInterface;
            R.Selected1 = kept.Selected1;
            R.Selected2 = kept.Selected2;
            R.DevAddress = kept.DevAddress;
            R.DevAdvAddress = kept.DevAdvAddress;
            R.WakeMode = kept.WakeMode;
            R.OpenDcb = kept.OpenDcb;
            R.OpenTimeouts = kept.OpenTimeouts;
            break;
        }
    }
    // One dataChanged call covers the whole table after grouping.
    if (Count() > 0)
        emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1));
}

// Kept ports already listed are skipped. The others are appended at the end, and Append gives each
// one a new ID.
void TSerialPortList::RestoreKept(bool scanned)
{
    for (const TPortRow& kept : mem_) {
        if (FindPort(kept.PortName) >= 0)
            continue;
        TPortRow row = kept;
        // The scan ran and no longer lists the port: its device is gone while this program
        // still holds the handle.
        if (scanned) {
            row.Link = lkLost;
            row.LinkNote = QStringLiteral("the port is gone");
        }
        Append(std::move(row));
    }
}

bool TSerialPortList::GetSerealList(int baud)
{
    qCDebug(lcPortList, "GetSerealList(%d)", baud);
    bool ok = true;
    {
        // The handler stays detached for the whole rebuild and runs once, after this block.
        TDetach detach(*this);
        int probeAddress = 1;
        mem_.clear();
        // Rows of open ports are kept. The probe uses the DevAddress of the last open row, or 1
        // when no port is open.
        for (const TPortRow& r : rows_) {
            if (r.bOpened) {
                mem_.push_back(r);
                probeAddress = r.DevAddress;
            }
        }
        lastProbeAddress_ = probeAddress;
        lastScanError_.clear();

        // Whatever way the scan ends, the ports this program holds are listed again with their
        // handles, and the kept rows are forgotten: no open port may drop out of the list.
        struct TRestore {
            TSerialPortList& list;
            bool armed = true;
            ~TRestore()
            {
                if (armed)
                    list.RestoreKept(false);
            }
        } restore{*this};

        // From here on, the open rows exist only in mem_ until Group or RestoreKept puts them
        // back.
        Clear();
        std::vector<TScannedPort> ports;
        try {
            // Without an enumerator, ports stays empty and ok stays true.
            if (enumerator_)
                ports = enumerator_->List(baud, static_cast<uint8_t>(probeAddress));
        } catch (const std::exception& e) {
            // Every kind of thrown value is turned into text for LastScanError, and the rebuild
            // goes on with no scanned rows.
            ok = false;
            lastScanError_ = QString::fromLocal8Bit(e.what());
        } catch (const std::string& text) {
            ok = false;
            lastScanError_ = QString::fromStdString(text);
        } catch (const char* text) {
            ok = false;
            lastScanError_ = QString::fromLocal8Bit(text);
        } catch (...) {
            ok = false;
            lastScanError_ = QStringLiteral("unknown failure");
        }
        if (!ok)
            qCDebug(lcPortList) << "port scan failed:" << lastScanError_;

        for (const TScannedPort& p : ports) {
            qCDebug(lcPortList) << p.FriendlyName;
            TPortRow row;
            row.PortName = p.PortName;
            row.DevPath = p.DevPath;
            row.FriendlyName = p.FriendlyName;
            row.PortDesc = p.Description;
            row.DeviceParent = p.ContainerId;
            row.DeviceLocation = p.Location;
            // A port whose device node is gone is missing, not busy: nobody holds it.
            row.Busy = p.Busy && !p.Missing;
            row.Missing = p.Missing;
            // Missing wins over busy, and busy wins over closed.
            row.State = p.Missing ? psMissing : p.Busy ? psBusy : psClosed;
            // The address that answered the probe, and the probe's verdict, become the row's
            // address and Firmware.
            row.DevAddress = static_cast<uint16_t>(p.AnsweringAddress);
            row.Firmware = p.ProbeResult;
            Append(std::move(row));
        }
        Group();
        restore.armed = false;
        // When ok is true the scan really ran, so a kept port it did not list is marked as lost.
        RestoreKept(ok);

        // Stand on the port last used for commands; without one on the first row; with one that
        // is gone, where the grouping pass left off: the last row. A command port that is open
        // comes first: the connection in use stays the current port.
        const QString last = LastCommandPort ? LastCommandPort() : QString();
        // Example: no last command port gives row 0, or -1 when the table is empty. A last port
        // that is found gives its row, and one that is not found gives the last row. Any open row
        // with a nonzero CommandInterface overrides all of these.
        int target = Count() - 1;
        if (last.isEmpty())
            target = Count() > 0 ? 0 : -1;
        else if (const int found = FindPort(last); found >= 0)
            target = found;
        for (int i = 0; i < Count(); ++i)
            if (Row(i).bOpened && Row(i).CommandInterface != 0) {
                target = i;
                break;
            }
        // current_ is set directly rather than through SetCurrentRow, so CurrentRowMoved fires
        // even when the index is unchanged.
        current_ = target;
        emit CurrentRowMoved(current_);
        mem_.clear();
    }
    // The handler runs once, whether or not the row changed. RunRowChanged does not check the
    // detach count.
    RunRowChanged();
    qCDebug(lcPortList, "GetSerealList done");
    return ok;
}

// Returns true for any click on a mark column, even a refused one, and MarkClicked is emitted then
// too.
bool TSerialPortList::CellClick(int row, int column)
{
    if (row < 0 || row >= Count())
        return false;
    // The click makes the row current, as any click in the grid does.
    SetCurrentRow(row);
    bool handled = false;
    if (column == colSelected1)
        handled = ClickCommand(row);
    else if (column == colSelected2)
        handled = ClickNoCommand(row);
    else
        return false;
    Q_UNUSED(handled);
    emit MarkClicked();
    return true;
}

// A second click clears the command mark and FChosenRowID; FChosenGroup keeps its value. Unknown,
// busy or missing ports cannot become the command port.
bool TSerialPortList::ClickCommand(int row)
{
    TDetach detach(*this);
    const TPortRow& r = Row(row);
    if (r.Selected1) {
        Edit(row, [](TPortRow& x) { x.Selected1 = false; });
        FChosenRowID = -1;
        emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1));
        return true;
    }
    if (r.Firmware == kUnknown || r.Busy || r.Missing)
        return false;
    FChosenRowID = r.ID;
    FChosenGroup = r.ID_Group;
    // Any firmware text containing "485" counts as RS-485, and that forbids stream ports.
    FIsRS485 = r.Firmware.contains(QLatin1String("485")) ? 1 : 0;
    if (r.Selected2) {
        emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1));
        return true;
    }
    // Only one command row is allowed. Every stream mark is cleared, and every row goes back to
    // its own device group.
    for (int i = 0; i < Count(); ++i) {
        TPortRow& x = rows_[static_cast<size_t>(i)];
        x.Selected2 = false;
        x.ID_Group = x.HomeGroup;
        x.Selected1 = (i == row);
    }
    emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1));
    return true;
}

// A second click clears the stream mark. Setting one needs an unidentified port, a chosen command
// port and RS-232.
bool TSerialPortList::ClickNoCommand(int row)
{
    TDetach detach(*this);
    const TPortRow& r = Row(row);
    if (r.Selected2) {
        Edit(row, [](TPortRow& x) { x.Selected2 = false; });
        return true;
    }
    // A stream port is one that didn't answer the probe, beside a chosen RS-232 command port.
    if (r.Selected1 || r.Firmware != kUnknown || FIsRS485 || FChosenRowID < 0)
        return false;
    // Only one stream row is allowed. Any earlier one loses its mark and gets group -1, which
    // gives it the normal colour.
    for (int i = 0; i < Count(); ++i) {
        TPortRow& x = rows_[static_cast<size_t>(i)];
        if (i != row && x.Selected2) {
            x.Selected2 = false;
            x.ID_Group = -1;
        }
    }
    rows_[static_cast<size_t>(row)].Selected2 = true;
    // The stream row takes the command port's group, so it is drawn in the same colour.
    rows_[static_cast<size_t>(row)].ID_Group = FChosenGroup;
    emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1));
    return true;
}

// These are the same conditions under which ClickCommand accepts a new mark.
bool TSerialPortList::ShowCommandBox(int row) const
{
    const TPortRow& r = Row(row);
    return !(r.Firmware == kUnknown || r.Busy || r.Missing);
}

// These are the same conditions under which ClickNoCommand accepts a new mark.
bool TSerialPortList::ShowNoCommandBox(int row) const
{
    const TPortRow& r = Row(row);
    return !(FChosenRowID < 0 || r.Selected1 || r.Firmware != kUnknown || FIsRS485);
}

// Groups 0 to 5 have colours of their own. Negative groups and groups above 5 use `normal`.
QColor TSerialPortList::GroupColor(int group, const QColor& highlightText, const QColor& normal)
{
    // Values as 0x00BBGGRR.
    auto bgr = [](uint32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); };
    switch (group) {
    case 0: return highlightText;
    case 1: return bgr(0xC0DCD4);
    case 2: return bgr(0xC0DCE8);
    case 3: return bgr(0xC0DCFC);
    case 4: return bgr(0xC0DD10);
    case 5: return bgr(0xC0DD24);
    default: return normal;
    }
}

QColor TSerialPortList::RowBackground(int row, const QColor& highlightText, const QColor& normal) const
{
    return GroupColor(Row(row).ID_Group, highlightText, normal);
}

QString TSerialPortList::AddressText(int address)
{
    // Zero-padded to at least two hex digits. Upper-casing turns the "x" into "X" as well, so the
    // prefix is restored afterwards. Example: 10 gives "0x0A", and -1 is masked to "0xFFFF".
    return QStringLiteral("0x%1").arg(address & 0xFFFF, 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

// No current row gives false, and firmware containing "RS232" disables the items.
bool TSerialPortList::AddressMenuEnabled() const
{
    const TPortRow* r = Current();
    return r && !r->Firmware.contains(QLatin1String("RS232"));
}

// Only the background role is reported as changed, since nothing else depends on these colours.
void TSerialPortList::SetPalette(const QColor& highlightText, const QColor& normal)
{
    highlightText_ = highlightText;
    normal_ = normal;
    if (Count() > 0)
        emit dataChanged(RowIndex(0, 0), RowIndex(Count() - 1, colCount - 1), {Qt::BackgroundRole});
}
