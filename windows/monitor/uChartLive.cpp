// TfrmChart, the live loop: Start and Stop, the telemetry step, the state logs and the redraws.
#include "windows/monitor/uChart.h"

#include <QListWidget>
#include <QStyle>
#include <cmath>
#include <optional>
#include <qcustomplot.h>
#include <utility>

#include "app/common/BusyNote.h"
#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/DeviceInfo.h"
#include "windows/monitor/ChartTypes.h"
#include "windows/monitor/uChartShared.h"

namespace {
// A record counter this high makes the controller's telemetry set-up due again.
constexpr int32_t kCounterLimit = 999001;
constexpr std::chrono::milliseconds kResendPause{1000};
constexpr std::chrono::milliseconds kSilentPause{1000};
constexpr int kSilentPollLimit = 5;
constexpr int kStreamBatch = 64;
// While no streamed sample comes, the line is looked at this often for a hang-up.
constexpr std::chrono::milliseconds kLineCheckPause{250};
// Lost records go to the state logs at most this often, so that a window that keeps falling
// behind does not bury the channel states.
constexpr std::chrono::milliseconds kLostLogPause{1000};

// A display's style sheet picks its colour by the old-value mark: looked at again after a change.
void RestyleDisplay(QWidget* display)
{
    display->style()->unpolish(display);
    display->style()->polish(display);
    display->update();
}

std::chrono::milliseconds Now()
{
    return Clock::Instance().Monotonic();
}
} // namespace

// ---------------------------------------------------------------- start, stop, live step

bool TfrmChart::SendTelemetryMask(uint8_t period, uint16_t mask)
{
    TKR7700Adv* device = Device();
    if (!device)
        return false;
    // An unknown command or a refused parameter comes back as status bits with a reply.
    return device->SetTelemetryMask(period, mask) && (device->GetStatusWord() & 0x12) == 0;
}

bool TfrmChart::CheckLine()
{
    if (FLineLost)
        return true;
    TKR7700Adv* device = Device();
    if (!device || !PortGone(*device, InterfaceIndex() == 1))
        return false;
    ConnectionLost(QStringLiteral("the port is gone"));
    return true;
}

void TfrmChart::MarkDisplaysOld(const QString& cause)
{
    for (int k = 0; k < 2; ++k) {
        if (LedValue(k)->text().isEmpty())
            continue;
        MarkStale(LedValue(k), cause);
        RestyleDisplay(LedValue(k));
    }
}

void TfrmChart::ConnectionLost(const QString& cause)
{
    FLineLost = true;
    TelemetryTimer_->stop();
    MarkDisplaysOld(cause);
    for (int ch = 0; ch < 2; ++ch)
        RunButton(ch)->setEnabled(false);
    const QString line = QStringLiteral("//") + QTime::currentTime().toString(QStringLiteral("hh:mm:ss ")) +
                         QStringLiteral("CONNECTION LOST: ") + cause;
    AddStateLine(0, line);
    AddStateLine(1, line);
    SetStatusMessage(QStringLiteral("Connection lost: %1. The monitor stopped; the values shown are old.").arg(cause),
                     true);
}

void TfrmChart::ConnectionChanged(bool connected)
{
    if (!connected) {
        if (!FLineLost) {
            TKR7700Adv* device = Device();
            ConnectionLost(device && PortGone(*device, true) ? PortGoneText()
                                                             : QStringLiteral("the controller does not answer"));
        }
        return;
    }
    if (FLineLost) {
        FLineLost = false;
        SetStatusMessage(QStringLiteral("Connected again: press Start."));
    }
    EnableRunButtons();
}

void TfrmChart::ClearCharts()
{
    for (int k = 0; k < 2; ++k) {
        Series(k)->data()->clear();
        FSeriesTemperature[k] = false;
        FSeriesRangeValid[k] = false;
        PointAnnotation(k)->setVisible(false);
        (k == 0 ? ChartTool1 : ChartTool1b)->setVisible(false);
        Chart(k)->replot(QCustomPlot::rpQueuedReplot);
    }
}

