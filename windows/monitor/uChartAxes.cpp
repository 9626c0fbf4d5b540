// TfrmChart, the axes: units and chart types, the point information and the axis buttons.
#include "windows/monitor/uChart.h"

#include <QComboBox>
#include <QMouseEvent>
#include <cmath>
#include <qcustomplot.h>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "windows/monitor/ChartTypes.h"
#include "windows/monitor/uChartShared.h"

namespace {
// "x points": the number of points a series keeps, a tenth of which is shown.
constexpr int kXPointsMin = 100;
constexpr int kXPointsMax = 100000;
} // namespace

// ---------------------------------------------------------------- units and chart types

void TfrmChart::SetUnitAnnotation(int chart, const QString& text)
{
    UnitAnnotation(chart)->setText(text);
}

void TfrmChart::SetTemperatureUnit(double offset)
{
    FUnitText = UnitTextFor(offset);
    // Temperatures already plotted move with the unit, so no chart mixes kelvin and Celsius.
    const double delta = offset - FShownOffset;
    FShownOffset = offset;
    for (int k = 0; k < 2; ++k) {
        if (delta != 0.0 && FSeriesTemperature[k]) {
            QSharedPointer<QCPGraphDataContainer> data = Series(k)->data();
            for (auto it = data->begin(); it != data->end(); ++it)
                it->value += delta;
            // Every value of the series has moved, so the cached smallest and largest values are
            // marked stale instead of being shifted.
            FSeriesRangeValid[k] = false;
            FSavedLeftAxis[k][0] += delta;
            FSavedLeftAxis[k][1] += delta;
        }
        // Only chart types 3 and 6 get their left axis reset and their unit text rewritten. Other
        // types keep their axis and unit.
        const int type = FTag[k];
        if (type == 3 || type == 6) {
            Chart(k)->yAxis->setRange(offset + 200, offset + 450);
            SetUnitAnnotation(k, FUnitText + QLatin1Char(' '));
        }
        Chart(k)->replot(QCustomPlot::rpQueuedReplot);
    }
}

void TfrmChart::UnitChanged()
{
    FUnitChanged = 1;
    // Shown at once, also while stopped; the next record is still skipped.
    SetTemperatureUnit(TemperatureOffset);
}

