// TfrmMainYelstro, the pages: building them, switching between them and wiring the device
// settings pages.
#include "app/uMainYelstro.h"

#include <QAction>
#include <QKeyEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <optional>
#include <QVBoxLayout>

#include "app/GroupBar.h"
#include "app/common/BusyNote.h"
#include "app/common/Prompter.h"
#include "app/pages/settings/BootPage.h"
#include "app/pages/port/CommunicationPage.h"
#include "app/pages/shared/ConnectionBanner.h"
#include "app/pages/settings/CriterionPage.h"
#include "app/pages/flash/FlashPage.h"
#include "app/pages/settings/KR7707Page.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/port/PortParamsPage.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/settings/TemperatureLimitPage.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/pages/settings/VoltageLimitRead.h"
#include "app/pages/thermistor/ThermistorPage.h"
#include "app/pages/zmeter/ZMeterPage.h"

// ---------------------------------------------------------------- pages

void TfrmMainYelstro::BuildPages()
{
    // Every page is given the window itself as its TPageContext and is parented to the stacked
    // widget.
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    TabCOM = new TPortParamsPage(*this, PageControl);
    TabTerminal = new TTerminalPage(*this, PageControl);
    TabCommunication = new TCommunicationPage(*this, PageControl);
    TabSignal = new TCriterionPage(*this, PageControl);
    TabKR7707 = new TKR7707Page(*this, PageControl);
    TabBoot = new TBootPage(*this, PageControl);
    TabTemperatureLimit = new TTemperatureLimitPage(*this, PageControl);
    // The thermistor page alone also receives the shared curve range fields.
    TabThermistor = new TThermistorPage(*this, FCurveRangeLow, FCurveRangeHigh, PageControl);
    TabProgram = new TProgramPage(*this, PageControl);
    TabPID = new TPIDPage(*this, PageControl);
    TabStruct = new TFlashPage(*this, PageControl);
    TabZMeter = new TZMeterPage(*this, PageControl);
    // The pages are added to the stack in this order, so TabCOM is index 0 and the stack indices
    // follow pages_.
    pages_ = {TabCOM, TabTerminal, TabCommunication, TabSignal, TabKR7707, TabBoot, TabTemperatureLimit,
              TabThermistor, TabProgram, TabPID, TabStruct, TabZMeter};
    for (TYelstroPage* page : pages_) {
        PageControl->addWidget(page);
        // A unit change while connected reaches every page through ShiftTemperatures.
        connect(this, &TfrmMainYelstro::TemperaturesShifted, page, &TYelstroPage::ShiftTemperatures);
    }
    connect(PageControl, &QStackedWidget::currentChanged, this, &TfrmMainYelstro::PageControlPageChange);

    // Page actions: show the page, then let the page do its action's work.
    const QPair<const char*, TYelstroPage*> pageActions[] = {
        {"actCommunication", TabCommunication}, {"actTemperatureLimit", TabTemperatureLimit},
        {"actThermistor", TabThermistor},       {"actReadProgram", TabProgram},
        {"actBootMode", TabBoot},               {"actCriterionOfSignal", TabSignal},
        {"actKR7707", TabKR7707},               {"actPID", TabPID},
        {"actZMeter", TabZMeter},               {"actTerminal", TabTerminal},
        {"actShowFlash", TabStruct},
    };
    // Only the actions listed here open a page when triggered. actReadDACMaxValues is wired in
    // ConnectSettingsPages instead.
    for (const auto& [name, page] : pageActions) {
        QAction* action = Action(QString::fromLatin1(name));
        actionPages_.insert(action, page);
        // The binding page is copied into its own capture because structured bindings can't be
        // captured directly before C++20.
        connect(action, &QAction::triggered, this, [this, action, page = page] {
            // Leaving a page may talk too (the PID page switches its telemetry off): a controller
            // that did not answer that is not asked anything more while this page opens.
            std::optional<CKr7700Device::TFirstNoReplyEnds> oneWait;
            // The guard exists only while this handler runs, and only when a device object exists.
            if (FDevice)
                oneWait.emplace(*FDevice);
            // The page is shown first, which also updates the help Tag through
            // PageControlPageChange. Execute runs only after that.
            OpenDevicePage(action, page);
            page->Execute();
        });
    }

    GroupBox = new TPortPanel(*this, this);
    pnlBanner = new TConnectionBanner(Action(QStringLiteral("actComList")), this);

    splitPorts = new QSplitter(Qt::Vertical, this);
    splitPorts->setObjectName(QStringLiteral("Splitter1"));
    splitPorts->addWidget(GroupBox);
    splitPorts->addWidget(PageControl);
    // Stretch goes to the pages, so extra height never grows the port panel. Neither pane can be
    // collapsed to nothing.
    splitPorts->setStretchFactor(1, 1);
    splitPorts->setChildrenCollapsible(false);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(pnlBanner);
    rightLayout->addWidget(splitPorts, 1);

    pnlGroupBar = new TGroupBar(this);
    splitMain = new QSplitter(Qt::Horizontal, this);
    splitMain->setObjectName(QStringLiteral("splitGroupBar"));
    splitMain->addWidget(pnlGroupBar);
    splitMain->addWidget(right);
    splitMain->setStretchFactor(1, 1);
    splitMain->setChildrenCollapsible(false);
    setCentralWidget(splitMain);
}