void TfrmChart::btStartClick()
{
    // The set-up goes first: a start the controller did not take leaves the last run on the
    // screen, marked old, and says why.
    bool started;
    {
        TBusyNote note(this, QStringLiteral("Starting the telemetry (0x40)..."));
        started = SendTelemetryMask(uint8_t(TelemetryTime_->value()), FMask);
    }
    grInterfaceClick();
    if (!started) {
        TKR7700Adv* device = Device();
        const QString cause = device ? CommandFailureText(*device) : QStringLiteral("there is no connection to the controller");
        TelemetryTimer_->stop();
        if (device && PortGone(*device, InterfaceIndex() == 1)) {
            ConnectionLost(cause);
        } else {
            MarkDisplaysOld(cause);
            SetStatusMessage(QStringLiteral("Not started: the telemetry set-up (0x40) failed: %1.").arg(cause), true);
        }
        QString text = QStringLiteral("The monitor did not start: the controller did not take the telemetry set-up "
                                      "(command 0x40).");
        if (device)
            text += QLatin1Char('\n') + LastErrorText(device->GetErrorFlags(), device->GetStatusWord());
        text += QStringLiteral("\nCause: ") + cause + QLatin1Char('.');
        Prompter::Instance().Message(this, QStringLiteral("Device Monitor"), text, QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    FLineLost = false;
    ClearCharts();
    ListState1->clear();
    ListState2->clear();
    FStateLog.Clear();
    EnableRunButtons();
    FSilentPolls = 0;
    FNextPoll = std::chrono::milliseconds(0);
    FNextLineCheck = Now() + kLineCheckPause;
    FLastResend = Now() - kResendPause;
    FStopNote.clear();
    FLostRecords = FLostUnlogged = 0;
    FLostLogged = Now() - kLostLogPause;
    SetStatusMessage(QString());
    // Opened on a line that did not answer, the monitor could not learn which channels are
    // there: now that the controller took the start, it is asked, and the Run buttons and the
    // chart lists follow the line like the rest.
    if (!host_->ChannelStatusRead()) {
        host_->ReadDevicesStatusQuietly();
        for (int ch = 0; ch < 2; ++ch)
            FStateLog.SetShownPresent(ch, host_->ChannelStatus(ch).ChlPresent != 0);
        FillChartTypeItems(cbChartType1);
        FillChartTypeItems(cbChartType2);
        EnableRunButtons();
    }
    // Records from before this start belong to no chart.
    if (TKR7700Adv* device = Device())
        device->DiscardTelemetryBacklog();
    TelemetryReadyEvent.Reset();
    TelemetryTimer_->start();
}

bool TfrmChart::StopTelemetryOnce()
{
    TBusyNote note(this, QStringLiteral("Stopping the telemetry (0x40)..."));
    std::optional<CKr7700Device::TFirstNoReplyEnds> oneTry;
    if (TKR7700Adv* device = Device())
        oneTry.emplace(*device);
    return SendTelemetryMask(10, 0);
}

void TfrmChart::btStopClick()
{
    const bool wasRunning = TelemetryTimer_->isActive();
    TelemetryTimer_->stop();
    // Stop can be pressed again when this one got no reply.
    if (StopTelemetryOnce()) {
        StopTaken();
        return;
    }
    if (FLineLost)
        return;   // said already; nothing reaches the controller
    TKR7700Adv* device = Device();
    const QString cause = device ? CommandFailureText(*device) : QStringLiteral("there is no connection to the controller");
    if (device && PortGone(*device, InterfaceIndex() == 1)) {
        ConnectionLost(cause);
        return;
    }
    // The controller may still be sending: the monitor does not pass for stopped. What still
    // streams in is shown as before (a fresh value clears the old mark), and Stop tries again.
    MarkDisplaysOld(cause);
    FStopNote = QStringLiteral("Not stopped: the telemetry stop (0x40) failed: %1. The controller may still be "
                               "sending; press Stop to try again.")
                    .arg(cause);
    SetStatusMessage(FStopNote, true);
    if (wasRunning && InterfaceIndex() == 1) {
        // The lines still come in the set-up the controller kept: they are read with its mask.
        device->TelemetryMask = FMask;
        TelemetryTimer_->start();
    }
}

void TfrmChart::StopTaken()
{
    // What the failed stop said is no longer so.
    if (FStopNote.isEmpty())
        return;
    if (StatusMessage_->text() == FStopNote)
        SetStatusMessage(QString());
    FStopNote.clear();
    // Only the failed stop's mark: a close's goes with a fresh value alone, and a stop reads none.
    for (int k = 0; k < 2; ++k) {
        if (IsStale(LedValue(k)) && StaleCause(LedValue(k)) != ClosedCause()) {
            ClearStale(LedValue(k));
            RestyleDisplay(LedValue(k));
        }
    }
}

void TfrmChart::btCloseClick()
{
    hide();
}

void TfrmChart::SetStatusMessage(const QString& text, bool alarm)
{
    StatusMessage_->setText(text);
    StatusMessage_->setStyleSheet(alarm ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
}

void TfrmChart::TakeStreamTelemetry()
{
    TKR7700Adv* device = Device();
    if (!device)
        return;
    TTelemetryData record{};
    uint64_t dropped = 0;
    if (!device->TakeTelemetry(&record, &dropped))
        return;
    NoteLostRecords(dropped);
    FTelemetry = record;
    TelemetryReadyEvent.Set();
    // The controller wants its set-up again; asking once a second is enough, and the record
    // itself is plotted once like any other.
    if (record.Counter >= kCounterLimit && Now() - FLastResend >= kResendPause) {
        FLastResend = Now();
        SendTelemetryMask(uint8_t(TelemetryTime_->value()), FMask);
    }
}

void TfrmChart::NoteLostRecords(uint64_t dropped)
{
    if (dropped > 0) {
        FLostRecords += dropped;
        FLostUnlogged += dropped;
        SetStatusMessage(QStringLiteral("%1 telemetry records lost since Start, the last at %2: the window fell behind "
                                        "the stream. The charts and a saved file miss them.")
                             .arg(FLostRecords)
                             .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))),
                         true);
    }
    if (FLostUnlogged == 0 || Now() - FLostLogged < kLostLogPause)
        return;
    FLostLogged = Now();
    const QString line = QStringLiteral("//") + QTime::currentTime().toString(QStringLiteral("hh:mm:ss ")) +
                         QStringLiteral("RECORDS LOST: %1 (the window fell behind the stream)").arg(FLostUnlogged);
    FLostUnlogged = 0;
    AddStateLine(0, line);
    AddStateLine(1, line);
}

