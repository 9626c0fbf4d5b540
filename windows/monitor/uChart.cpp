// TfrmChart: building the window, its settings, the panels, the Run menus, help and closing.
#include "windows/monitor/uChart.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <qcustomplot.h>
#include <utility>

#include "app/common/AppEvents.h"
#include "app/common/BusyNote.h"
#include "app/common/IniFile.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "windows/monitor/ChartTypes.h"
#include "windows/monitor/uChartShared.h"

namespace {
// Settings section shared by ReadSettings and SaveSettings; its keys are named after the widget
// and property they restore, such as "cbChartType1.ItemIndex".
const QString kParams = QStringLiteral("ProgramParams");
// Section holding the window geometry: FormCreate reads it and FormClose writes it, as the base64
// text of saveGeometry.
const QString kPlacementSection = QStringLiteral("frmChart");
// Help contexts are stored as the "HelpContext" property of widgets and menus; FormHelp takes the
// nearest one above the focused widget and falls back to kFormHelp.
constexpr int kFormHelp = 1032;
constexpr int kRunHelp = 1033;
constexpr int kToolbarHelp = 1034;
constexpr int kStateListHelp = 1035;
// Remembered height of a panel that starts collapsed from the settings; ShowPanel reopens a panel
// at no less than half of it (130 px).
constexpr int kDefaultPanelHeight = 260;

// Adds a text-only button to the bar and returns it, so that the caller can connect it and keep it
// in its member.
QToolButton* ToolButton(QToolBar* bar, const QString& name, const QString& text)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(button);
    return button;
}
} // namespace

// ---------------------------------------------------------------- creation

TfrmChart::TfrmChart(std::unique_ptr<TMonitorHost> host, QWidget* parent)
    : QMainWindow(parent),
      host_(std::move(host)),
      FRun([this]() -> CKr7700Device* { return Device(); }, this,
           [this](const QString& text) { return host_->Link().NormalizeDecimalSeparator(text); })
{
    setObjectName(QStringLiteral("frmChart"));
    setWindowTitle(QStringLiteral("Device Monitor"));
    setProperty("HelpContext", kFormHelp);
    // BuildWindow must come first: FormCreate uses the annotation items and the placement the
    // build created.
    BuildWindow();
    FormCreate();
}

TfrmChart::~TfrmChart()
{
    // The telemetry polling stops before the rest of the window is torn down.
    TelemetryTimer_->stop();
}

TKR7700Adv* TfrmChart::Device() const
{
    // Null when there is no host; TRunCommands gets its device through this call at every command,
    // so it does nothing without one.
    return host_ ? host_->Link().Device() : nullptr;
}

QCPGraph* TfrmChart::Series(int chart) const
{
    // BuildPanel gives each chart exactly one graph, so graph 0 is its series.
    return Chart(chart)->graph(0);
}

