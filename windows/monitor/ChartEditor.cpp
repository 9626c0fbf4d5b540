/*
 * Edits a QCustomPlot held by reference, so the chart must outlive the dialog. The constructor
 * copies into the widgets the chart's title, both axis labels, the left range, the first graph's
 * pen and the bottom tick-label visibility. Apply writes them all back and replots. OK calls Apply
 * and then accept, and Cancel leaves the chart as it was. The title lives in a QCPTextElement in
 * row 0 of the plot layout, which SetChartTitle creates only when a non-empty title first arrives.
 */
#include "windows/monitor/ChartEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>
#include <qcustomplot.h>

namespace {
// A layout with fewer than two rows has only the axis rectangle, so no title exists. A row 0 that
// holds something other than a text element also gives null.
QCPTextElement* TitleElement(const QCustomPlot& chart)
{
    if (chart.plotLayout()->rowCount() < 2)
        return nullptr;
    return qobject_cast<QCPTextElement*>(chart.plotLayout()->element(0, 0));
}
} // namespace

QString TChartEditor::ChartTitle(const QCustomPlot& chart)
{
    const QCPTextElement* title = TitleElement(chart);
    return title ? title->text() : QString();
}

// An empty title with no element returns without inserting a row, so an empty title never adds
// space above the plot. An existing element given an empty title is hidden, not removed, and its
// row stays.
void TChartEditor::SetChartTitle(QCustomPlot& chart, const QString& title)
{
    QCPTextElement* element = TitleElement(chart);
    if (!element) {
        if (title.isEmpty())
            return;
        // The new row 0 pushes the axis rectangle down to row 1, which is what TitleElement's
        // two-row test relies on.
        chart.plotLayout()->insertRow(0);
        element = new QCPTextElement(&chart, title, QFont(chart.font().family(), 10, QFont::Bold));
        chart.plotLayout()->addElement(0, 0, element);
    }
    element->setText(title);
    element->setVisible(!title.isEmpty());
}

TChartEditor::TChartEditor(QCustomPlot& chart, QWidget* parent) : QDialog(parent), chart_(chart)
{
    setObjectName(QStringLiteral("ChartEditor1"));
    setWindowTitle(QStringLiteral("Chart editor"));
    auto* form = new QFormLayout;
    edTitle = new QLineEdit(ChartTitle(chart), this);
    edLeftTitle = new QLineEdit(chart.yAxis->label(), this);
    edBottomTitle = new QLineEdit(chart.xAxis->label(), this);
    // The range is ±1e9 with 3 decimals. QDoubleSpinBox clamps to its range, so an axis bound
    // beyond ±1e9 is shown clamped and is written back clamped by Apply.
    const double big = 1e9;
    edLeftMin = new QDoubleSpinBox(this);
    edLeftMax = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {edLeftMin, edLeftMax}) {
        box->setRange(-big, big);
        box->setDecimals(3);
    }
    edLeftMin->setValue(chart.yAxis->range().lower);
    edLeftMax->setValue(chart.yAxis->range().upper);
    cbLeftAuto = new QCheckBox(QStringLiteral("Fit to the points"), this);
    cbColour = new QComboBox(this);
    // Colour and width are read from graph 0 only. A chart without graphs starts at red and width
    // 2.
    QCPGraph* graph = chart.graphCount() > 0 ? chart.graph(0) : nullptr;
    const QColor current = graph ? graph->pen().color() : QColor(Qt::red);
    const QPair<const char*, QColor> colours[] = {{"Red", Qt::red},       {"Blue", Qt::blue},
                                                  {"Green", Qt::darkGreen}, {"Black", Qt::black},
                                                  {"Magenta", Qt::magenta}, {"Orange", QColor(255, 140, 0)}};
    for (const auto& [name, colour] : colours)
        cbColour->addItem(QString::fromLatin1(name), colour);
    // The match is on the QColor data. A line colour not in the list is appended under its
    // QColor::name() text, so reopening the editor does not silently switch it to red.
    int index = cbColour->findData(current);
    if (index < 0) {
        cbColour->addItem(current.name(), current);
        index = cbColour->count() - 1;
    }
    cbColour->setCurrentIndex(index);
    edWidth = new QSpinBox(this);
    edWidth->setRange(1, 10);
    // The pen width is truncated to an int and raised to at least 1. Example: 2.7 shows 2, and a 0
    // (cosmetic) pen shows 1.
    edWidth->setValue(graph ? qMax(1, int(graph->pen().widthF())) : 2);
    cbBottomLabels = new QCheckBox(QStringLiteral("Show labels"), this);
    cbBottomLabels->setChecked(chart.xAxis->tickLabels());

    form->addRow(QStringLiteral("Title:"), edTitle);
    form->addRow(QStringLiteral("Left axis title:"), edLeftTitle);
    form->addRow(QStringLiteral("Left axis minimum:"), edLeftMin);
    form->addRow(QStringLiteral("Left axis maximum:"), edLeftMax);
    form->addRow(QString(), cbLeftAuto);
    form->addRow(QStringLiteral("Bottom axis title:"), edBottomTitle);
    form->addRow(QStringLiteral("Bottom axis:"), cbBottomLabels);
    form->addRow(QStringLiteral("Line colour:"), cbColour);
    form->addRow(QStringLiteral("Line width:"), edWidth);
    // The min and max boxes start enabled because the box starts unchecked. Only a toggle changes
    // them.
    connect(cbLeftAuto, &QCheckBox::toggled, this, [this](bool on) {
        edLeftMin->setEnabled(!on);
        edLeftMax->setEnabled(!on);
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TChartEditor::Apply()
{
    SetChartTitle(chart_, edTitle->text());
    chart_.yAxis->setLabel(edLeftTitle->text());
    chart_.xAxis->setLabel(edBottomTitle->text());
    chart_.xAxis->setTickLabels(cbBottomLabels->isChecked());
    // Automatic fitting rescales the left axis to graph 0's values in the visible key range
    // (onlyEnlarge false, inKeyRange true). With no graph or no points the old range stays as it
    // was.
    if (cbLeftAuto->isChecked()) {
        if (chart_.graphCount() > 0 && !chart_.graph(0)->data()->isEmpty())
            chart_.graph(0)->rescaleValueAxis(false, true);
    } else {
        // A reversed pair is taken in order rather than refused.
        chart_.yAxis->setRange(qMin(edLeftMin->value(), edLeftMax->value()), qMax(edLeftMin->value(), edLeftMax->value()));
    }
    // Every graph gets the one colour and integer width chosen, even though the dialog was filled
    // from graph 0 alone.
    for (int i = 0; i < chart_.graphCount(); ++i) {
        QPen pen = chart_.graph(i)->pen();
        pen.setColor(cbColour->currentData().value<QColor>());
        pen.setWidth(edWidth->value());
        chart_.graph(i)->setPen(pen);
    }
    chart_.replot();
}