void TfrmChart::TelemetryTimerTimer()
{
    if (FInStep)
        return;
    FInStep = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{FInStep};

    if (InterfaceIndex() == 0) {
        TKR7700Adv* device = Device();
        if (!device || Now() < FNextPoll)
            return;
        bool read;
        {
            // One try: a silent controller holds the window one reply time-out per poll; the
            // silent polls are counted below and stop the monitor.
            CKr7700Device::TFirstNoReplyEnds oneTry(*device);
            read = device->ReadTelemetry(&FTelemetry);
        }
        if (!read) {
            if (!device->WasBusy() && CheckLine())
                return;
            if (!device->WasBusy() && (device->GetErrorFlags() & kErrNoReply)) {
                ++FSilentPolls;
                FNextPoll = Now() + kSilentPause;
                if (FSilentPolls >= kSilentPollLimit) {
                    TelemetryTimer_->stop();
                    MarkDisplaysOld(QStringLiteral("no reply"));
                    SetStatusMessage(QStringLiteral("No reply: polling stopped"), true);
                    Prompter::Instance().Message(
                        this, QStringLiteral("Device Monitor"),
                        QStringLiteral("The controller did not answer %1 polls in a row; the monitor stopped "
                                       "polling. Check the connection, then press Start.")
                            .arg(kSilentPollLimit),
                        QMessageBox::Warning, QMessageBox::Ok);
                } else {
                    SetStatusMessage(QStringLiteral("No reply"));
                }
            }
            return;
        }
        if (FSilentPolls) {
            FSilentPolls = 0;
            SetStatusMessage(QString());
        }
        TelemetryReadyEvent.Set();
    } else {
        // Every record that came since the last step, in order; a bounded batch, so that a
        // flood never holds the window.
        int taken = 0;
        for (; taken < kStreamBatch; ++taken) {
            TakeStreamTelemetry();
            if (!TelemetryReadyEvent.IsSet())
                break;
            TelemetryReadyEvent.Reset();
            UpdateCharts();
        }
        // A stream says nothing when its line is gone: look now and then while none comes.
        if (taken > 0) {
            FNextLineCheck = Now() + kLineCheckPause;
        } else if (Now() >= FNextLineCheck) {
            FNextLineCheck = Now() + kLineCheckPause;
            CheckLine();
        }
        return;
    }
    if (!TelemetryReadyEvent.IsSet())
        return;
    TelemetryReadyEvent.Reset();
    UpdateCharts();
    // No event processing here: the event loop runs the menus and script steps between ticks.
}

void TfrmChart::AddStateLine(int chart, const QString& line)
{
    QListWidget* list = StateList(chart);
    auto* item = new QListWidgetItem;
    item->setData(Qt::UserRole, line);
    if (line.startsWith(QLatin1String("//"))) {
        // A group heading.
        item->setText(line.mid(2));
        QFont bold = list->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setBackground(QColor(0xE0, 0xE8, 0xF0));
    } else {
        item->setText(QStringLiteral("   ") + line);
    }
    list->addItem(item);
    list->scrollToBottom();
}

