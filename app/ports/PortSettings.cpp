/*
 * Stores each serial port's Win32 DCB and COMMTIMEOUTS records in QSettings, one group per port
 * name, together with the port's address, extended address, wake mode and command flag. The
 * helpers in the anonymous namespace turn each record into a fixed little-endian byte array, 28
 * and 20 bytes, and the DCB bit fields are packed into one 32-bit word. Open returns a new
 * QSettings on every call, from the injected factory or from the per-user native store, so each
 * public method works on its own instance. A save with a nonzero command flag also stores the port
 * name as the top-level value that LastCommandPort reads.
 */
#include "app/ports/PortSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

namespace {
const QString kRoot = QStringLiteral("SerialPorts");
// Three 32-bit words, three 16-bit words, eight single bytes and a final 16-bit word: offsets 0 to
// 27.
constexpr int kDcbSize = 28;
// Five 32-bit time-out values, in the order of the COMMTIMEOUTS fields.
constexpr int kTimeoutsSize = 20;

// These helpers write and read at a byte offset without a bounds check, so callers size the array
// first: DcbBytes builds it zero-filled and DcbFromBytes tests its length.
void put32(QByteArray& b, int at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }
void put16(QByteArray& b, int at, uint16_t v) { qToLittleEndian<quint16>(v, b.data() + at); }
uint32_t get32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
uint16_t get16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Puts each bit field at its Win32 bit position. The two-bit fields take bits 4–5 (fDtrControl)
// and 12–13 (fRtsControl), and fDummy2 takes bit 15 upward. Example: fBinary 1 and fDtrControl 1
// give 0x11.
uint32_t flagsOf(const DCB& d)
{
    return uint32_t(d.fBinary) | uint32_t(d.fParity) << 1 | uint32_t(d.fOutxCtsFlow) << 2 |
           uint32_t(d.fOutxDsrFlow) << 3 | uint32_t(d.fDtrControl) << 4 | uint32_t(d.fDsrSensitivity) << 6 |
           uint32_t(d.fTXContinueOnXoff) << 7 | uint32_t(d.fOutX) << 8 | uint32_t(d.fInX) << 9 |
           uint32_t(d.fErrorChar) << 10 | uint32_t(d.fNull) << 11 | uint32_t(d.fRtsControl) << 12 |
           uint32_t(d.fAbortOnError) << 14 | uint32_t(d.fDummy2) << 15;
}

// Reverses flagsOf. The two-bit fields are masked with 3, and fDummy2 receives every bit from 15
// on.
void setFlags(DCB& d, uint32_t f)
{
    d.fBinary = f & 1;
    d.fParity = (f >> 1) & 1;
    d.fOutxCtsFlow = (f >> 2) & 1;
    d.fOutxDsrFlow = (f >> 3) & 1;
    d.fDtrControl = (f >> 4) & 3;
    d.fDsrSensitivity = (f >> 6) & 1;
    d.fTXContinueOnXoff = (f >> 7) & 1;
    d.fOutX = (f >> 8) & 1;
    d.fInX = (f >> 9) & 1;
    d.fErrorChar = (f >> 10) & 1;
    d.fNull = (f >> 11) & 1;
    d.fRtsControl = (f >> 12) & 3;
    d.fAbortOnError = (f >> 14) & 1;
    d.fDummy2 = f >> 15;
}
} // namespace

TPortSettingsStore::TPortSettingsStore(Factory factory) : factory_(std::move(factory)) {}

std::unique_ptr<QSettings> TPortSettingsStore::Open() const
{
    // A factory replaces the native per-user store, for example with a QSettings that uses a file
    // of the caller's choosing.
    if (factory_)
        return factory_();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Ekvarn-Engineering"), QStringLiteral("KR7700-Config"));
}

QString TPortSettingsStore::Group(const QString& portName)
{
    // Example: "COM3" gives "SerialPorts/COM3". The name is used as given, so a name containing
    // "/" nests one level deeper.
    return kRoot + QLatin1Char('/') + portName;
}

QByteArray TPortSettingsStore::DcbBytes(const DCB& d)
{
    // The array is zero-filled at full size first, so every put32/put16 below writes inside it.
    QByteArray b(kDcbSize, '\0');
    put32(b, 0, d.DCBlength);
    // Example: 9600 baud (0x2580) is stored as the bytes 80 25 00 00 at offsets 4 to 7.
    put32(b, 4, d.BaudRate);
    put32(b, 8, flagsOf(d));
    put16(b, 12, d.wReserved);
    put16(b, 14, d.XonLim);
    put16(b, 16, d.XoffLim);
    b[18] = char(d.ByteSize);
    b[19] = char(d.Parity);
    b[20] = char(d.StopBits);
    b[21] = d.XonChar;
    b[22] = d.XoffChar;
    b[23] = d.ErrorChar;
    b[24] = d.EofChar;
    b[25] = d.EvtChar;
    put16(b, 26, d.wReserved1);
    return b;
}

