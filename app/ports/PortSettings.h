#pragma once
// Per-port settings: the port's DCB and time-outs, its controller address, extended address, WAKE
// form and command flag, under "SerialPorts/<port name>" of the program's configuration
// (organisation "Ekvarn-Engineering", application "KR7700-Config"); the value "SerialPorts"
// itself names the port last saved as command port.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "platform/comm/Comm.h"

class QSettings;

class TPortSettingsStore {
public:
    using Factory = std::function<std::unique_ptr<QSettings>()>;
    // Without a factory the program's own configuration is used.
    explicit TPortSettingsStore(Factory factory = {});

    // Reads "dcb" (only when it holds exactly 28 bytes) and "commtimeouts" (exactly 20). True when
    // the port has stored settings and its time-outs were read.
    bool LoadPortSettings(DCB& dcb, COMMTIMEOUTS& timeouts, const QString& portName) const;
    // Writes the six values; with commandInterface not 0 the port also becomes the last command
    // port. False with the reason in *error when the configuration could not be written.
    bool SavePortSettings(const DCB& dcb, const COMMTIMEOUTS& timeouts, int commandInterface, int wakeMode,
                          int advAddress, int address, const QString& portName, QString* error = nullptr);
    // The port last saved as command port; "" when none.
    QString LastCommandPort() const;

    static QString Group(const QString& portName);

    // The records as the Win32 layout stores them (little-endian, 28 and 20 bytes).
    static QByteArray DcbBytes(const DCB& dcb);
    static bool DcbFromBytes(const QByteArray& bytes, DCB& dcb);
    static QByteArray TimeoutBytes(const COMMTIMEOUTS& timeouts);
    static bool TimeoutsFromBytes(const QByteArray& bytes, COMMTIMEOUTS& timeouts);

    std::unique_ptr<QSettings> Open() const;

private:
    Factory factory_;
};