void TfrmChart::UpdateCharts()
{
    if (FUnitChanged) {
        SetTemperatureUnit(TemperatureOffset);
        FUnitChanged = 0;
        return;
    }
    FStateLog.BeginUpdate(FTelemetry);
    const QTime now = QTime::currentTime();
    for (int k = 0; k < 2; ++k) {
        const int type = FTag[k];
        const int channel = ChartType(type).Channel;
        const bool plotted = type == 0 || FStateLog.Present(channel);
        const double value = plotted ? ChartValue(FTelemetry, type, TemperatureOffset) : 0.0;
        if (auto line = FStateLog.Update(channel, k, FTelemetry, TemperatureOffset, FUnitText, now))
            AddStateLine(k, *line);
        // "nan" and "inf" from the stream are no measurement.
        if (plotted && std::isfinite(value))
            UpdateChart(k, value);
    }
}

void TfrmChart::UpdateChart(int k, double v)
{
    QCustomPlot* chart = Chart(k);
    QCPGraph* series = Series(k);
    QSharedPointer<QCPGraphDataContainer> data = series->data();
    if (IsStale(LedValue(k))) {
        ClearStale(LedValue(k));
        RestyleDisplay(LedValue(k));
    }
    LedValue(k)->setText(Format00(v) + QLatin1Char(' ') + UnitAnnotation(k)->text());

    data->add(QCPGraphData(double(data->size()), v));
    FSeriesTemperature[k] = ChartType(FTag[k]).Temperature;
    OfferMacroSample(k, v);

    // Smallest and largest value of the series, kept as points come and go (a full scan of a
    // long series on every record would cost more than drawing it).
    QCPRange& values = FSeriesRange[k];
    if (data->size() == 1 || !FSeriesRangeValid[k]) {
        bool found = false;
        values = data->valueRange(found);
        FSeriesRangeValid[k] = found;
    } else {
        values.lower = qMin(values.lower, v);
        values.upper = qMax(values.upper, v);
    }

    const int keep = 10 * ChartXPoint + 1;
    if (data->size() > keep) {
        const int drop = data->size() - keep;
        for (auto it = data->constBegin(); it != data->constBegin() + drop; ++it)
            if (it->value <= values.lower || it->value >= values.upper)
                FSeriesRangeValid[k] = false;
        data->removeBefore(data->at(drop)->key);
        double x = 0;
        for (auto it = data->begin(); it != data->end(); ++it)
            it->key = x++;
        if (!FSeriesRangeValid[k]) {
            bool found = false;
            values = data->valueRange(found);
            FSeriesRangeValid[k] = found;
        }
    }
    const double minX = data->constBegin()->key;
    const double maxX = (data->constEnd() - 1)->key;
    const double margin = 0.05 * ChartXPoint;
    if (ChartXPoint >= maxX)
        chart->xAxis->setRange(minX, ChartXPoint + margin);
    else
        chart->xAxis->setRange(maxX - ChartXPoint, maxX + margin);

    if (FSeriesRangeValid[k]) {
        QCPRange left = chart->yAxis->range();
        if (1.1 * values.lower < left.lower)
            left.lower = 1.1 * values.lower;
        if (1.1 * values.upper > left.upper)
            left.upper = 1.1 * values.upper;
        chart->yAxis->setRange(left);
    }
    // Smoothing a line denser than the pixels it runs over shows nothing and costs most of the
    // drawing time.
    series->setAntialiased(qMin(data->size(), ChartXPoint + 1) <= chart->axisRect()->width());
    FSavedBottomAxis[k][0] = chart->xAxis->range().lower;
    FSavedBottomAxis[k][1] = chart->xAxis->range().upper;
    ShowPointInfo(data->size() - 1, k);
    ScheduleReplot(k);
}

void TfrmChart::ScheduleReplot(int k)
{
    // Records may come every few milliseconds; the charts are drawn at most 25 times a second,
    // so that drawing never takes the time the next poll or record needs.
    FReplotDue[k] = true;
    if (!FReplotTimer->isActive())
        FReplotTimer->start();
}

void TfrmChart::ReplotDueCharts()
{
    for (int k = 0; k < 2; ++k)
        if (std::exchange(FReplotDue[k], false))
            Chart(k)->replot(QCustomPlot::rpQueuedReplot);
}