void TfrmMainYelstro::OpenDevicePage(QAction* action, TYelstroPage* page)
{
    // Every other group loses its selection. The action is selected only if the group bar knows
    // it, and a negative group means it does not.
    const int group = pnlGroupBar->GroupOf(action);
    for (int g = 0; g < pnlGroupBar->GroupCount(); ++g)
        if (g != group)
            pnlGroupBar->ClearSelection(g);
    if (group >= 0)
        pnlGroupBar->SelectAction(action);
    // Device pages hide the port panel, so the page gets the splitter's whole height until COM
    // List shows the panel again.
    GroupBox->hide();
    PageControl->setCurrentWidget(page);
}

void TfrmMainYelstro::actComListExecute()
{
    // actComList is the first item of group 0, so this mirrors OpenDevicePage for the port page.
    // Group 1's selection is cleared and the panel comes back.
    pnlGroupBar->SelectFirst(0);
    pnlGroupBar->ClearSelection(1);
    GroupBox->show();
    PageControl->setCurrentWidget(TabCOM);
}

void TfrmMainYelstro::PageControlPageChange(int index)
{
    auto* page = qobject_cast<TYelstroPage*>(PageControl->widget(index));
    // A widget in the stack that is not a TYelstroPage leaves the help Tag and the focus alone.
    if (!page)
        return;
    Action(QStringLiteral("actHelp"))->setProperty("Tag", page->HelpContext());
    page->setFocus();
}

void TfrmMainYelstro::keyReleaseEvent(QKeyEvent* event)
{
    // The modifiers must equal Control alone, so Ctrl+Shift+T does not match. The Advanced group's
    // selection moves to its first item even when the terminal action is disabled.
    if (event->key() == Qt::Key_T && event->modifiers() == Qt::ControlModifier) {
        pnlGroupBar->ClearSelection(0);
        pnlGroupBar->SelectFirst(1);
        QAction* terminal = Action(QStringLiteral("actTerminal"));
        if (terminal->isEnabled())
            terminal->trigger();
        // The key is accepted whether or not the action ran, so the parent never sees it.
        event->accept();
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- device settings pages

void TfrmMainYelstro::ConnectSettingsPages()
{
    connect(Action(QStringLiteral("actReadDACMaxValues")), &QAction::triggered, this,
            &TfrmMainYelstro::actReadDACMaxValuesExecute);
    // A unit chosen on the boot page reaches every window that shows temperatures.
    connect(TabBoot, &TBootPage::UnitsApplied, this, [this] {
        // invokeMethod finds UnitChanged by name and runs it at once. The Monitor is only reached
        // while it still exists.
        if (frmChart)
            QMetaObject::invokeMethod(frmChart.data(), "UnitChanged", Qt::DirectConnection);
        UpdateUnitLabels();
    });
    // Values of the last controller never stay on a page once another (or none) is connected.
    auto forget = [this] {
        TabTemperatureLimit->ForgetDevice();
        TabBoot->ForgetDevice();
        TabSignal->ForgetDevice();
        TabKR7707->ForgetDevice();
    };
    connect(GroupBox, &TPortPanel::PortsOpening, this, forget);
    connect(GroupBox, &TPortPanel::PortsWereClosed, this, forget);
    // The stored programs of the last controller are unread now; unsaved lines are asked about,
    // except while the window closes.
    connect(GroupBox, &TPortPanel::PortsOpening, this, [this] { TabProgram->PortsChanged(!closing_); });
    connect(GroupBox, &TPortPanel::PortsWereClosed, this, [this] { TabProgram->PortsChanged(!closing_); });
    // The lambda reads ProgramFile() each time it is called, so the page sees the current file
    // name rather than the one set at wiring time.
    TabProgram->SetProgramFileSource([this] { return ProgramFile(); });
}

void TfrmMainYelstro::actReadDACMaxValuesExecute()
{
    pnlGroupBar->ClearSelection(1);
    // Without a device or an open command interface, the handler returns with no message.
    if (!FDevice || !CurrentPort().IsOpenedCommandInterface())
        return;
    TVoltageLimitRead read;
    {
        // The busy note belongs to this inner scope and disappears before any result is shown.
        TBusyNote wait(this, QStringLiteral("Reading the TEC voltage limits..."));
        read = ReadVoltageLimits(*FDevice);
    }
    if (voltageLimit_) {
        // A channel not read shows no value (never 0, never the other channel's), and why.
        voltageLimit_->SetNotReadCauses(read.Causes[0], read.Causes[1]);
        voltageLimit_->ShowVoltageLimits(read.Volts[0].has_value(), read.Volts[0].value_or(0.0f),
                                         read.Volts[1].has_value(), read.Volts[1].value_or(0.0f));
        return;
    }
    // Until the voltage limit window exists, the values read are at least shown.
    QStringList lines;
    // For example, a channel 1 reading of 12.5 prints "Channel 1: 12.50 V", and an unread channel
    // 2 prints "Channel 2: not read". The problem lines follow, and any problem turns the box into
    // a warning.
    for (int ch = 0; ch < 2; ++ch)
        lines << (read.Volts[ch] ? QStringLiteral("Channel %1: %2 V").arg(ch + 1).arg(double(*read.Volts[ch]), 0, 'f', 2)
                                 : QStringLiteral("Channel %1: not read").arg(ch + 1));
    lines << read.Problems;
    Prompter::Instance().Message(this, QStringLiteral("Voltage TEC Limit"), lines.join(QLatin1Char('\n')),
                                 read.Problems.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                 QMessageBox::Ok);
}