void TfrmChart::BuildWindow()
{
    // Main toolbar: interface, period, the Run buttons, then Start, Stop and Hide on the right.
    ToolBarMain = new QToolBar(QStringLiteral("Monitor"), this);
    ToolBarMain->setObjectName(QStringLiteral("ToolBarMain"));
    ToolBarMain->setMovable(false);
    addToolBar(Qt::TopToolBarArea, ToolBarMain);

    // The radio ids are the interface index: 0 is "Command" and 1 is "Non command", as read by
    // InterfaceIndex.
    grInterface = new QGroupBox(QStringLiteral("Telemetry interface"), ToolBarMain);
    grInterface->setObjectName(QStringLiteral("grInterface"));
    auto* interfaceLayout = new QHBoxLayout(grInterface);
    interfaceLayout->setContentsMargins(6, 2, 6, 2);
    grInterfaceButtons = new QButtonGroup(grInterface);
    const char* items[] = {"Command", "Non command"};
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(items[i]), grInterface);
        radio->setObjectName(i == 0 ? QStringLiteral("rbCommand") : QStringLiteral("rbNonCommand"));
        grInterfaceButtons->addButton(radio, i);
        interfaceLayout->addWidget(radio);
    }
    // "Non command" is checked at the start; actMonitorExecute switches to "Command" and disables
    // the group when the second port is not open.
    grInterfaceButtons->button(1)->setChecked(true);
    // A click on either radio applies the choice through grInterfaceClick, which reads it back
    // with InterfaceIndex.
    connect(grInterfaceButtons, &QButtonGroup::idClicked, this, [this](int) { grInterfaceClick(); });
    ToolBarMain->addWidget(grInterface);

    auto* periodBox = new QWidget(ToolBarMain);
    auto* periodLayout = new QHBoxLayout(periodBox);
    periodLayout->setContentsMargins(6, 0, 6, 0);
    auto* periodLabel = new QLabel(QStringLiteral("Period [0.01 s]:"), periodBox);
    TelemetryTime_ = new QSpinBox(periodBox);
    TelemetryTime_->setObjectName(QStringLiteral("TelemetryTime"));
    // The period is in hundredths of a second; ReadSettings accepts only this same 1..255 range
    // and uses 10 for anything else.
    TelemetryTime_->setRange(1, 255);
    TelemetryTime_->setToolTip(QStringLiteral("Telemetry period in 0.01 s"));
    periodLabel->setBuddy(TelemetryTime_);
    periodLayout->addWidget(periodLabel);
    periodLayout->addWidget(TelemetryTime_);
    ToolBarMain->addWidget(periodBox);
    ToolBarMain->addSeparator();

    // MnuPopup is never popped up itself: its actions are copied into each Run button's menu. The
    // image numbers are the values of TRunCommands::Image.
    MnuPopup = new QMenu(this);
    MnuPopup->setObjectName(QStringLiteral("MnuPopup"));
    MnuPopup->setProperty("HelpContext", kRunHelp);
    miStopRegulation = MnuPopup->addAction(host_->HotImage(30), QStringLiteral("Stop regulation"));
    miStopRegulation->setObjectName(QStringLiteral("miStopRegulation"));
    MnuPopup->addSeparator();
    miRunProgram = MnuPopup->addAction(host_->HotImage(169), QStringLiteral("Program"));
    miRunProgram->setObjectName(QStringLiteral("miRunProgram"));
    miTemperature = MnuPopup->addMenu(host_->HotImage(116), QStringLiteral("T-regulation"));
    miTemperature->setObjectName(QStringLiteral("miTemperature"));
    StartTregulation1 = miTemperature->addAction(host_->HotImage(129), QStringLiteral("Start T-regulation"));
    StartTregulation1->setObjectName(QStringLiteral("StartTregulation1"));
    // The caption is rewritten at every drop-down from VoltageCaption; a click asks for a new
    // regulation voltage.
    Voltage1 = miTemperature->addAction(QStringLiteral("Voltage = "));
    Voltage1->setObjectName(QStringLiteral("Voltage1"));
    miPID = MnuPopup->addMenu(host_->HotImage(111), QStringLiteral("Temperature maintenance (PID)"));
    miPID->setObjectName(QStringLiteral("miPID"));
    miStartPID = miPID->addAction(host_->HotImage(129), QStringLiteral("Start PID"));
    miStartPID->setObjectName(QStringLiteral("miStartPID"));
    miChangeSetpoint = miPID->addAction(host_->HotImage(127), QStringLiteral("Only setpoint change"));
    miChangeSetpoint->setObjectName(QStringLiteral("miChangeSetpoint"));
    miVoltage = MnuPopup->addAction(host_->HotImage(113), QStringLiteral("Constant voltage"));
    miVoltage->setObjectName(QStringLiteral("miVoltage"));
    connect(miStopRegulation, &QAction::triggered, this, &TfrmChart::miStopRegulationClick);
    connect(miRunProgram, &QAction::triggered, this, &TfrmChart::miRunProgramClick);
    connect(StartTregulation1, &QAction::triggered, this, &TfrmChart::StartTregulation1Click);
    connect(Voltage1, &QAction::triggered, this, &TfrmChart::Voltage1Click);
    connect(miStartPID, &QAction::triggered, this, &TfrmChart::miStartPIDClick);
    connect(miChangeSetpoint, &QAction::triggered, this, &TfrmChart::miChangeSetpointClick);
    connect(miVoltage, &QAction::triggered, this, &TfrmChart::miVoltageClick);
    // aboutToShow never fires for MnuPopup itself, because it is not shown; the Run menus
    // therefore call MnuPopupPopup themselves.
    connect(MnuPopup, &QMenu::aboutToShow, this, &TfrmChart::MnuPopupPopup);

    for (int ch = 0; ch < 2; ++ch) {
        auto* button = new QToolButton(ToolBarMain);
        button->setObjectName(ch == 0 ? QStringLiteral("btRun1") : QStringLiteral("btRun2"));
        button->setText(ch == 0 ? QStringLiteral("Run ChN 1") : QStringLiteral("Run ChN 2"));
        button->setToolTip(QStringLiteral("Utilities"));
        button->setProperty("HelpContext", kRunHelp);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // One menu on both buttons: the button that opens it chooses the channel first.
        auto* menu = new QMenu(button);
        // Qt calls the slots of one signal in the order they were connected. This one comes first,
        // so the channel and the voltage caption are set before the lambda below fills the menu.
        connect(menu, &QMenu::aboutToShow, this, ch == 0 ? &TfrmChart::btRun1DropDown : &TfrmChart::btRun2DropDown);
        button->setMenu(menu);
        // The menu is refilled at each opening with the shared actions. Both buttons therefore
        // trigger the same slots, and FRun acts on the channel of the button that opened last.
        connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            menu->clear();
            menu->addActions(MnuPopup->actions());
            MnuPopupPopup();
        });
        ToolBarMain->addWidget(button);
        (ch == 0 ? btRun1 : btRun2) = button;
    }

    // The expanding spacer pushes Start, Stop and Hide to the right end of the toolbar.
    auto* spacer = new QWidget(ToolBarMain);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBarMain->addWidget(spacer);
    btStart = ToolButton(ToolBarMain, QStringLiteral("btStart"), QStringLiteral("Start"));
    btStop = ToolButton(ToolBarMain, QStringLiteral("btStop"), QStringLiteral("Stop"));
    btClose = ToolButton(ToolBarMain, QStringLiteral("btClose"), QStringLiteral("Hide"));
    connect(btStart, &QToolButton::clicked, this, &TfrmChart::btStartClick);
    connect(btStop, &QToolButton::clicked, this, &TfrmChart::btStopClick);
    connect(btClose, &QToolButton::clicked, this, &TfrmChart::btCloseClick);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    // Both panels stretch alike and share the height. They are the layout's only items, at indexes
    // 0 and 1, which is why HidePanel and ShowPanel can set the stretch by the panel index k.
    layout->addWidget(BuildPanel(0), 1);
    layout->addWidget(BuildPanel(1), 1);
    setCentralWidget(central);

    // The left pane shows the last started regulation command, set by RunStatusChanged; the
    // message label takes the rest of the bar.
    RunStatus_ = new QLabel(this);
    RunStatus_->setObjectName(QStringLiteral("RunStatus"));
    RunStatus_->setMinimumWidth(180);
    StatusMessage_ = new QLabel(this);
    StatusMessage_->setObjectName(QStringLiteral("StatusMessage"));
    statusBar()->addWidget(RunStatus_);
    statusBar()->addWidget(StatusMessage_, 1);

    TelemetryTimer_ = new QTimer(this);
    TelemetryTimer_->setObjectName(QStringLiteral("TelemetryTimer"));
    // With a 1 ms interval the timer fires at almost every turn of the event loop while it runs;
    // FormCloseQuery and the destructor stop it.
    TelemetryTimer_->setInterval(1);
    connect(TelemetryTimer_, &QTimer::timeout, this, &TfrmChart::TelemetryTimerTimer);
    // A single shot of 40 ms that runs ReplotDueCharts once per shot.
    FReplotTimer = new QTimer(this);
    FReplotTimer->setSingleShot(true);
    FReplotTimer->setInterval(40);
    connect(FReplotTimer, &QTimer::timeout, this, &TfrmChart::ReplotDueCharts);

    // The help key works anywhere in this window and asks FormHelp for the context of the focused
    // widget.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &TfrmChart::FormHelp);
}