void TfrmChart::cbChartType1Change(QComboBox* list)
{
    // The chart is chosen by the list's object name. Any list not named cbChartType1 is treated as
    // the second chart.
    const int k = list->objectName() == QLatin1String("cbChartType1") ? 0 : 1;
    FTag[k] = list->currentIndex();
    list->setProperty("Tag", FTag[k]);
    // Live telemetry is stopped around the change. The new mask is sent before Start resumes, so
    // no record arrives under the old mask.
    const bool wasRunning = TelemetryTimer_->isActive();
    if (wasRunning)
        btStopClick();
    const TChartType& type = ChartType(FTag[k]);
    const double offset = type.Temperature ? TemperatureOffset : 0.0;
    Chart(k)->yAxis->setRange(type.AxisMin + offset, type.AxisMax + offset);
    SetUnitAnnotation(k, type.Temperature ? FUnitText + QLatin1Char(' ') : QString::fromLatin1(type.Unit));
    FChartBit[k] = uint8_t(type.Bit);
    // The low byte is the OR of both charts' bits, and the high byte comes from the interface. For
    // example, a high byte of 0xB3 with bits 0x01 and 0x04 gives 0xB305.
    FMaskLow = FChartBit[0] | FChartBit[1];
    FMask = uint16_t(FMaskHigh * 256 + FMaskLow);
    if (wasRunning) {
        SendTelemetryMask(uint8_t(TelemetryTime_->value()), FMask);
        btStartClick();
    }
    // The current left ranges of both charts are saved as the view that LastRecord goes back to.
    for (int c = 0; c < 2; ++c) {
        FSavedLeftAxis[c][0] = Chart(c)->yAxis->range().lower;
        FSavedLeftAxis[c][1] = Chart(c)->yAxis->range().upper;
    }
    Chart(k)->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmChart::grInterfaceClick()
{
    TKR7700Adv* device = Device();
    int minimum;
    // Interface item 0 uses high byte 0x33, stops the device's streaming and allows a period of at
    // least 50. Any other item uses 0xB3, starts streaming and allows a period of 1. The mask is
    // only recomputed here, not sent.
    if (InterfaceIndex() == 0) {
        FMaskHigh = 0x33;
        if (device)
            device->StopTelemetry(false);
        minimum = 50;
    } else {
        FMaskHigh = 0xB3;
        minimum = 1;
        if (device)
            device->StartTelemetry();
    }
    TelemetryTime_->setMinimum(minimum);
    // The period is reset to the new minimum even if the old value was still allowed.
    TelemetryTime_->setValue(minimum);
    FMask = uint16_t(FMaskHigh * 256 + FMaskLow);
}

// ---------------------------------------------------------------- point information

void TfrmChart::ShowPointInfo(int n, int k)
{
    QCPGraph* series = Series(k);
    // An index outside this series returns with nothing changed. This matters because
    // ChartMouseMove passes one chart's index to both charts.
    if (n < 0 || n >= series->data()->size())
        return;
    const QCPGraphData& point = *series->data()->at(n);
    QCPItemText* info = PointAnnotation(k);
    QCPItemLine* callout = k == 0 ? ChartTool1 : ChartTool1b;
    info->setText(QStringLiteral("Point: ") + QString::number(n) + QLatin1Char('\n') + QStringLiteral("Value: ") +
                  Format00(point.value) + QLatin1Char(' ') + UnitAnnotation(k)->text());
    // A hidden box is revealed only for a point after the first. Point 0 updates the text but
    // keeps a hidden box hidden.
    if (!info->visible() && n > 0)
        info->setVisible(true);
    if (!info->visible())
        return;
    // The box sits up and to the left of the point, the arrow points at it; near the chart's
    // left or top edge it moves to the other side of the point, so that it is never cut.
    constexpr int kOffset = 18;
    const QPointF at = series->coordsToPixels(point.key, point.value);
    const QRect area = series->keyAxis()->axisRect()->rect();
    const QMargins padding = info->padding();
    // The box size is estimated from the text's bounding rectangle plus the padding and 2 pixels.
    const QSize box = QFontMetrics(info->font()).boundingRect(QRect(), int(info->textAlignment()), info->text()).size() +
                      QSize(padding.left() + padding.right() + 2, padding.top() + padding.bottom() + 2);
    // For example, a point at x=50 on an area starting at 40 with an 80-pixel box gives 50-18-80 =
    // -48, which is left of the area. The box therefore goes to the right, with its left edge at
    // x=68.
    const bool right = at.x() - kOffset - box.width() < area.left();
    const bool below = at.y() - kOffset - box.height() < area.top();
    info->setPositionAlignment((right ? Qt::AlignLeft : Qt::AlignRight) | (below ? Qt::AlignTop : Qt::AlignBottom));
    callout->start->setParentAnchor(right ? (below ? info->topLeft : info->bottomLeft)
                                          : (below ? info->topRight : info->bottomRight));
    // The box is placed in pixels, while the callout's end stays in plot coordinates on the point
    // itself.
    info->position->setType(QCPItemPosition::ptAbsolute);
    info->position->setCoords(at.x() + (right ? kOffset : -kOffset), at.y() + (below ? kOffset : -kOffset));
    callout->end->setCoords(point.key, point.value);
    callout->setVisible(true);
    ScheduleReplot(k);
}

int TfrmChart::FindNearestPoint(int k, double x, double y) const
{
    QCPGraph* series = Series(k);
    int best = -1;
    // Distances are truncated to whole pixels. Because the comparison is strict, a tie keeps the
    // earlier point. Each call walks the whole series.
    long bestDistance = 0;
    int index = 0;
    for (auto it = series->data()->constBegin(); it != series->data()->constEnd(); ++it, ++index) {
        const QPointF at = series->coordsToPixels(it->key, it->value);
        const long distance = long(std::hypot(at.x() - x, at.y() - y));
        if (best < 0 || distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    return best;
}

void TfrmChart::ChartMouseMove(int k, QMouseEvent* event)
{
    const int n = FindNearestPoint(k, event->position().x(), event->position().y());
    if (n < 0)
        return;
    // The same point number is marked on both charts, whichever chart the mouse is over.
    ShowPointInfo(n, 0);
    ShowPointInfo(n, 1);
}

bool TfrmChart::eventFilter(QObject* watched, QEvent* event)
{
    for (int k = 0; k < 2; ++k) {
        if (watched != Chart(k))
            continue;
        if (event->type() == QEvent::MouseMove)
            ChartMouseMove(k, static_cast<QMouseEvent*>(event));
        else if (event->type() == QEvent::Enter)
            Chart(k)->setFocus();   // Chart1MouseEnter
    }
    // The base filter's result is returned, so the charts still receive these events.
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- axis buttons and points

void TfrmChart::SetTabs(int k)
{
    QCPGraph* series = Series(k);
    // This does nothing unless the series holds more points than ChartXPoint. Otherwise the
    // current bottom range is saved for LastRecord, and both axes are fitted to all the data.
    if (series->data()->size() <= ChartXPoint)
        return;
    FSavedBottomAxis[k][0] = Chart(k)->xAxis->range().lower;
    FSavedBottomAxis[k][1] = Chart(k)->xAxis->range().upper;
    series->rescaleAxes(false);
    Chart(k)->replot();
}

void TfrmChart::LastRecord(int k)
{
    // The bottom range stays 0..0 until SetTabs has saved one.
    Chart(k)->xAxis->setRange(FSavedBottomAxis[k][0], FSavedBottomAxis[k][1]);
    Chart(k)->yAxis->setRange(FSavedLeftAxis[k][0], FSavedLeftAxis[k][1]);
    Chart(k)->replot();
}

// BtnSetTabs and BtnLastRecord1 act on the first chart, while RzToolButton4 and BtnLastRecord act
// on the second.
void TfrmChart::BtnSetTabsClick() { SetTabs(0); }
void TfrmChart::RzToolButton4Click() { SetTabs(1); }
void TfrmChart::BtnLastRecord1Click() { LastRecord(0); }
void TfrmChart::BtnLastRecordClick() { LastRecord(1); }

void TfrmChart::RzToolButton1Click()
{
    // The prompt shows ten times ChartXPoint, because ChartXPoint holds only the tenth of "x
    // points" that is shown.
    QString text = QString::number(10 * ChartXPoint);
    if (!Prompter::Instance().InputText(this, QStringLiteral("x points"), QStringLiteral("value"), text))
        return;
    bool ok = false;
    const int points = text.trimmed().toInt(&ok, 10);
    // Text that is not a plain decimal integer, or that lies outside 100..100000, is refused and
    // leaves ChartXPoint unchanged.
    if (!ok || points < kXPointsMin || points > kXPointsMax) {
        Prompter::Instance().Message(this, QStringLiteral("Input ERROR!"),
                                     QStringLiteral("You entered an invalid value. Enter an integer value from %1 to %2.")
                                         .arg(kXPointsMin)
                                         .arg(kXPointsMax),
                                     QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    // Integer division drops the last digit. For example, 2505 is stored as 250, and the next
    // prompt shows 2500.
    ChartXPoint = points / 10;
}