bool TPortSettingsStore::DcbFromBytes(const QByteArray& b, DCB& d)
{
    // Any other length is refused, and d is left untouched.
    if (b.size() != kDcbSize)
        return false;
    d.DCBlength = get32(b, 0);
    d.BaudRate = get32(b, 4);
    setFlags(d, get32(b, 8));
    d.wReserved = get16(b, 12);
    d.XonLim = get16(b, 14);
    d.XoffLim = get16(b, 16);
    // The byte is taken through uint8_t, so a stored value above 127 comes back as 128–255.
    d.ByteSize = uint8_t(b[18]);
    d.Parity = uint8_t(b[19]);
    d.StopBits = uint8_t(b[20]);
    d.XonChar = b[21];
    d.XoffChar = b[22];
    d.ErrorChar = b[23];
    d.EofChar = b[24];
    d.EvtChar = b[25];
    d.wReserved1 = get16(b, 26);
    return true;
}

QByteArray TPortSettingsStore::TimeoutBytes(const COMMTIMEOUTS& t)
{
    QByteArray b(kTimeoutsSize, '\0');
    put32(b, 0, t.ReadIntervalTimeout);
    put32(b, 4, t.ReadTotalTimeoutMultiplier);
    put32(b, 8, t.ReadTotalTimeoutConstant);
    put32(b, 12, t.WriteTotalTimeoutMultiplier);
    put32(b, 16, t.WriteTotalTimeoutConstant);
    return b;
}

bool TPortSettingsStore::TimeoutsFromBytes(const QByteArray& b, COMMTIMEOUTS& t)
{
    if (b.size() != kTimeoutsSize)
        return false;
    t.ReadIntervalTimeout = get32(b, 0);
    t.ReadTotalTimeoutMultiplier = get32(b, 4);
    t.ReadTotalTimeoutConstant = get32(b, 8);
    t.WriteTotalTimeoutMultiplier = get32(b, 12);
    t.WriteTotalTimeoutConstant = get32(b, 16);
    return true;
}

bool TPortSettingsStore::LoadPortSettings(DCB& dcb, COMMTIMEOUTS& timeouts, const QString& portName) const
{
    // An empty name has no group of its own, so nothing is read.
    if (portName.isEmpty())
        return false;
    auto s = Open();
    s->beginGroup(Group(portName));
    // An empty group means nothing was ever saved for this port. The caller's records stay
    // unchanged.
    if (s->childKeys().isEmpty())
        return false;
    // Only a value of the record's exact size is taken; anything else would leave a record half
    // filled from an unrelated value.
    DCB d{};
    if (DcbFromBytes(s->value(QStringLiteral("dcb")).toByteArray(), d))
        dcb = d;
    COMMTIMEOUTS t{};
    // The time-outs are required. If they are invalid the load fails, even though dcb may already
    // have been replaced above.
    if (!TimeoutsFromBytes(s->value(QStringLiteral("commtimeouts")).toByteArray(), t))
        return false;
    timeouts = t;
    return true;
}

bool TPortSettingsStore::SavePortSettings(const DCB& dcb, const COMMTIMEOUTS& timeouts, int commandInterface,
                                          int wakeMode, int advAddress, int address, const QString& portName,
                                          QString* error)
{
    if (portName.isEmpty()) {
        if (error)
            *error = QStringLiteral("No port name.");
        return false;
    }
    auto s = Open();
    // Owner-only like the program's other settings files: the file exists with those rights
    // before anything is written into it, and the atomic rewrite keeps them.
    const QString file = s->fileName();
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // If the backing file does not exist yet, its folder is made and an empty file is created with
    // owner-only rights. An empty fileName skips this step.
    if (!file.isEmpty() && !QFileInfo::exists(file)) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile create(file);
        if (create.open(QIODevice::WriteOnly))
            create.setPermissions(ownerOnly);
    }
    s->beginGroup(Group(portName));
    s->setValue(QStringLiteral("dcb"), DcbBytes(dcb));
    s->setValue(QStringLiteral("commtimeouts"), TimeoutBytes(timeouts));
    s->setValue(QStringLiteral("DeviceAddress"), address);
    s->setValue(QStringLiteral("DeviceAdvAddress"), advAddress);
    s->setValue(QStringLiteral("WakeMode"), wakeMode);
    s->setValue(QStringLiteral("CommandInterface"), commandInterface);
    s->endGroup();
    // This is written after endGroup, so the value sits at the top level under the root's own
    // name, which is where LastCommandPort reads it.
    if (commandInterface != 0)
        s->setValue(kRoot, portName);
    // sync writes the changes out and sets status(). The rights are then applied again, in case
    // the write replaced the file.
    s->sync();
    if (!file.isEmpty() && QFileInfo::exists(file))
        QFile::setPermissions(file, ownerOnly);
    // AccessError gets its own message. Every other failing status is reported as a file in an
    // unreadable form.
    if (s->status() != QSettings::NoError) {
        if (error)
            *error = s->status() == QSettings::AccessError
                         ? QStringLiteral("Access denied: the settings file %1 could not be written.").arg(s->fileName())
                         : QStringLiteral("The settings file %1 is not in a readable form.").arg(s->fileName());
        return false;
    }
    return true;
}

QString TPortSettingsStore::LastCommandPort() const
{
    auto s = Open();
    // Reads the top-level value. A key that is not set converts to an empty string.
    return s->value(kRoot).toString();
}
