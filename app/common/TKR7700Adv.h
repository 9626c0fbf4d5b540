#pragma once
// The main window's controller object: the protocol object plus what the windows remember about
// the connected controller.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

#include "device/protocol/CKr7700Device.h"

class TKR7700Adv : public CKr7700Device {
public:
    // The base's event hook runs the application's pending events during long waits.
    TKR7700Adv();

    QString FirmwareText;
    QString InfoText;
    QString IdText;
    QString ConnectionText;
    uint16_t DeviceId = 0;
    uint8_t InterfaceRs485 = 0;
    uint8_t WakeSymbolic = 0;
    uint8_t BaudIndex = 0;
    int32_t PortGroup = 0;

    // The controller's thermistor table (command 1Eh): 32 lines of 16 characters, lines 0..15
    // channel 1 and 16..31 channel 2, line c for the range line with code c. Only a complete
    // read of this connection fills it.
    static constexpr int kThermistorTableSize = 512;
    QByteArray ThermistorTable;                      // empty until read
    std::array<uint8_t, 32> ThermistorLineValid{};   // characters 15 and 16 of the line are "55"
    bool ThermistorTableRead = false;
    // Forgets the table (a new connection may be another controller).
    void ClearThermistorTable();
    // Takes a complete table: the text and the line flags.
    void SetThermistorTable(const QByteArray& table);
};
