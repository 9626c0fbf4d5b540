/*
 * Draws each PID run as a QCustomPlot line graph and mirrors the graphs in a checkable list whose
 * row index equals the graph index. Checking a row shows or hides its graph through ItemChanged,
 * and Delete on a row removes that graph. Every call that adds, removes or recolours graphs ends
 * in RebuildList, which refills the list and emits SeriesListChanged. The look (titles, ranges,
 * palette, width) is kept in look_ and applied by ApplyLook, and the bottom axis window comes from
 * TPidTuning's arithmetic. Redraws are queued, except in Replot.
 */
#include "app/pages/pid/PidChart.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <qcustomplot.h>

#include "app/common/FormatFloat.h"
#include "app/pages/pid/PidTuning.h"

namespace {
// Bottom ticks every 5 units, written "0.00" with the program's decimal separator.
class TFixedTicker : public QCPAxisTickerFixed {
public:
    TFixedTicker()
    {
        // A fixed step of 5 with ssMultiples: when the range is too wide for a tick every 5, the
        // step grows to a multiple of 5 rather than to some other value.
        setTickStep(5.0);
        setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    }

protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        // The locale, format character and precision QCustomPlot passes are ignored, so every
        // label comes from FormatFloat alone.
        return FormatFloat(QStringLiteral("0.00"), tick);
    }
};

// A 16x4 swatch in the series colour, used as the icon of its list row.
QIcon ColourIcon(const QColor& colour)
{
    QPixmap pixmap(16, 4);
    pixmap.fill(colour);
    return QIcon(pixmap);
}
} // namespace

TPidChart::TPidChart(QWidget* parent) : QObject(parent)
{
    PID = new QCustomPlot(parent);
    PID->setObjectName(QStringLiteral("PID"));
    PID->setMinimumSize(260, 220);   // beside the controls and the runs at the window's own width
    // Users may drag and wheel-zoom both axes, but AddPoint resets the bottom range on every point
    // and ResizeToMax overwrites both ranges.
    PID->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    PID->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TFixedTicker));
    // Long runs stay fast: the line is thinned to what the pixels can show.
    PID->setNotAntialiasedElements(QCP::aeAll);

    ChartListBox1 = new QListWidget(parent);
    ChartListBox1->setObjectName(QStringLiteral("ChartListBox1"));
    // The chart watches the list's key presses so that Delete can remove the chosen series (see
    // eventFilter).
    ChartListBox1->installEventFilter(this);
    connect(ChartListBox1, &QListWidget::itemChanged, this, &TPidChart::ItemChanged);

    // Offset 0 leaves the default left range as stored, 157.5 to 512.5.
    ApplyLook(TChartLook::Default(), 0.0);
}

QCPGraph* TPidChart::AddSeries(const QString& title)
{
    QCPGraph* graph = PID->addGraph();
    graph->setName(title);
    graph->setAdaptiveSampling(true);
    // Colour by position: the new graph's index is graphCount minus one, so the third run gets
    // palette entry 2. Existing graphs keep their pens until ApplyLook recolours them all by
    // index.
    graph->setPen(QPen(look_.SeriesColour(PID->graphCount() - 1), look_.LineWidth));
    graph->setVisible(true);
    RebuildList();
    PID->replot(QCustomPlot::rpQueuedReplot);
    return graph;
}

int TPidChart::SeriesCount() const
{
    return PID->graphCount();
}

QCPGraph* TPidChart::Series(int index) const
{
    return PID->graph(index);
}

bool TPidChart::IsActive(int index) const
{
    QCPGraph* graph = PID->graph(index);
    // An index out of range gives a null graph, and so false.
    return graph && graph->visible();
}

void TPidChart::SetActive(int index, bool active)
{
    // Goes through the list's check state. ItemChanged then sets the graph's visibility, so the
    // list and the graph stay in step.
    if (QListWidgetItem* item = ChartListBox1->item(index))
        item->setCheckState(active ? Qt::Checked : Qt::Unchecked);
}

void TPidChart::RemoveSeries(int index)
{
    if (QCPGraph* graph = PID->graph(index)) {
        PID->removeGraph(graph);
        RebuildList();
        PID->replot(QCustomPlot::rpQueuedReplot);
    }
}

void TPidChart::RemoveInactive()
{
    // Runs from the last index down, so a removal does not shift the indices still to be visited.
    for (int i = PID->graphCount() - 1; i >= 0; --i)
        if (!PID->graph(i)->visible())
            PID->removeGraph(i);
    RebuildList();
    PID->replot(QCustomPlot::rpQueuedReplot);
}

void TPidChart::RemoveAllSeries()
{
    PID->clearGraphs();
    RebuildList();
    PID->replot(QCustomPlot::rpQueuedReplot);
}

void TPidChart::AddPoint(QCPGraph* series, double x, double y)
{
    // A null series, as a cleared QPointer to a removed graph gives, is ignored.
    if (!series)
        return;
    series->addData(x, y);
    const QSharedPointer<QCPGraphDataContainer> data = series->data();
    double largest = x;
    if (!data->isEmpty())
        largest = std::max(largest, (data->constEnd() - 1)->key);
    const double first = data->isEmpty() ? x : data->constBegin()->key;
    // The window runs from the first key to the largest of x and the last stored key. Example:
    // keys 0 to 35 give BottomWindow(0, 35), which is 15 to 36.
    const auto [from, to] = TPidTuning::BottomWindow(first, largest);
    PID->xAxis->setRange(from, to);
    PID->replot(QCustomPlot::rpQueuedReplot);
}

