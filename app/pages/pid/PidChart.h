#pragma once
// The chart "PID" of the PID tuning page and its series list (ChartListBox1): one line series per
// START, coloured by its position, shown while its list entry is checked; the axis windows of a
// run, "Resize Chart to max", the removal of unchecked series and the chart's look.
#include <QObject>
#include <QPointer>

#include "app/pages/pid/PidChartLook.h"

class QCPGraph;
class QCustomPlot;
class QListWidget;
class QListWidgetItem;
class QPixmap;
class QWidget;

class TPidChart : public QObject {
    Q_OBJECT
public:
    // The plot and the list are made as children of `parent`; the caller places them.
    explicit TPidChart(QWidget* parent);

    QCustomPlot* Plot() const { return PID; }
    QListWidget* List() const { return ChartListBox1; }

    // A new active series at the end, titled `title`.
    QCPGraph* AddSeries(const QString& title);
    int SeriesCount() const;
    QCPGraph* Series(int index) const;
    bool IsActive(int index) const;
    void SetActive(int index, bool active);
    void RemoveSeries(int index);
    // "Clear disabled series": every unchecked series goes.
    void RemoveInactive();
    void RemoveAllSeries();

    // Appends a point of a running series and moves the bottom axis to the run's window.
    void AddPoint(QCPGraph* series, double x, double y);
    // "Resize Chart to max".
    void ResizeToMax();
    // The unit changed: every plotted temperature and the left axis move by delta.
    void ShiftTemperatures(double delta);

    // offset: TemperatureOffset now (the file keeps the left axis in kelvin).
    void ApplyLook(const TChartLook& look, double offset);
    TChartLook Look(double offset) const;
    // The chart as a picture (for the clipboard).
    QPixmap Picture() const;
    // Draws at once (the timer's steps ask for a queued redraw).
    void Replot();

signals:
    void SeriesListChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RebuildList();
    void ItemChanged(QListWidgetItem* item);

    QCustomPlot* PID;
    QListWidget* ChartListBox1;
    TChartLook look_;
    bool rebuilding_ = false;
};
