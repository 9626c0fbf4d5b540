// The main window's "Monitor" action and the monitor's way back to the main window.
#include <QAction>
#include <QColor>

#include <optional>

#include "app/ActionIcons.h"
#include "app/common/BusyNote.h"
#include "app/common/TKR7700Adv.h"
#include "app/uMainYelstro.h"
#include "windows/monitor/uChart.h"

namespace {
class TMainMonitorHost final : public TMonitorHost {
public:
    explicit TMainMonitorHost(TfrmMainYelstro& main) : main_(main) {}

    TMainLink& Link() override { return main_; }
    void ReadDevicesStatusQuietly() override
    {
        QAction* status = main_.Action(QStringLiteral("actGetDevicesStatus"));
        status->setProperty("Tag", 1);
        status->trigger();
        status->setProperty("Tag", 0);
    }
    TChannelStatus ChannelStatus(int channel) const override { return main_.FChannelStatus[channel & 1]; }
    bool ChannelStatusRead() const override { return main_.FChannelStatusRead; }
    void StoreDeviceStatus(const TDeviceStatus& board, const TChannelStatus& channel1,
                           const TChannelStatus& channel2) override
    {
        main_.FDeviceStatus = board;
        main_.FChannelStatus[0] = channel1;
        main_.FChannelStatus[1] = channel2;
    }
    QAction* MonitorAction() override { return main_.Action(QStringLiteral("actMonitor")); }
    QIcon HotImage(int index) const override
    {
        // The pictures the monitor uses, drawn like the rest of the main window's.
        struct Picture {
            int index;
            const char* mark;
            QColor colour;
        };
        static const Picture pictures[] = {
            {30, "■", QColor(0xB0, 0x30, 0x30)},  {169, "P", QColor(0x30, 0x70, 0xB0)},
            {116, "T", QColor(0xC0, 0x60, 0x20)}, {129, "▶", QColor(0x20, 0x90, 0x40)},
            {111, "PID", QColor(0x60, 0x40, 0xA0)}, {127, "SP", QColor(0x60, 0x40, 0xA0)},
            {113, "V", QColor(0x20, 0x60, 0xA0)}, {115, "A", QColor(0x20, 0x80, 0x80)},
        };
        for (const Picture& p : pictures)
            if (p.index == index)
                return BadgeIcon(QString::fromUtf8(p.mark), p.colour);
        return QIcon();
    }
    void ShowHelp(int context) override { main_.FormHelp(context); }

private:
    TfrmMainYelstro& main_;
};
} // namespace

void TfrmMainYelstro::actMonitorExecute()
{
    // Opening asks the controller's status and builds the window: all of it under the busy
    // cursor, and a controller that does not answer the first request is asked nothing more.
    TBusyNote wait(this, QStringLiteral("Opening the monitor..."));
    std::optional<CKr7700Device::TFirstNoReplyEnds> oneWait;
    if (FDevice)
        oneWait.emplace(*FDevice);
    auto* existing = qobject_cast<TfrmChart*>(Monitor());
    SetMonitor(TfrmChart::actMonitorExecute(existing, existing ? nullptr : std::make_unique<TMainMonitorHost>(*this)));
}
