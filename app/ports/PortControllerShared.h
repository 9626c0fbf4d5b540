#pragma once
// Private to TPortController's source files (PortController*.cpp): the wait note and the texts
// of speeds, ports and addresses that opening, closing and the communication page all use.
#include <QLatin1Char>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app/ports/PortController.h"
#include "device/serial/SerialPort.h"

namespace {
const QStringList kBauds = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};

inline QString PortPath(const TPortRow& row)
{
    return QString::fromLatin1(kPortPathPrefix) + row.PortName;
}

// The port's number: the digits at the end of its name (COM3, ttyUSB0, pts/7).
inline int PortNumber(const QString& name)
{
    static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    const auto m = digits.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

inline QString Hex(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

inline QString AddressText(int address)
{
    return QStringLiteral("0x") + Hex(address & 0xFF, 2);
}

// "RS232 WAKE-BIN 115200 baud"
inline QString SettingsText(int interfaceRs485, int wakeSymbolic, int baudIndex)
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
