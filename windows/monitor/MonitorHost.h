#pragma once
// What the Device Monitor needs of the main window, without knowing its class: the controller
// and settings (TMainLink), the quiet device status read and its result per channel, the
// "Monitor" action whose Tag marks the first show, the hot image list and the help.
#include <QIcon>

#include "app/common/WindowLinks.h"
#include "device/protocol/CKr7700Device.h"

class QAction;

class TMonitorHost {
public:
    virtual ~TMonitorHost() = default;
    virtual TMainLink& Link() = 0;
    // "Get All Devices Status" with the action's Tag set to 1: command 0x4A, nothing printed.
    virtual void ReadDevicesStatusQuietly() = 0;
    // The main window's status of a channel from the last status read.
    virtual TChannelStatus ChannelStatus(int channel) const = 0;
    // False while that read got no answer: the channels' presence is then unknown.
    virtual bool ChannelStatusRead() const { return true; }
    virtual void StoreDeviceStatus(const TDeviceStatus& board, const TChannelStatus& channel1,
                                   const TChannelStatus& channel2) = 0;
    // The main window's "Monitor" action; its "Tag" property is 0 until the first show.
    virtual QAction* MonitorAction() = 0;
    virtual QIcon HotImage(int index) const = 0;
    virtual void ShowHelp(int context) = 0;
};