QWidget* TfrmChart::BuildPanel(int k)
{
    // Builds panel k (0 or 1): a toolbar above a splitter holding the chart and, beside it, the
    // display and state list. k chooses the object names and the members that receive the widgets;
    // the names stay as they are, uneven as they are.
    auto* panel = new QFrame(this);
    panel->setObjectName(k == 0 ? QStringLiteral("pnlChart1") : QStringLiteral("pnlChart2"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QToolBar(panel);
    bar->setObjectName(k == 0 ? QStringLiteral("ToolBarChart1") : QStringLiteral("ToolBarChart2"));
    bar->setProperty("HelpContext", kToolbarHelp);
    auto* list = new QComboBox(bar);
    list->setObjectName(k == 0 ? QStringLiteral("cbChartType1") : QStringLiteral("cbChartType2"));
    list->setMinimumContentsLength(18);
    list->setProperty("HelpContext", kToolbarHelp);
    bar->addWidget(list);
    // Both lists use the same handler, cbChartType1Change, which is told which list changed.
    connect(list, &QComboBox::activated, this, [this, list](int) { cbChartType1Change(list); });
    (k == 0 ? cbChartType1 : cbChartType2) = list;
    bar->addSeparator();
    // Both panels get Set Tabs, Last Record, Save and Edit in this order; only panel 0 also gets
    // "x points".
    auto* setTabs = ToolButton(bar, k == 0 ? QStringLiteral("BtnSetTabs") : QStringLiteral("RzToolButton4"),
                               QStringLiteral("Set Tabs"));
    auto* last = ToolButton(bar, k == 0 ? QStringLiteral("BtnLastRecord1") : QStringLiteral("BtnLastRecord"),
                            QStringLiteral("Last Record"));
    auto* save = ToolButton(bar, k == 0 ? QStringLiteral("BtnSave") : QStringLiteral("BtnSave1"), QStringLiteral("Save"));
    save->setToolTip(QStringLiteral("Save the points as .xlsx or .csv"));
    auto* editor = ToolButton(bar, k == 0 ? QStringLiteral("btn1") : QStringLiteral("btn2"), QStringLiteral("Edit"));
    editor->setToolTip(QStringLiteral("Chart editor"));
    if (k == 0) {
        BtnSetTabs = setTabs, BtnLastRecord1 = last, BtnSave = save, btn1 = editor;
        RzToolButton1 = ToolButton(bar, QStringLiteral("RzToolButton1"), QStringLiteral("x points"));
        connect(setTabs, &QToolButton::clicked, this, &TfrmChart::BtnSetTabsClick);
        connect(last, &QToolButton::clicked, this, &TfrmChart::BtnLastRecord1Click);
        connect(save, &QToolButton::clicked, this, &TfrmChart::BtnSaveClick);
        connect(editor, &QToolButton::clicked, this, &TfrmChart::btn1Click);
        connect(RzToolButton1, &QToolButton::clicked, this, &TfrmChart::RzToolButton1Click);
    } else {
        RzToolButton4 = setTabs, BtnLastRecord = last, BtnSave1 = save, btn2 = editor;
        connect(setTabs, &QToolButton::clicked, this, &TfrmChart::RzToolButton4Click);
        connect(last, &QToolButton::clicked, this, &TfrmChart::BtnLastRecordClick);
        connect(save, &QToolButton::clicked, this, &TfrmChart::BtnSave1Click);
        connect(editor, &QToolButton::clicked, this, &TfrmChart::btn2Click);
    }
    auto* barSpacer = new QWidget(bar);
    barSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(barSpacer);
    // ▲ hides the chart and ▼ shows it again. Only one of the two is enabled at a time, and a new
    // panel starts shown, so ▼ starts disabled.
    btHide[k] = ToolButton(bar, k == 0 ? QStringLiteral("btHide1") : QStringLiteral("btHide2"), QStringLiteral("▲"));
    btHide[k]->setToolTip(QStringLiteral("Hide the chart"));
    btShow[k] = ToolButton(bar, k == 0 ? QStringLiteral("btShow1") : QStringLiteral("btShow2"), QStringLiteral("▼"));
    btShow[k]->setToolTip(QStringLiteral("Show the chart"));
    btShow[k]->setEnabled(false);
    connect(btHide[k], &QToolButton::clicked, this, k == 0 ? &TfrmChart::btHide1Click : &TfrmChart::btHide2Click);
    connect(btShow[k], &QToolButton::clicked, this, k == 0 ? &TfrmChart::btShow1Click : &TfrmChart::btShow2Click);
    layout->addWidget(bar);
    ToolBarChart[k] = bar;

    auto* body = new QSplitter(Qt::Horizontal, panel);
    body->setObjectName(k == 0 ? QStringLiteral("pnlBody1") : QStringLiteral("pnlBody2"));
    auto* chart = new QCustomPlot(body);
    chart->setObjectName(k == 0 ? QStringLiteral("Chart1") : QStringLiteral("Chart2"));
    chart->setMinimumSize(200, 120);
    // This graph is the panel's only series, returned by Series(k).
    QCPGraph* graph = chart->addGraph();
    graph->setName(k == 0 ? QStringLiteral("Series1") : QStringLiteral("Series2"));
    graph->setPen(QPen(Qt::red, 2));
    graph->setAdaptiveSampling(true);
    chart->xAxis->setTickLabels(false);
    // Starting axis ranges before any point arrives; the x axis has no tick labels.
    chart->yAxis->setRange(200, 450);
    chart->xAxis->setRange(0, 10);
    // The range can be dragged and zoomed with the wheel. Antialiasing is off while dragging so
    // that the drag stays quick.
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart->setNoAntialiasingOnDrag(true);
    // Long 2-px lines: one polyline instead of a segment at a time.
    chart->setPlottingHint(QCP::phFastPolylines, true);
    // Mouse tracking sends move events without a button pressed, and the event filter gives them
    // to this window.
    chart->setMouseTracking(true);
    chart->installEventFilter(this);

    // The unit label is placed in axis-rect ratio coordinates, 1% from the left and 2% from the
    // top. It therefore stays in the corner when the range is dragged or zoomed.
    auto* unit = new QCPItemText(chart);
    unit->position->setType(QCPItemPosition::ptAxisRectRatio);
    unit->position->setCoords(0.01, 0.02);
    unit->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    unit->setFont(QFont(font().family(), 10, QFont::Bold));
    unit->setColor(Qt::darkBlue);
    // The info box sits in plot coordinates with its bottom-right corner at its position. The
    // callout arrow starts at that corner and points to a plot point. Both stay hidden until they
    // are used.
    auto* info = new QCPItemText(chart);
    info->position->setType(QCPItemPosition::ptPlotCoords);
    info->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    info->setBrush(QBrush(QColor(255, 255, 225)));
    info->setPen(QPen(Qt::darkGray));
    info->setPadding(QMargins(4, 2, 4, 2));
    info->setTextAlignment(Qt::AlignLeft);
    auto* callout = new QCPItemLine(chart);
    callout->setHead(QCPLineEnding::esSpikeArrow);
    callout->start->setParentAnchor(info->bottomRight);
    callout->end->setType(QCPItemPosition::ptPlotCoords);
    info->position->setParentAnchor(nullptr);
    info->setVisible(false);
    callout->setVisible(false);

    auto* side = new QWidget(body);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(2, 0, 0, 0);
    auto* led = new QLabel(side);
    led->setObjectName(k == 0 ? QStringLiteral("LedValue1") : QStringLiteral("LedValue2"));
    led->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // An old value (MarkStale) goes grey here too: the display's own colours would hide the mark.
    led->setStyleSheet(QStringLiteral("QLabel { background: black; color: #30ff30; padding: 4px; }"
                                      "QLabel[krStale=\"true\"] { color: #6a6a6a; }"));
    QFont ledFont(QStringLiteral("Monospace"), 18, QFont::Bold);
    ledFont.setStyleHint(QFont::TypeWriter);
    led->setFont(ledFont);
    led->setMinimumWidth(170);
    // State list of the panel; its own help context makes FormHelp pick it when the list has
    // focus.
    auto* states = new QListWidget(side);
    states->setObjectName(k == 0 ? QStringLiteral("ListState1") : QStringLiteral("ListState2"));
    states->setProperty("HelpContext", kStateListHelp);
    sideLayout->addWidget(led);
    sideLayout->addWidget(states, 1);
    body->addWidget(chart);
    body->addWidget(side);
    body->setStretchFactor(0, 1);
    // Starting widths of 700 and 330 px; the stretch factor gives any extra width to the chart.
    body->setSizes({700, 330});
    layout->addWidget(body, 1);

    // The members for each panel have the names they have: on panel 0 ChartTool2 is the unit label
    // and ChartTool1 the callout, on panel 1 ChartTool2b and ChartTool1b.
    if (k == 0) {
        Chart1 = chart, ChartTool2 = unit, AnnotationTool1 = info, ChartTool1 = callout;
        LedValue1 = led, ListState1 = states;
    } else {
        Chart2 = chart, ChartTool2b = unit, AnnotationTool2 = info, ChartTool1b = callout;
        LedValue2 = led, ListState2 = states;
    }
    // HidePanel and ShowPanel work through these arrays; the panel's "Tag" property keeps the
    // height it had when last hidden.
    pnlChart[k] = panel;
    pnlBody[k] = body;
    return panel;
}

void TfrmChart::FormCreate()
{
    for (int k = 0; k < 2; ++k) {
        // The annotation and its callout start hidden on both charts.
        PointAnnotation(k)->setVisible(false);
        (k == 0 ? ChartTool1 : ChartTool1b)->setVisible(false);
    }
    // Links TRunCommands back to the window: a started mode redraws the status pane, and a status
    // read by the close query goes to the host, which keeps it.
    FRun.RunStatusChanged = [this] { RunStatusChanged(); };
    FRun.StatusRead = [this](const TDeviceStatus& board, const TChannelStatus& c1, const TChannelStatus& c2) {
        host_->StoreDeviceStatus(board, c1, c2);
    };
    // The shown offset and unit text start from the global temperature offset.
    FShownOffset = TemperatureOffset;
    FUnitText = UnitTextFor(TemperatureOffset);
    // The default size counts only when no geometry was saved; restoreGeometry replaces it
    // otherwise.
    resize(1100, 760);
    const QString geometry = host_->Link().Settings().ReadString(kPlacementSection, QStringLiteral("Geometry"), QString());
    if (!geometry.isEmpty())
        restoreGeometry(QByteArray::fromBase64(geometry.toLatin1()));
}

void TfrmChart::ReadSettings()
{
    IniFile& ini = host_->Link().Settings();
    // The defaults are types 3 and 1. A saved index that ValidChartType rejects, such as 99, falls
    // back to the same default, so FTag[0] would become 3.
    const int type1 = ini.ReadInteger(kParams, QStringLiteral("cbChartType1.ItemIndex"), 3);
    const int type2 = ini.ReadInteger(kParams, QStringLiteral("cbChartType2.ItemIndex"), 1);
    FTag[0] = ValidChartType(type1) ? type1 : 3;
    FTag[1] = ValidChartType(type2) ? type2 : 1;
    const int period = ini.ReadInteger(kParams, QStringLiteral("TelemetryTime.Value"), 10);
    // A period outside the spin box's 1..255, such as 0, gives 10.
    TelemetryTime_->setValue(period >= 1 && period <= 255 ? period : 10);
    for (int k = 0; k < 2; ++k) {
        const QString n = QString::number(k + 1);
        const bool show = ini.ReadBool(kParams, QStringLiteral("btShow") + n + QStringLiteral(".Enabled"), false);
        const bool hide = ini.ReadBool(kParams, QStringLiteral("btHide") + n + QStringLiteral(".Enabled"), true);
        // Only a pair that says "hidden" collapses the panel; any other pair shows it.
        if (show && !hide) {
            btShow[k]->setEnabled(true);
            btHide[k]->setEnabled(false);
            pnlChart[k]->setProperty("Tag", kDefaultPanelHeight);
            pnlBody[k]->hide();
            qobject_cast<QBoxLayout*>(centralWidget()->layout())->setStretch(k, 0);
        }
    }
}

// Reuses the existing window or builds one. The host is used only when a window is built, so a
// host passed along with an existing window is dropped. The window is returned shown and raised.
TfrmChart* TfrmChart::actMonitorExecute(TfrmChart* existing, std::unique_ptr<TMonitorHost> host)
{
    TfrmChart* monitor = existing;
    if (monitor) {
        // Shown again before its close message came: that message, once handled, must not
        // end the window, and a later close must be a whole close again.
        monitor->FCloseTicket = 0;
        monitor->FClosing = false;
    } else {
        monitor = new TfrmChart(std::move(host));
        // The state lists start empty and the settings are read; the chart-type lists keep their
        // index in "Tag" until they are filled.
        monitor->ListState1->clear();
        monitor->ListState2->clear();
        monitor->ReadSettings();
        // The lists hold their settings' index until they get their items.
        for (int k = 0; k < 2; ++k)
            monitor->ChartTypeList(k)->setProperty("Tag", monitor->FTag[k]);
    }
    TMonitorHost& h = *monitor->host_;
    // Channel presence is read again at each showing; it decides the Run buttons and which chart
    // types are greyed out.
    h.ReadDevicesStatusQuietly();
    for (int ch = 0; ch < 2; ++ch)
        monitor->FStateLog.SetShownPresent(ch, h.ChannelStatus(ch).ChlPresent != 0);
    monitor->EnableRunButtons();

    TKR7700Adv* device = monitor->Device();
    // Stream telemetry needs the second port open with a handle. Without it the window is set to
    // the Command interface and the choice is locked.
    const bool streamPort = device && device->Ports[1].Open && device->Ports[1].Handle;
    if (streamPort) {
        monitor->grInterface->setEnabled(true);
    } else {
        monitor->SetInterfaceIndex(0);
        monitor->grInterface->setEnabled(false);
    }

    QAction* action = h.MonitorAction();
    // A window that was never set up is set up whatever the action's Tag says.
    if (!monitor->FInitialised || (action && action->property("Tag").toInt() == 0)) {
        monitor->FillChartTypeItems(monitor->cbChartType1);
        monitor->FillChartTypeItems(monitor->cbChartType2);
        monitor->grInterfaceClick();
        monitor->SetTemperatureUnit(TemperatureOffset);
        monitor->cbChartType1Change(monitor->cbChartType1);
        monitor->cbChartType1Change(monitor->cbChartType2);
        monitor->FInitialised = true;
        if (action)
            action->setProperty("Tag", 1);
    }
    // The window is brought to the front whether it was built now or reused.
    monitor->show();
    monitor->raise();
    monitor->activateWindow();
    return monitor;
}

void TfrmChart::EnableRunButtons()
{
    // A Run button is enabled only while the line is up and its channel is present.
    for (int ch = 0; ch < 2; ++ch)
        RunButton(ch)->setEnabled(!FLineLost && host_->ChannelStatus(ch).ChlPresent != 0);
}

void TfrmChart::FillChartTypeItems(QComboBox* list)
{
    // Any list other than cbChartType1 counts as panel 1.
    const int k = list == cbChartType1 ? 0 : 1;
    // A refill keeps the current choice: the selection is saved into FTag first. On the first fill
    // the lists are empty, so the value from ReadSettings stays.
    if (list->count() > 0)
        FTag[k] = list->currentIndex();
    // No handler runs while the items are rebuilt.
    const QSignalBlocker block(list);
    list->clear();
    for (int i = 0; i < kChartTypeCount; ++i) {
        const TChartType& type = ChartType(i);
        const bool present = FStateLog.ShownPresent(type.Channel);
        const QString html = ChartTypeItemText(i, present);
        // The item text is the plain name; the HTML text is kept in UserRole and as the tooltip.
        // Types of an absent channel are greyed, except item 0, which never is.
        list->addItem(QString::fromLatin1(kPlainNames[i]));
        if (type.Image >= 0)
            list->setItemIcon(i, host_->HotImage(type.Image));
        list->setItemData(i, html, Qt::UserRole);
        list->setItemData(i, html, Qt::ToolTipRole);
        if (i != 0 && !present)
            list->setItemData(i, QColor(0x80, 0x80, 0x80), Qt::ForegroundRole);
    }
    // An index that is no longer valid selects item 0.
    list->setCurrentIndex(ValidChartType(FTag[k]) ? FTag[k] : 0);
    list->setProperty("Tag", FTag[k]);
}

int TfrmChart::InterfaceIndex() const
{
    // The group always has one button checked from the start, so this is 0 or 1.
    return grInterfaceButtons->checkedId();
}

void TfrmChart::SetInterfaceIndex(int index)
{
    // Any index other than 0 selects "Non command".
    grInterfaceButtons->button(index == 0 ? 0 : 1)->setChecked(true);
}

// ---------------------------------------------------------------- panels

bool TfrmChart::PanelShown(int k) const
{
    // A panel counts as shown while its body is, even when the toolbar above it is visible.
    return !pnlBody[k]->isHidden();
}

void TfrmChart::FitWindowHeight(int delta)
{
    // Resizes only a visible window, and never below its minimum size hint. For example, at 760 px
    // with delta -270 the window becomes 490 px, unless the hint is larger.
    if (isVisible())
        resize(width(), qMax(minimumSizeHint().height(), height() + delta));
}

void TfrmChart::HidePanel(int k)
{
    // Hiding twice would store the toolbar's height as the panel height, so a second hide does
    // nothing.
    if (!PanelShown(k))
        return;
    // The full panel height is remembered for ShowPanel. The window shrinks by all of it except
    // the toolbar that stays: a 300 px panel with a 30 px bar takes away 270 px.
    const int height = pnlChart[k]->height();
    pnlChart[k]->setProperty("Tag", height);
    pnlBody[k]->hide();
    qobject_cast<QBoxLayout*>(centralWidget()->layout())->setStretch(k, 0);
    btShow[k]->setEnabled(true);
    btHide[k]->setEnabled(false);
    FitWindowHeight(-(height - ToolBarChart[k]->sizeHint().height()));
}

void TfrmChart::ShowPanel(int k)
{
    if (PanelShown(k))
        return;
    // The panel gets back at least 130 px. A panel collapsed by ReadSettings holds 260, so with a
    // 30 px bar the window grows by 230.
    const int height = qMax(pnlChart[k]->property("Tag").toInt(), kDefaultPanelHeight / 2);
    pnlBody[k]->show();
    qobject_cast<QBoxLayout*>(centralWidget()->layout())->setStretch(k, 1);
    btHide[k]->setEnabled(true);
    btShow[k]->setEnabled(false);
    FitWindowHeight(height - ToolBarChart[k]->sizeHint().height());
}

void TfrmChart::btHide1Click() { HidePanel(0); }
void TfrmChart::btShow1Click() { ShowPanel(0); }
void TfrmChart::btHide2Click() { HidePanel(1); }
void TfrmChart::btShow2Click() { ShowPanel(1); }

// ---------------------------------------------------------------- Run menus

void TfrmChart::btRun1DropDown() { RunDropDown(0); }
void TfrmChart::btRun2DropDown() { RunDropDown(1); }

void TfrmChart::RunDropDown(int channel)
{
    // Reads the channel's regulation voltage before the menu appears; the read's outcome decides
    // both the caption and the status note.
    FRun.DropDown(channel);
    Voltage1->setText(FRun.VoltageCaption());
    // The caption sits in a submenu: a read that failed is said where it shows at once too.
    const QString& cause = FRun.FRegulationVoltageCause[FRun.FRunChannel];
    // A failed read stays in the status bar. A later good read clears the note only if the bar
    // still shows that same note, so another message is not wiped.
    if (!cause.isEmpty()) {
        FRunReadNote = QStringLiteral("Run ChN %1: the regulation voltage (0x26) could not be read: %2.")
                           .arg(FRun.FRunChannel + 1)
                           .arg(cause);
        SetStatusMessage(FRunReadNote, true);
    } else if (!FRunReadNote.isEmpty() && StatusMessage_->text() == FRunReadNote) {
        FRunReadNote.clear();
        SetStatusMessage(QString());
    }
}

void TfrmChart::MnuPopupPopup()
{
    // Enables "Only setpoint change" by the controller's firmware; it is called at each Run menu
    // opening.
    miChangeSetpoint->setEnabled(FRun.SetpointChangeEnabled());
}

void TfrmChart::RunStatusChanged()
{
    // The pane shows the last started command's picture and caption.
    RunStatus_->setToolTip(FRun.FRunStatusText);
    // Without an icon, as when the image is still -1, the pane shows only the escaped text.
    const QIcon icon = host_->HotImage(FRun.FRunStatusImage);
    if (icon.isNull()) {
        RunStatus_->setText(FRun.FRunStatusText.toHtmlEscaped());
        return;
    }
    // The label takes rich text: the icon is embedded as a PNG data URI at the height of one text
    // line, and the caption is escaped so that it is shown as written.
    const int size = RunStatus_->fontMetrics().height();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(size, size).save(&buffer, "PNG");
    RunStatus_->setText(QStringLiteral("<img src=\"data:image/png;base64,") + QString::fromLatin1(png.toBase64()) +
                        QStringLiteral("\"/> ") + FRun.FRunStatusText.toHtmlEscaped());
}

void TfrmChart::miStopRegulationClick() { FRun.StopRegulation(); }
void TfrmChart::miRunProgramClick() { FRun.RunProgram(); }
void TfrmChart::StartTregulation1Click() { FRun.StartTRegulation(); }
void TfrmChart::Voltage1Click() { FRun.RegulationVoltage(); }
void TfrmChart::miStartPIDClick() { FRun.StartPid(); }
void TfrmChart::miChangeSetpointClick() { FRun.ChangeSetpoint(); }
void TfrmChart::miVoltageClick() { FRun.ConstantVoltage(); }

// ---------------------------------------------------------------- help, settings, closing

void TfrmChart::FormHelp()
{
    int context = kFormHelp;
    // Walks from the focused widget up to this window, and the first "HelpContext" found wins. A
    // focus outside the window, or no property on the way, gives the form's context.
    for (QWidget* w = QApplication::focusWidget(); w && w != this; w = w->parentWidget()) {
        const QVariant value = w->property("HelpContext");
        if (value.isValid()) {
            context = value.toInt();
            break;
        }
    }
    host_->ShowHelp(context);
}

void TfrmChart::SaveSettings(IniFile& settings)
{
    // The chart types are saved from FTag, which FillChartTypeItems updates from the current
    // selection.
    settings.WriteInteger(kParams, QStringLiteral("cbChartType1.ItemIndex"), FTag[0]);
    settings.WriteInteger(kParams, QStringLiteral("cbChartType2.ItemIndex"), FTag[1]);
    settings.WriteInteger(kParams, QStringLiteral("TelemetryTime.Value"), TelemetryTime_->value());
    // These four flags are the pair ReadSettings reads back to decide whether each panel starts
    // collapsed.
    settings.WriteBool(kParams, QStringLiteral("btShow1.Enabled"), btShow[0]->isEnabled());
    settings.WriteBool(kParams, QStringLiteral("btShow2.Enabled"), btShow[1]->isEnabled());
    settings.WriteBool(kParams, QStringLiteral("btHide1.Enabled"), btHide[0]->isEnabled());
    settings.WriteBool(kParams, QStringLiteral("btHide2.Enabled"), btHide[1]->isEnabled());
}

bool TfrmChart::FormCloseQuery()
{
    // Polling stops before the close query, so that no telemetry poll runs while the query talks
    // to the controller.
    TelemetryTimer_->stop();
    // With the line gone there is nobody to ask or to stop.
    TKR7700Adv* device = Device();
    // The query runs only while the line is up and the port is still there.
    if (!FLineLost && !(device && PortGone(*device)))
        FRun.CloseQuery();
    return true;   // the answer only decides whether regulation stops
}

void TfrmChart::FormClose()
{
    // The telemetry stop is tried only once. A failure is worth telling only while a device and
    // its port are still there.
    const bool stopped = StopTelemetryOnce();
    TKR7700Adv* device = Device();
    if (!stopped && device && !PortGone(*device, InterfaceIndex() == 1)) {
        // The monitor is going away: the main window's status line is where the user looks now.
        // It is written once the action that closed the monitor is over, whose busy notes would
        // wipe it.
        const QString text = QStringLiteral("Closing the monitor: the telemetry stop (0x40) failed: %1. The controller "
                                            "may still be sending telemetry.")
                                 .arg(CommandFailureText(*device));
        // QPointer guards the queued call: if the main window is gone before it runs, nothing is
        // written. The message stays for 15 s.
        if (QPointer<QMainWindow> main = qobject_cast<QMainWindow*>(host_->Link().MainWindow()))
            QTimer::singleShot(0, main, [main, text] {
                if (main)
                    main->statusBar()->showMessage(text, 15000);
            });
    }
    // Only a stop that worked is recorded through StopTaken.
    if (stopped)
        StopTaken();
    ClearCharts();
    // The window may be shown again before it is freed: its displays then show no live value.
    MarkDisplaysOld(ClosedCause());
    // The action's Tag and FInitialised are cleared, so actMonitorExecute runs the full setup
    // again at the next showing.
    if (QAction* action = host_->MonitorAction())
        action->setProperty("Tag", 0);
    FInitialised = false;
    // Saved geometry is read back by FormCreate when a new window is built.
    host_->Link().Settings().WriteString(kPlacementSection, QStringLiteral("Geometry"),
                                         QString::fromLatin1(saveGeometry().toBase64()));
    // Every close its own ticket: the message names this close of this window and no other.
    static qintptr closes = 0;
    // The counter is shared by every window and starts at 1, so a ticket is never 0 and is never
    // used twice.
    FCloseTicket = ++closes;
    PostAppMessage(MSG_CLOSE_CHART, FCloseTicket);
}

bool TfrmChart::ClosedBy(qintptr ticket) const
{
    // Ticket 0 never matches. A window that actMonitorExecute showed again has ticket 0 and so
    // ignores the message of its earlier close.
    return ticket != 0 && ticket == FCloseTicket;
}

void TfrmChart::closeEvent(QCloseEvent* event)
{
    // A second close event during or after a close is accepted without repeating the query and the
    // telemetry stop; actMonitorExecute clears the flag when the window is shown again.
    if (FClosing) {
        event->accept();
        return;
    }
    FClosing = true;
    FormCloseQuery();
    FormClose();
    // The close is always accepted: the query's answer only decides whether regulation stops.
    event->accept();
}
