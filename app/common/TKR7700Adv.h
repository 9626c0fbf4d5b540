#pragma once
// The main window's controller object: the protocol object plus what the windows remember about
// the connected controller.
#include <QString>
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
};