void TPidChart::ResizeToMax()
{
    std::vector<TPidTuning::TExtent> extents;
    for (int i = 0; i < PID->graphCount(); ++i) {
        QCPGraph* graph = PID->graph(i);
        // Hidden and empty graphs are left out, so the resize fits only what is shown. With none
        // left, no ranges come back and both axes stay as they are.
        if (!graph->visible() || graph->data()->isEmpty())
            continue;
        bool found = false;
        const QCPRange keys = graph->data()->keyRange(found);
        const QCPRange values = graph->data()->valueRange(found);
        extents.push_back({keys.lower, keys.upper, values.lower, values.upper});
    }
    const TPidTuning::TRanges ranges = TPidTuning::ResizeToMax(extents);
    if (ranges.Bottom)
        PID->xAxis->setRange(ranges.Bottom->first, ranges.Bottom->second);
    if (ranges.Left)
        PID->yAxis->setRange(ranges.Left->first, ranges.Left->second);
    PID->replot(QCustomPlot::rpQueuedReplot);
}

void TPidChart::ShiftTemperatures(double delta)
{
    for (int i = 0; i < PID->graphCount(); ++i) {
        QSharedPointer<QCPGraphDataContainer> data = PID->graph(i)->data();
        for (auto it = data->begin(); it != data->end(); ++it)
            it->value += delta;
    }
    // Values and the left range move by the same delta, so the view shows the same curve in the
    // new unit. For example, delta -273.15 turns 300 into 26.85 and moves the axis alike.
    const QCPRange range = PID->yAxis->range();
    PID->yAxis->setRange(range.lower + delta, range.upper + delta);
    PID->replot(QCustomPlot::rpQueuedReplot);
}

void TPidChart::ApplyLook(const TChartLook& look, double offset)
{
    look_ = look;
    PID->setBackground(look.Background);
    PID->xAxis->setLabel(look.BottomTitle);
    PID->xAxis->setRange(look.BottomMin, look.BottomMax);
    PID->yAxis->setLabel(look.LeftTitle);
    // The look holds the left range in kelvin, and offset converts it to the unit shown. For
    // example, 157.5 with offset -273.15 gives -115.65.
    PID->yAxis->setRange(look.LeftMin + offset, look.LeftMax + offset);
    // The title sits in a row of its own above the axis rect, there only when there is one.
    if (PID->plotLayout()->rowCount() > 1 && qobject_cast<QCPTextElement*>(PID->plotLayout()->element(0, 0))) {
        // The old title is removed before a new one is inserted, so repeated ApplyLook calls never
        // stack title rows. simplify drops the emptied row.
        PID->plotLayout()->removeAt(0);
        PID->plotLayout()->simplify();
    }
    if (!look.Title.isEmpty()) {
        PID->plotLayout()->insertRow(0);
        PID->plotLayout()->addElement(0, 0, new QCPTextElement(PID, look.Title, QFont(PID->font().family(), 11, QFont::Bold)));
    }
    // Each graph is recoloured by its current index, so after a removal the later series take the
    // colours of their new positions.
    for (int i = 0; i < PID->graphCount(); ++i)
        PID->graph(i)->setPen(QPen(look.SeriesColour(i), look.LineWidth));
    RebuildList();
    PID->replot(QCustomPlot::rpQueuedReplot);
}

TChartLook TPidChart::Look(double offset) const
{
    TChartLook look = look_;
    look.BottomMin = PID->xAxis->range().lower;
    look.BottomMax = PID->xAxis->range().upper;
    // Inverse of ApplyLook: the current view is taken and the offset subtracted, so the left range
    // goes back to kelvin for the file.
    look.LeftMin = PID->yAxis->range().lower - offset;
    look.LeftMax = PID->yAxis->range().upper - offset;
    return look;
}

QPixmap TPidChart::Picture() const
{
    return PID->toPixmap();
}

void TPidChart::Replot()
{
    PID->replot();
}

void TPidChart::RebuildList()
{
    // While rebuilding_ is set, ItemChanged ignores the check states set here, which would
    // otherwise be taken as user clicks.
    rebuilding_ = true;
    const int current = ChartListBox1->currentRow();
    ChartListBox1->clear();
    for (int i = 0; i < PID->graphCount(); ++i) {
        QCPGraph* graph = PID->graph(i);
        auto* item = new QListWidgetItem(ColourIcon(graph->pen().color()), graph->name(), ChartListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(graph->visible() ? Qt::Checked : Qt::Unchecked);
    }
    // Keeps the selected row, clamped to the new last row. An empty list gives -1, which means no
    // selection.
    ChartListBox1->setCurrentRow(std::min(current, ChartListBox1->count() - 1));
    rebuilding_ = false;
    emit SeriesListChanged();
}

void TPidChart::ItemChanged(QListWidgetItem* item)
{
    if (rebuilding_)
        return;
    // Row and graph share an index because RebuildList adds the rows in graph order.
    if (QCPGraph* graph = PID->graph(ChartListBox1->row(item))) {
        graph->setVisible(item->checkState() == Qt::Checked);
        PID->replot(QCustomPlot::rpQueuedReplot);
    }
}

bool TPidChart::eventFilter(QObject* watched, QEvent* event)
{
    // Delete removes the chosen series at once: the runs are the user's own to drop.
    if (watched == ChartListBox1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && ChartListBox1->currentRow() >= 0) {
        RemoveSeries(ChartListBox1->currentRow());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
