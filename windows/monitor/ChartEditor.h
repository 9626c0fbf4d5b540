#pragma once
// The monitor's chart editor: the chart's title, the axis titles, the left-axis range (or
// automatic), the line's colour and width, and whether the bottom axis shows its labels.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

class TChartEditor : public QDialog {
    Q_OBJECT
public:
    explicit TChartEditor(QCustomPlot& chart, QWidget* parent = nullptr);

    // Puts the dialog's values on the chart (OK does this too).
    void Apply();

    QLineEdit* Title() const { return edTitle; }
    QLineEdit* LeftTitle() const { return edLeftTitle; }
    QLineEdit* BottomTitle() const { return edBottomTitle; }
    QDoubleSpinBox* LeftMin() const { return edLeftMin; }
    QDoubleSpinBox* LeftMax() const { return edLeftMax; }
    QCheckBox* LeftAutomatic() const { return cbLeftAuto; }
    QComboBox* LineColour() const { return cbColour; }
    QSpinBox* LineWidth() const { return edWidth; }
    QCheckBox* BottomLabels() const { return cbBottomLabels; }

    // The chart's title element (made on first use, in a row above the axis rectangle).
    static QString ChartTitle(const QCustomPlot& chart);
    static void SetChartTitle(QCustomPlot& chart, const QString& title);

private:
    QCustomPlot& chart_;
    QLineEdit* edTitle;
    QLineEdit* edLeftTitle;
    QLineEdit* edBottomTitle;
    QDoubleSpinBox* edLeftMin;
    QDoubleSpinBox* edLeftMax;
    QCheckBox* cbLeftAuto;
    QComboBox* cbColour;
    QSpinBox* edWidth;
    QCheckBox* cbBottomLabels;
};
