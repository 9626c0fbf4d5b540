#pragma once
// What a page of the main window may use of the frame: the controller object, the command
// descriptions, the settings, the prompter, the current port row, the actions and the unit.
// The main window implements it; a test can implement it with fakes.
#include <QString>

#include "device/protocol/CKr7700Device.h"
#include "platform/comm/Comm.h"

class IniFile;
class Prompter;
class QAction;
class QWidget;
class TCommands;
class TKR7700Adv;
class TYelstroPage;

// The row of the port list that is current: what every page talks to.
struct TCurrentPort {
    QString Name;                 // "ttyUSB0"
    QString Path;                 // "/dev/ttyUSB0"
    HANDLE Handle = nullptr;      // open port, nullptr when closed
    bool Opened = false;
    bool CommandInterface = false;
    bool WakeSymbolic = false;
    int Address = 0;
    int Group = 0;
    int AdvAddress = 0x0200;      // the row's DevAdvAddress

    bool IsOpenedCommandInterface() const { return Opened && CommandInterface && Handle != nullptr; }
};

class TPageContext {
public:
    virtual ~TPageContext() = default;
    // The controller object; null only after the main window has closed.
    virtual TKR7700Adv* Device() = 0;
    virtual TCommands* Commands() = 0;
    virtual IniFile& Settings() = 0;
    virtual Prompter& Prompts() = 0;
    virtual const TCurrentPort& CurrentPort() const = 0;
    virtual QAction* Action(const QString& name) const = 0;
    virtual QWidget* Window() = 0;
    // The first step of every page action: clear the other group's selection, hide the port
    // panel, show the page.
    virtual void OpenDevicePage(QAction* action, TYelstroPage* page) = 0;
    virtual void EnableDeviceActions(bool enabled) = 0;
    virtual void UpdateUnitLabels() = 0;
    // The device status the controller reported last (0x4A); a page that reads it again hands
    // it back so that every page sees the same channel presence.
    virtual TChannelStatus LastChannelStatus(int channel) const
    {
        (void)channel;
        return TChannelStatus{};
    }
    virtual void StoreDeviceStatus(const TDeviceStatus& board, const TChannelStatus& channel1,
                                   const TChannelStatus& channel2)
    {
        (void)board, (void)channel1, (void)channel2;
    }
};
