/*
 * Builds the thermistor page's widgets and ties them to one TThermistorModel held in model_. On
 * the left is a scrolled column of groups for channel, type, coefficients, points, range, check
 * and measurement, with the device buttons fixed below it. On the right are the readout note, the
 * header text and a QCustomPlot curve. Each handler parses and checks what the user typed, stores
 * it in model_.Controls, calls one model method and then ShowModel. ShowModel writes Controls and
 * View back into the widgets under signal blockers, so those writes do not start the handlers
 * again. Device actions return early without a device, and StopWork ends the table-read worker
 * before the page goes.
 */
#include "app/pages/thermistor/ThermistorPage.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <qcustomplot.h>

#include "app/common/BusyNote.h"
#include "app/common/FormatFloat.h"
#include "app/common/HelpLayer.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/thermistor/ThermistorCalibration.h"
#include "app/pages/thermistor/ThermistorTableRead.h"
#include "app/ports/DeviceInfo.h"
#include "windows/thermistor/Thermistortable.h"

namespace {
// Title of every input-validation message box on this page.
const QString kInputError = QStringLiteral("Input ERROR!");

// A plain right-aligned edit with no validator: ParseEdit and SetEdit do all the reading and
// writing of its number.
QLineEdit* NumberEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

// The page's texts give font sizes in points (size="8"); Qt's rich text reads size="N" as a
// step of the HTML size scale, so they become point sizes here.
QString PointSizes(const QString& html)
{
    // Matches each opening font tag and captures its attribute text, so the rest of the tag can be
    // rebuilt around a new size.
    static const QRegularExpression font(QStringLiteral("<font\\b([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    // The leading whitespace is part of the match, so removing the attribute leaves no doubled
    // space.
    static const QRegularExpression size(QStringLiteral("\\s*size=\"(\\d+)\""), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    for (auto it = font.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Text between font tags is copied unchanged.
        out += html.mid(at, m.capturedStart() - at);
        QString attributes = m.captured(1);
        // Only the first size value counts, and remove strips every size attribute. The nominal
        // label's size="7" size="72" therefore becomes style="font-size:7pt".
        const QRegularExpressionMatch first = size.match(attributes);
        attributes.remove(size);
        // A tag without a size keeps its other attributes and gets no style.
        out += QStringLiteral("<font") + attributes
               + (first.hasMatch() ? QStringLiteral(" style=\"font-size:%1pt\"").arg(first.captured(1)) : QString())
               + QLatin1Char('>');
        at = m.capturedEnd();
    }
    // The tail after the last tag is appended; text with no font tag comes back unchanged.
    return out + html.mid(at);
}

// The readout's coefficient list follows its formula directly: the line breaks before the list
// and the list's own top margin left a gap of about three lines between them.
QString CompactLists(const QString& html)
{
    // One or more breaks directly before a list; the lookahead keeps the list tag itself out of
    // the match.
    static const QRegularExpression breaks(QStringLiteral("(<br\\s*/?>\\s*)+(?=<ul\\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression list(QStringLiteral("<ul\\b"), QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(breaks, QString());
    // Only the "<ul" prefix is replaced, so any attributes the list already had follow the new
    // style.
    out.replace(list, QStringLiteral("<ul style=\"margin-top:4px\""));
    return out;
}

QLabel* RichLabel(const QString& text, QWidget* parent)
{
    // Every rich label goes through PointSizes, so its size attributes read as point sizes.
    auto* label = new QLabel(PointSizes(text), parent);
    label->setTextFormat(Qt::RichText);
    return label;
}
} // namespace

TThermistorPage::TThermistorPage(TPageContext& context, float& rangeLowK, float& rangeHighK, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabThermistor"), QStringLiteral(""), 1017, QStringLiteral("4. Thermistor settings"), parent),
      model_(rangeLowK, rangeHighK)
{
    // The default shows the range table window modally. Since ShowRangeTable is an assignable
    // member, another function can show it instead and return the dialog result.
    ShowRangeTable = [](TfrmThermistorTable& window) { return window.exec(); };
    // The controls must exist before ShowModel writes Controls and View into them.
    BuildControls();
    ShowModel();
}

TThermistorPage::~TThermistorPage()
{
    // Stops the table-read worker while the page's members are still alive.
    Shutdown();
}

void TThermistorPage::BuildControls()
{
    // The base's trailing stretch: this page fills its height itself.
    delete PageLayout()->takeAt(PageLayout()->count() - 1);
    // Left column at its bounded width, right column taking the rest through stretch factor 1.
    auto* body = new QHBoxLayout;
    PageLayout()->addLayout(body, 1);

    auto* leftColumn = new QVBoxLayout;
    // Width held between 400 and 440 pixels; the inner widget resizes with the area, so only
    // vertical scrolling is needed.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(400);
    scroll->setMaximumWidth(440);
    auto* left = new QWidget(scroll);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 4, 0);
    scroll->setWidget(left);
    leftColumn->addWidget(scroll, 1);
    body->addLayout(leftColumn);

    // Channel.
    auto* channels = new QHBoxLayout;
    rbChN1 = new QRadioButton(QStringLiteral("Channel #1"), left);
    rbChN1->setObjectName(QStringLiteral("rbChN1"));
    rbChN1->setChecked(true);
    rbChN2 = new QRadioButton(QStringLiteral("Channel #2"), left);
    rbChN2->setObjectName(QStringLiteral("rbChN2"));
    channels->addWidget(rbChN1);
    channels->addWidget(rbChN2);
    channels->addStretch(1);
    leftLayout->addLayout(channels);
    // Both buttons lead to one handler, which reads the controller's settings for whichever
    // channel is now checked.
    connect(rbChN1, &QRadioButton::clicked, this, &TThermistorPage::rbChN2Click);
    connect(rbChN2, &QRadioButton::clicked, this, &TThermistorPage::rbChN2Click);

    // Type box.
    RzGroupBox10 = new QGroupBox(left);
    RzGroupBox10->setObjectName(QStringLiteral("RzGroupBox10"));
    auto* typeLayout = new QGridLayout(RzGroupBox10);
    HTMLabel9 = RichLabel(QStringLiteral("<B>Nominal</b> resistance of thermistor <FONT  size=\"7\" size=\"72\">[Ohm]</FONT>:"),
                          RzGroupBox10);
    HTMLabel9->setObjectName(QStringLiteral("HTMLabel9"));
    spinNominal0 = new QSpinBox(RzGroupBox10);
    spinNominal0->setObjectName(QStringLiteral("spinNominal0"));
    spinNominal0->setToolTip(QStringLiteral("Enter nominal of Thermistor "));
    // The spin box allows 0 to 10,000,000; the model's NominalChanged may clamp further.
    spinNominal0->setRange(0, 10000000);
    spinNominal0->setValue(1000);
    cbThermistorType0 = new QComboBox(RzGroupBox10);
    cbThermistorType0->setObjectName(QStringLiteral("cbThermistorType0"));
    cbThermistorType0->setToolTip(QStringLiteral("Choose the type of thermistor"));
    cbThermistorType0->setMaxVisibleItems(16);
    typeLayout->addWidget(HTMLabel9, 0, 0, 1, 2);
    typeLayout->addWidget(spinNominal0, 1, 1);
    typeLayout->addWidget(new QLabel(QStringLiteral("Type:"), RzGroupBox10), 2, 0);
    typeLayout->addWidget(cbThermistorType0, 2, 1);
    typeLayout->setColumnStretch(1, 1);
    grpTypeUserFunc = new QGroupBox(QStringLiteral(" T = F(R) "), RzGroupBox10);
    grpTypeUserFunc->setObjectName(QStringLiteral("grpTypeUserFunc"));
    // Side by side: the column is short of height before it is short of width.
    auto* functionLayout = new QHBoxLayout(grpTypeUserFunc);
    // Button ids 0 and 1 are the values of Controls.UserFunction: 0 polynomial, 1 Steinhart and
    // Hart.
    userFunctions_ = new QButtonGroup(this);
    auto* polynomial = new QRadioButton(QStringLiteral("Polynomial"), grpTypeUserFunc);
    auto* steinhart = new QRadioButton(QStringLiteral("Steinhart and Hart equation"), grpTypeUserFunc);
    userFunctions_->addButton(polynomial, 0);
    userFunctions_->addButton(steinhart, 1);
    // Matches the default UserFunction = 1 in TThermistorControls.
    steinhart->setChecked(true);
    functionLayout->addWidget(polynomial);
    functionLayout->addWidget(steinhart);
    functionLayout->addStretch(1);
    typeLayout->addWidget(grpTypeUserFunc, 3, 0, 1, 2);
    leftLayout->addWidget(RzGroupBox10);
    // currentIndexChanged also fires when code sets the index, so CreateStep and ShowModel block
    // this list while they fill or set it.
    connect(cbThermistorType0, &QComboBox::currentIndexChanged, this, &TThermistorPage::cbThermistorType0Change);
    connect(spinNominal0, &QSpinBox::valueChanged, this, &TThermistorPage::spinNominal0Change);
    // idClicked fires only on user clicks, never on the setChecked in ShowModel.
    connect(userFunctions_, &QButtonGroup::idClicked, this, &TThermistorPage::grpTypeUserFuncClick);

    // Polynomial coefficients.
    grpPolyCoeff = new QGroupBox(QStringLiteral("R(T)"), left);
    grpPolyCoeff->setObjectName(QStringLiteral("grpPolyCoeff"));
    auto* polyLayout = new QGridLayout(grpPolyCoeff);
    // Edits A0 to A5 share one slot; numA0Exit finds which coefficient changed by comparing the
    // sender with polyEdits_.
    for (int i = 0; i < 6; ++i) {
        polyEdits_[i] = NumberEdit(grpPolyCoeff, QStringLiteral("numA%1").arg(i));
        polyLayout->addWidget(new QLabel(QStringLiteral("A%1:").arg(i), grpPolyCoeff), i, 0);
        polyLayout->addWidget(polyEdits_[i], i, 1);
        connect(polyEdits_[i], &QLineEdit::editingFinished, this, &TThermistorPage::numA0Exit);
    }
    auto* note = RichLabel(QStringLiteral("<P align=\"center\"><B>Important!</B> <br><br>The polynomial should be calculated "
                                          "for a needed temperature range. Polynomial factors are to have an exponential "
                                          "form with accuracy 1E-6 (six digits).</P>"),
                           grpPolyCoeff);
    note->setWordWrap(true);
    polyLayout->addWidget(note, 6, 0, 1, 2);
    leftLayout->addWidget(grpPolyCoeff);

    // Calibration points.
    groupPointT = new QGroupBox(QStringLiteral("R(T)"), left);
    groupPointT->setObjectName(QStringLiteral("groupPointT"));
    auto* pointLayout = new QGridLayout(groupPointT);
    // Edit order decides the mapping in spinT1_0Exit: index 0 to 2 is PointT, index 3 to 5 is
    // PointR[index - 3].
    const char* pointNames[6] = {"spinT1_0", "spinT2_0", "spinT3_0", "spinR1_0", "spinR2_0", "spinR3_0"};
    for (int i = 0; i < 6; ++i) {
        pointEdits_[i] = NumberEdit(groupPointT, QString::fromLatin1(pointNames[i]));
        // Temperatures take columns 0 and 1, resistances columns 2 and 3, each in row i % 3. For
        // example, i = 4 puts R2 in row 1 at column 2.
        const int column = i < 3 ? 0 : 2;
        // The points are typed in kelvin whatever unit the page shows: the label says so.
        pointLayout->addWidget(new QLabel(QStringLiteral("%1%2 %3:")
                                              .arg(i < 3 ? QStringLiteral("T") : QStringLiteral("R"))
                                              .arg(i % 3 + 1)
                                              .arg(i < 3 ? QStringLiteral("[K]") : QStringLiteral("[Ohm]")),
                                          groupPointT),
                               i % 3, column);
        pointLayout->addWidget(pointEdits_[i], i % 3, column + 1);
        // All six point edits share one slot, which finds its edit by sender.
        connect(pointEdits_[i], &QLineEdit::editingFinished, this, &TThermistorPage::spinT1_0Exit);
    }
    leftLayout->addWidget(groupPointT);

    // Operating range.
    groupRangeT = new QGroupBox(QStringLiteral(" Select operating temperature range (K)"), left);
    groupRangeT->setObjectName(QStringLiteral("groupRangeT"));
    auto* rangeLayout = new QGridLayout(groupRangeT);
    spinMinRangeT0 = NumberEdit(groupRangeT, QStringLiteral("spinMinRangeT0"));
    spinMaxRangeT0 = NumberEdit(groupRangeT, QStringLiteral("spinMaxRangeT0"));
    rangeLayout->addWidget(new QLabel(QStringLiteral("From:"), groupRangeT), 0, 0);
    rangeLayout->addWidget(spinMinRangeT0, 0, 1);
    rangeLayout->addWidget(new QLabel(QStringLiteral("To:"), groupRangeT), 0, 2);
    rangeLayout->addWidget(spinMaxRangeT0, 0, 3);
    auto* ambientRow = new QHBoxLayout;
    checkAmbient = new QCheckBox(groupRangeT);
    checkAmbient->setObjectName(QStringLiteral("checkAmbient"));
    checkAmbient->setChecked(true);
    // Empty here; ShowModel and checkAmbientClick fill it from AmbientCaption.
    ambientCaption_ = RichLabel(QString(), groupRangeT);
    ambientRow->addWidget(checkAmbient);
    ambientRow->addWidget(ambientCaption_, 1);
    rangeLayout->addLayout(ambientRow, 1, 0, 1, 4);
    leftLayout->addWidget(groupRangeT);
    // Both edits share one slot because From and To are checked as a pair.
    connect(spinMinRangeT0, &QLineEdit::editingFinished, this, &TThermistorPage::spinMaxRangeT0Exit);
    connect(spinMaxRangeT0, &QLineEdit::editingFinished, this, &TThermistorPage::spinMaxRangeT0Exit);
    connect(checkAmbient, &QCheckBox::clicked, this, &TThermistorPage::checkAmbientClick);

    // Check.
    auto* checkGroup = new QGroupBox(QStringLiteral("Check function of approximation"), left);
    auto* checkLayout = new QGridLayout(checkGroup);
    HTMLabel11 = RichLabel(QString(), checkGroup);
    HTMLabel11->setObjectName(QStringLiteral("HTMLabel11"));
    HTMLabel11->setWordWrap(true);
    spinCheckR = NumberEdit(checkGroup, QStringLiteral("spinCheckR"));
    spinCheckT = NumberEdit(checkGroup, QStringLiteral("spinCheckT"));
    // Zero means "not given": Check uses the resistance when it is nonzero, otherwise the
    // temperature.
    spinCheckR->setText(QStringLiteral("0"));
    spinCheckT->setText(QStringLiteral("0"));
    btCheck = new QPushButton(QStringLiteral("Calc"), checkGroup);
    btCheck->setObjectName(QStringLiteral("btCheck"));
    btCheck->setToolTip(QStringLiteral("Calculate"));
    checkRLabel_ = RichLabel(QStringLiteral("R [Ohm]:"), checkGroup);
    checkTLabel_ = RichLabel(QStringLiteral("T [K]:"), checkGroup);
    checkLayout->addWidget(checkRLabel_, 0, 0);
    checkLayout->addWidget(spinCheckR, 0, 1);
    checkLayout->addWidget(checkTLabel_, 0, 2);
    checkLayout->addWidget(spinCheckT, 0, 3);
    checkLayout->addWidget(btCheck, 0, 4);
    checkLayout->addWidget(HTMLabel11, 1, 0, 1, 5);
    leftLayout->addWidget(checkGroup);
    // textEdited fires only on typing, so the other handler's setText("0") does not start this
    // one.
    connect(spinCheckR, &QLineEdit::textEdited, this, &TThermistorPage::spinCheckRChange);
    connect(spinCheckT, &QLineEdit::textEdited, this, &TThermistorPage::spinCheckTChange);
    connect(btCheck, &QPushButton::clicked, this, &TThermistorPage::btCheckClick);

    // Measurement.
    auto* measureGroup = new QGroupBox(QStringLiteral("Measurement of the resistance of the thermistor"), left);
    auto* measureLayout = new QGridLayout(measureGroup);
    edMeasurementHex = NumberEdit(measureGroup, QStringLiteral("edMeasurementHex"));
    edMeasurementThermistor = NumberEdit(measureGroup, QStringLiteral("edMeasurementThermistor"));
    edMeasurementT = NumberEdit(measureGroup, QStringLiteral("edMeasurementT"));
    // Filled only by the Measurement button's result.
    for (QLineEdit* e : {edMeasurementHex, edMeasurementThermistor, edMeasurementT})
        e->setReadOnly(true);
    measurementTLabel_ = new QLabel(QStringLiteral("T [K]:"), measureGroup);
    measureLayout->addWidget(new QLabel(QStringLiteral("ADC [hex]:"), measureGroup), 0, 0);
    measureLayout->addWidget(edMeasurementHex, 0, 1);
    measureLayout->addWidget(new QLabel(QStringLiteral("R [Ohm]:"), measureGroup), 1, 0);
    measureLayout->addWidget(edMeasurementThermistor, 1, 1);
    measureLayout->addWidget(measurementTLabel_, 2, 0);
    measureLayout->addWidget(edMeasurementT, 2, 1);
    RzBitBtn5 = new QPushButton(QStringLiteral("Measurement"), measureGroup);
    RzBitBtn5->setObjectName(QStringLiteral("RzBitBtn5"));
    RzBitBtn5->setToolTip(QStringLiteral("Calculate"));
    // The button spans the three result rows.
    measureLayout->addWidget(RzBitBtn5, 0, 2, 3, 1);
    leftLayout->addWidget(measureGroup);
    connect(RzBitBtn5, &QPushButton::clicked, this, &TThermistorPage::RzBitBtn5Click);

    // Parented to the page, not the scrolled widget, so it sits in the fixed button grid under the
    // scroll area. Its HelpContext property is 1019.
    RzBitBtn7 = new QPushButton(QStringLiteral("Calibrate"), this);
    RzBitBtn7->setObjectName(QStringLiteral("RzBitBtn7"));
    RzBitBtn7->setToolTip(QStringLiteral("Begin calibration procedure"));
    RzBitBtn7->setProperty("HelpContext", 1019);
    btShowCurrentThermistor = new QPushButton(QStringLiteral("Show current Thermistor settings"), this);
    btShowCurrentThermistor->setObjectName(QStringLiteral("btShowCurrentThermistor"));
    btSelectThermistorLine = new QPushButton(QStringLiteral("Show Thermistor table"), this);
    btSelectThermistorLine->setObjectName(QStringLiteral("btSelectThermistorLine"));
    // Pushes the groups to the top when they are shorter than the column.
    leftLayout->addStretch(1);
    // The buttons stay in sight under the column, however far it is scrolled.
    auto* buttons = new QGridLayout;
    buttons->addWidget(RzBitBtn7, 0, 0, 1, 2);
    buttons->addWidget(btShowCurrentThermistor, 1, 0);
    buttons->addWidget(btSelectThermistorLine, 1, 1);
    leftColumn->addLayout(buttons);
    connect(RzBitBtn7, &QPushButton::clicked, this, &TThermistorPage::RzBitBtn7Click);
    connect(btShowCurrentThermistor, &QPushButton::clicked, this, &TThermistorPage::btShowCurrentThermistorClick);
    connect(btSelectThermistorLine, &QPushButton::clicked, this, &TThermistorPage::btSelectThermistorLineClick);

    // Header and curve.
    auto* right = new QVBoxLayout;
    // Hidden until ShowModel or Execute has a note to show.
    readoutNote_ = RichLabel(QString(), this);
    readoutNote_->setObjectName(QStringLiteral("lbReadoutNote"));
    readoutNote_->setWordWrap(true);
    readoutNote_->setStyleSheet(QStringLiteral("color: #b00000"));
    readoutNote_->hide();
    right->addWidget(readoutNote_);
    // The starting instructions. ShowModel replaces them only once there is a header, a chosen
    // type or a placeholder.
    HTMLStaticText5 = RichLabel(QStringLiteral("<P align=\"center\"><FONT size=\"10\"><b>Thermistor configuration.<br><ul>Step 1:</b>"
                                               "<br><li> Please select a nominal of thermistor<br><b>Step 2:</li><li></b>"
                                               "Choose the type of thermistor</FONT></P>"),
                                this);
    HTMLStaticText5->setObjectName(QStringLiteral("HTMLStaticText5"));
    HTMLStaticText5->setWordWrap(true);
    HTMLStaticText5->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    right->addWidget(HTMLStaticText5);
    PanelChart = new QWidget(this);
    PanelChart->setObjectName(QStringLiteral("PanelChart"));
    auto* chartLayout = new QVBoxLayout(PanelChart);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    Chart1 = new QCustomPlot(PanelChart);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMinimumHeight(260);
    // A new row 0 above the axis rect holds the title element; ShowCurve finds it again at
    // element(0, 0).
    Chart1->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(Chart1, QString(), QFont(font().family(), 11, QFont::Bold));
    title->setObjectName(QStringLiteral("ChartTitle"));
    Chart1->plotLayout()->addElement(0, 0, title);
    Chart1->xAxis->setLabel(QStringLiteral("K"));
    Chart1->yAxis->setLabel(QStringLiteral("Ohm"));
    // The resistance axis shows whole ohms.
    Chart1->yAxis->setNumberFormat(QStringLiteral("f"));
    Chart1->yAxis->setNumberPrecision(0);
    Chart1->legend->setVisible(false);
    // Curves in the order of their resistances: the temperature need not rise with them.
    Series0 = new QCPCurve(Chart1->xAxis, Chart1->yAxis);
    Series0->setPen(QPen(Qt::blue, 1.5));
    auto* series1 = new QCPCurve(Chart1->xAxis, Chart1->yAxis);
    series1->setVisible(false);
    // Drag and zoom change the view only until the next ShowCurve with a curve resets both axis
    // ranges.
    Chart1->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chartLayout->addWidget(Chart1);
    right->addWidget(PanelChart, 1);
    right->addStretch(0);
    body->addLayout(right, 1);
}

QString TThermistorPage::UnitText() const
{
    // A zero offset means kelvin is shown; any other offset is shown as °C.
    return TemperatureOffset == 0.0 ? QStringLiteral("[K]") : QStringLiteral("[°C]");
}

bool TThermistorPage::ParseEdit(QLineEdit* edit, double& value) const
{
    // Accepts a comma or a point as the decimal sign: "1,5" becomes 1.5 under the C locale.
    QString text = edit->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    // Unparseable, infinite or NaN input fails and leaves value untouched. spinMaxRangeT0Exit
    // relies on this by starting from the stored limits.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

void TThermistorPage::SetEdit(QLineEdit* edit, double value) const
{
    // The edits hold single-precision values: seven digits say all they know.
    QString text = QString::number(value, 'g', 7);
    // Shows the startup decimal sign; ParseEdit reads either sign back.
    text.replace(QLatin1Char('.'), StartupFormatSettings.decimalPoint());
    // Keeps the edit's signals from reaching any handler while the text is written.
    const QSignalBlocker blocker(edit);
    edit->setText(text);
}

void TThermistorPage::Refuse(QLineEdit* edit, const QString& text, double keep)
{
    // The stored value goes back into the edit before the message appears, so the rejected text is
    // gone.
    SetEdit(edit, keep);
    Context().Prompts().Message(this, kInputError, text, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
}

void TThermistorPage::FollowConnection(bool connected)
{
    // The four device buttons follow the enabled state of the thermistor action.
    for (QPushButton* b : {RzBitBtn5, RzBitBtn7, btShowCurrentThermistor, btSelectThermistorLine})
        b->setEnabled(connected);
}

void TThermistorPage::CreateStep()
{
    // Without that action the buttons keep their current enabled state.
    if (QAction* action = Context().Action(QStringLiteral("actThermistor"))) {
        FollowConnection(action->isEnabled());
        // UniqueConnection keeps repeated CreateStep calls from connecting the slot more than
        // once.
        connect(action, &QAction::enabledChanged, this, &TThermistorPage::FollowConnection, Qt::UniqueConnection);
    }
    // The list is refilled at each step and left with no entry; blocking it keeps this from
    // running a type change.
    const QSignalBlocker blocker(cbThermistorType0);
    cbThermistorType0->clear();
    cbThermistorType0->addItems(ThermistorTypeNames());
    cbThermistorType0->setCurrentIndex(-1);
}

void TThermistorPage::CopyTableFlags()
{
    // Without a device the model keeps the flags it last copied.
    if (TKR7700Adv* device = Context().Device())
        model_.TableValid = device->ThermistorLineValid;
}

void TThermistorPage::ShowModel()
{
    const TThermistorControls& c = model_.Controls;
    const TThermistorView& v = model_.View;
    {
        // With these three blocked, setting the index, value or button here cannot start another
        // type change.
        const QSignalBlocker b1(cbThermistorType0), b2(spinNominal0), b3(userFunctions_);
        cbThermistorType0->setPlaceholderText(v.Placeholder);
        cbThermistorType0->setCurrentIndex(c.Position);
        // The spin box holds an int, so a fractional nominal is truncated for display.
        spinNominal0->setValue(static_cast<int>(std::trunc(c.Nominal)));
        spinNominal0->setReadOnly(c.NominalReadOnly);
        // A UserFunction with no matching button leaves both radio buttons as they were.
        if (QAbstractButton* b = userFunctions_->button(c.UserFunction))
            b->setChecked(true);
    }
    for (int i = 0; i < 3; ++i) {
        SetEdit(pointEdits_[i], c.PointT[i]);
        SetEdit(pointEdits_[i + 3], c.PointR[i]);
    }
    for (int i = 0; i < 6; ++i) {
        // The same six-digit exponent form that Exp6 produces.
        QString text = FormatFloat(QStringLiteral("0.000000e+00"), c.Poly[i]);
        const QSignalBlocker blocker(polyEdits_[i]);
        polyEdits_[i]->setText(text);
    }
    SetEdit(spinMinRangeT0, c.From);
    SetEdit(spinMaxRangeT0, c.To);
    {
        const QSignalBlocker blocker(checkAmbient);
        checkAmbient->setChecked(c.Ambient);
    }
    ambientCaption_->setText(model_.AmbientCaption());
    // Keeps the starting instructions only while nothing is chosen, there is no placeholder and
    // the header is empty. Otherwise the header replaces them, even when it is empty.
    if (!(v.Header.isEmpty() && c.Position < 0 && v.Placeholder.isEmpty()))
        HTMLStaticText5->setText(PointSizes(CompactLists(v.Header)));
    // After a failed readout the page keeps its choice; the type shown is not the controller's.
    readoutNote_->setText(v.ReadoutNote);
    readoutNote_->setVisible(!v.ReadoutNote.isEmpty());
    // So are the coefficients and the curve it keeps: old until a readout works or the user chooses.
    const auto showOld = [&](QWidget* widget, bool showsValues) {
        if (!v.ReadoutNote.isEmpty() && showsValues)
            MarkStale(widget, QStringLiteral("the controller's current settings could not be read"));
        else
            ClearStale(widget);
    };
    showOld(cbThermistorType0, true);
    showOld(HTMLStaticText5, !v.Header.isEmpty());
    showOld(Chart1, !v.CurveT.isEmpty());
    groupRangeT->setVisible(v.RangeGroupVisible);
    grpTypeUserFunc->setVisible(v.FunctionGroupVisible);
    groupPointT->setVisible(v.PointGroupVisible);
    grpPolyCoeff->setVisible(v.PolyGroupVisible);
    PanelChart->setVisible(v.ChartVisible);
    spinNominal0->setVisible(v.NominalVisible);
    HTMLabel9->setVisible(v.NominalVisible);
    // Must come after the stale marks above, because ShowCurve colours the curve by
    // IsStale(Chart1).
    ShowCurve();
}

void TThermistorPage::ShowCurve()
{
    const TThermistorView& v = model_.View;
    // CurveT and CurveR are paired index by index.
    Series0->setData(v.CurveT, v.CurveR);
    // The plot draws with its own colours: an old curve goes grey here.
    const bool old = IsStale(Chart1);
    Series0->setPen(QPen(old ? StaleColour() : QColor(Qt::blue), 1.5));
    auto* title = qobject_cast<QCPTextElement*>(Chart1->plotLayout()->element(0, 0));
    if (title) {
        title->setText(v.ChartTitle);
        title->setVisible(v.ChartTitleVisible);
        title->setTextColor(old ? StaleColour() : QColor(Qt::black));
    }
    // With no curve the axes keep their last ranges.
    if (!v.CurveT.isEmpty()) {
        bool found = false;
        const QCPRange keys = Series0->getKeyRange(found);
        const QCPRange values = Series0->getValueRange(found);
        // Three percent padding, at least 1. For keys 203.15 to 403.15 the size is 200, the pad is
        // 6, and the axis runs from 197.15 to 409.15.
        const double padK = qMax(1.0, keys.size() * 0.03);
        const double padR = qMax(1.0, values.size() * 0.03);
        Chart1->xAxis->setRange(keys.lower - padK, keys.upper + padK);
        // The lower resistance bound is never below 0.
        Chart1->yAxis->setRange(qMax(0.0, values.lower - padR), values.upper + padR);
    }
    Chart1->replot();
}

// ---------------------------------------------------------------- handlers

void TThermistorPage::cbThermistorType0Change()
{
    // The page now shows the user's choice, not a claim about the controller.
    model_.View.ReadoutNote.clear();
    // -1 when the list has no entry.
    model_.Controls.Position = cbThermistorType0->currentIndex();
    // The flags are copied first because the type change reads TableValid.
    CopyTableFlags();
    model_.TypeChange();
    ShowModel();
}

void TThermistorPage::grpTypeUserFuncClick()
{
    // Any id other than 0 is treated as Steinhart and Hart.
    model_.Controls.UserFunction = userFunctions_->checkedId() == 0 ? 0 : 1;
    // Follows the full type-change path, so the note is cleared and the page rebuilt with the new
    // function.
    cbThermistorType0Change();
}

void TThermistorPage::spinNominal0Change(int value)
{
    CopyTableFlags();
    // Reached only by user edits, because ShowModel blocks the spin box while setting it.
    model_.NominalChanged(value);
    ShowModel();
}

void TThermistorPage::spinT1_0Exit()
{
    // The slot is shared by six edits; a sender that is none of them is ignored.
    auto* edit = qobject_cast<QLineEdit*>(sender());
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (pointEdits_[i] == edit)
            index = i;
    if (index < 0)
        return;
    float& stored = index < 3 ? model_.Controls.PointT[index] : model_.Controls.PointR[index - 3];
    double value = 0;
    // !(value > 0) also refuses 0 and negative numbers; the stored value is put back into the
    // edit.
    if (!ParseEdit(edit, value) || !(value > 0)) {
        Refuse(edit, index < 3 ? QStringLiteral("A temperature must be a number above 0 K.")
                               : QStringLiteral("A resistance must be a number above 0 ohm."),
               stored);
        return;
    }
    // Compared as float, the precision it is stored in, so leaving an edit without a real change
    // does not rebuild the page.
    if (static_cast<float>(value) == stored)
        return;
    stored = static_cast<float>(value);
    model_.UserPointsChanged();
    ShowModel();
}

void TThermistorPage::numA0Exit()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    for (int i = 0; i < 6; ++i) {
        if (polyEdits_[i] != edit)
            continue;
        double value = 0;
        // On a parse failure the stored coefficient is shown again. Coefficients have no range
        // limit, and any finite number is taken.
        if (!ParseEdit(edit, value)) {
            const QSignalBlocker blocker(edit);
            edit->setText(FormatFloat(QStringLiteral("0.000000e+00"), model_.Controls.Poly[i]));
            Context().Prompts().Message(this, kInputError, QStringLiteral("A coefficient must be a number."),
                                        QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        // An unchanged coefficient does nothing.
        if (static_cast<float>(value) == model_.Controls.Poly[i])
            return;
        model_.Controls.Poly[i] = static_cast<float>(value);
        // Only the user-defined polynomial view is redrawn; in every other view the new value is
        // just stored.
        if (model_.UserDefined && model_.Controls.UserFunction == 0) {
            model_.ShowPolynomialView(model_.Controls.Position);
            ShowModel();
        }
        return;
    }
}

void TThermistorPage::spinMaxRangeT0Exit()
{
    TThermistorControls& c = model_.Controls;
    // Start from the stored limits, so an edit that fails to parse keeps the old value.
    double from = c.From, to = c.To;
    const bool fromOk = ParseEdit(spinMinRangeT0, from);
    const bool toOk = ParseEdit(spinMaxRangeT0, to);
    // Both parsed and unchanged: no message and no rebuild.
    if (fromOk && toOk && from == c.From && to == c.To)
        return;
    // Each end must lie within the fixed edit limits 203.15 to 403.15 K and within the model's own
    // bounds, and From must be below To. For example, From 300 with To 250 is refused.
    if (!fromOk || !toOk || from < kRangeEditMin || to > kRangeEditMax || from < c.FromMin || from > c.FromMax
        || to < c.ToMin || to > c.ToMax || !(from < to)) {
        // Both edits are restored even when only one was wrong, so the shown pair is always the
        // stored pair.
        SetEdit(spinMinRangeT0, c.From);
        SetEdit(spinMaxRangeT0, c.To);
        Context().Prompts().Message(
            this, kInputError,
            QStringLiteral("The range needs From below To, both from %1 to %2 K (From at most %3 K, To at least %4 K).")
                .arg(qMax(kRangeEditMin, c.FromMin))
                .arg(qMin(kRangeEditMax, c.ToMax))
                .arg(c.FromMax)
                .arg(c.ToMin),
            QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    c.From = from;
    c.To = to;
    // leaving = true, so the model also redraws the user-defined view.
    model_.RangeLimitsChanged(true);
    ShowModel();
}

void TThermistorPage::checkAmbientClick()
{
    // Only unchecking asks for confirmation; any answer but Yes checks the box again without a
    // signal.
    if (!checkAmbient->isChecked()) {
        const auto answer = Context().Prompts().Message(this, QStringLiteral("Confirm!"),
                                                        QStringLiteral("Warning, this may affect the accuracy of measurements. Are you sure?"),
                                                        QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            const QSignalBlocker blocker(checkAmbient);
            checkAmbient->setChecked(true);
        }
    }
    // Stored after a possible revert. Only the caption follows; no type change runs.
    model_.Controls.Ambient = checkAmbient->isChecked();
    ambientCaption_->setText(model_.AmbientCaption());
}

void TThermistorPage::spinCheckRChange()
{
    double value = 0;
    // A nonzero resistance clears the temperature and the old result, so the check has one input.
    if (ParseEdit(spinCheckR, value) && value != 0) {
        spinCheckT->setText(QStringLiteral("0"));
        HTMLabel11->clear();
    }
}

void TThermistorPage::spinCheckTChange()
{
    double value = 0;
    if (ParseEdit(spinCheckT, value) && value != 0) {
        spinCheckR->setText(QStringLiteral("0"));
        HTMLabel11->clear();
    }
}

void TThermistorPage::btCheckClick()
{
    double r = 0, t = 0;
    // The resistance must be 0 or more, and 0 makes the check use the temperature. A refused field
    // is reset to 0.
    if (!ParseEdit(spinCheckR, r) || r < 0) {
        Refuse(spinCheckR, QStringLiteral("The resistance must be a number of 0 ohm or more."), 0);
        return;
    }
    if (!ParseEdit(spinCheckT, t)) {
        Refuse(spinCheckT, QStringLiteral("The temperature must be a number."), 0);
        return;
    }
    // Check may change the view of a user-defined sensor, so ShowModel runs only then.
    const QString line = model_.Check(r, t);
    // Both inputs go back to 0 after each check.
    spinCheckR->setText(QStringLiteral("0"));
    spinCheckT->setText(QStringLiteral("0"));
    HTMLabel11->setText(line);
    if (model_.UserDefined)
        ShowModel();
}

void TThermistorPage::rbChN2Click()
{
    // A channel switch rereads the controller's settings for the newly checked channel.
    btShowCurrentThermistorClick();
}

void TThermistorPage::RzBitBtn7Click()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    // The calibration works on model_, so the flags are brought up to date first.
    CopyTableFlags();
    TThermistorCalibration calibration(*device, model_, Context().Prompts(), this,
                                       [this](int context) { HelpLayer::Instance().ShowContext(context, Context().Window()); });
    calibration.Run();
    // A write whose reply was lost was followed by a read-back: the page shows what it found.
    if (calibration.ReadBack().Ok)
        model_.ApplyReadout(calibration.ReadBack(), UnitText());
    // Runs whether or not the read-back worked, showing whatever state model_ has after the
    // calibration.
    ShowModel();
}

void TThermistorPage::RzBitBtn5Click()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    // The channel is taken from the radio buttons just before the measurement uses it.
    model_.Controls.Channel = rbChN1->isChecked() ? 0 : 1;
    // No help callback is passed for a measurement.
    TThermistorCalibration calibration(*device, model_, Context().Prompts(), this, {});
    const TThermistorCalibration::TMeasurement m = calibration.Measure();
    edMeasurementThermistor->setText(m.Resistance);
    edMeasurementHex->setText(m.Hex);
    edMeasurementT->setText(m.Temperature);
    // No reading: the fields are empty and say so, with why.
    for (QLineEdit* edit : {edMeasurementThermistor, edMeasurementHex, edMeasurementT}) {
        // The placeholder shows only when the field's text is empty.
        edit->setPlaceholderText(m.Ok ? QString() : QStringLiteral("not read"));
        edit->setToolTip(m.Ok ? QString() : QStringLiteral("Not read: ") + m.Failure);
    }
}

void TThermistorPage::btShowCurrentThermistorClick()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    // Channel and flags are set before the read that depends on them.
    model_.Controls.Channel = rbChN1->isChecked() ? 0 : 1;
    CopyTableFlags();
    TConversionSettings settings;
    {
        // The busy note lasts only for the read; it is gone before the result is applied.
        const TBusyNote note(this, QStringLiteral("Reading the current thermistor settings (command 1Bh)..."));
        settings = ReadConversionSettings(*device, model_.Controls.Channel);
    }
    // A failed readout changes only View.ReadoutNote, as ApplyReadout promises.
    model_.ApplyReadout(settings, UnitText());
    ShowModel();
}

TfrmThermistorTable* TThermistorPage::RangeTableWindow()
{
    QWidget* owner = Context().Window();
    // An existing table window under the main window is reused. A new one is parented to the main
    // window, or to the page when there is none, so later clicks find it again.
    auto* window = owner ? owner->findChild<TfrmThermistorTable*>() : nullptr;
    if (!window)
        window = new TfrmThermistorTable(owner ? owner : this);
    return window;
}

void TThermistorPage::btSelectThermistorLineClick()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    const uint8_t channel = rbChN1->isChecked() ? 0 : 1;
    model_.Controls.Channel = channel;
    TfrmThermistorTable* window = RangeTableWindow();
    TRangeChoice choice;
    choice.Channel = channel;
    choice.SensorType = model_.Controls.Position;
    choice.UserFunction = model_.Controls.UserFunction;
    // Initial values; choice takes the current source and the gain only from a step that worked.
    uint8_t code = 255;
    float value = 0;
    uint8_t byteValue = 0, gain = 255;
    QString problem;
    {
        const TBusyNote note(this, QStringLiteral("Reading the current range (commands 33h, 14h)..."));
        TCommandRun run(*device);
        if (run.Step(QStringLiteral("current source (command 33h)"), [&] { return device->ReadCurrentSource(channel, &code); },
                     TCommandRun::Rule::A))
            choice.CurrentCode = code;
        if (run.Step(QStringLiteral("amplifier gain (command 14h)"),
                     [&] { return device->ReadAdcSettings(static_cast<uint8_t>(channel + 5), &value, &byteValue, &gain); },
                     TCommandRun::Rule::A))
            choice.GainCode = gain;
        // All step problems go into one line; a stopped run adds why it stopped. The window shows
        // this text.
        problem = run.Problems().join(QStringLiteral("; "));
        if (run.Stopped())
            problem += QStringLiteral(". ") + StoppedText(run);
    }
    window->CurrentRangeProblem = problem;
    window->Choice = choice;
    // The window gets the device's table-read state and line-valid flags directly, not the page's
    // copy.
    window->TableRead = device->ThermistorTableRead;
    window->TableValid = device->ThermistorLineValid;
    if (ShowRangeTable(*window) != QDialog::Accepted)
        return;
    const int nn = window->ResultRow();
    // ResultRow is 1-based over 16 rows; an out-of-range or invalid row sends nothing.
    if (nn < 1 || nn > 16 || !window->RowsLogic().Rows[size_t(nn - 1)].Valid) {
        Context().Prompts().ShowMessage(this, QStringLiteral("No valid range line was chosen; nothing was sent."));
        return;
    }
    const TRangeRow row = window->RowsLogic().Rows[size_t(nn - 1)];
    bool ok = false;
    const uint line = row.CMD1D.toUInt(&ok, 16);
    if (!ok)
        return;
    bool written = false;
    {
        const TBusyNote note(this, QStringLiteral("Setting range line %1 (command 1Dh)...").arg(row.CMD1D));
        // Counts as written only if the call succeeds and the low byte of the status word is 0.
        written = device->WriteRangeLine(channel, static_cast<uint8_t>(line)) && (device->GetStatusWord() & 0xFF) == 0;
    }
    if (!written) {
        Context().Prompts().Message(this, QStringLiteral("Range line"),
                                    QStringLiteral("Setting range line %1 (command 1Dh) failed: %2; the curve range is unchanged.\n\n%3")
                                        .arg(row.CMD1D, CommandFailureText(*device),
                                             LastErrorText(device->GetErrorFlags(), device->GetStatusWord())),
                                    QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // The controller uses this line now: the page goes on with it for this sensor.
    model_.AppliedRange = TAppliedRange{true, channel, model_.Controls.Position, model_.Controls.UserFunction,
                                        static_cast<uint8_t>(line)};
    // The window shows display units; the curve range is kept in kelvin.
    if (model_.TakesLowLimit()) {
        if (row.MinT != kRangeEmpty)
            model_.RangeLow() = static_cast<float>(row.MinT - TemperatureOffset);
    } else if (row.MaxT != kRangeEmpty) {
        model_.RangeHigh() = static_cast<float>(row.MaxT - TemperatureOffset);
    }
    // Rebuilds the page through the type-change path, so the new range is used and the readout
    // note cleared.
    cbThermistorType0Change();
}

void TThermistorPage::Execute()
{
    // Opening the page first reads the controller's current settings for the checked channel.
    btShowCurrentThermistorClick();
    TKR7700Adv* device = Context().Device();
    // The table read is skipped when there is no device or the table has already been read.
    if (!device || device->ThermistorTableRead)
        return;
    // The table read is part of opening the page: once a request of it went unanswered, the
    // table would only wait out its own silence. The page says why it has no table.
    if (const std::optional<std::string> notSent = device->ActionEndedText()) {
        QString& note = model_.View.ReadoutNote;
        // The table note is appended after the readout's note rather than replacing it.
        if (!note.isEmpty())
            note += QStringLiteral("<br>");
        note += QStringLiteral("The thermistor table (command 1Eh) was not read: %1.")
                    .arg(QString::fromStdString(*notSent).toHtmlEscaped());
        // Shown directly because ShowModel is not called on this path.
        readoutNote_->setText(note);
        readoutNote_->show();
        return;
    }
    ReadThermistorTable();
}

void TThermistorPage::ReadThermistorTable()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    // Created once and parented to the page; later calls restart the same worker.
    if (!tableRead_)
        tableRead_ = new TThermistorTableRead(Context().Prompts(), this);
    tableRead_->Start(*device);
}

void TThermistorPage::ShiftTemperatures(double delta)
{
    // Only the drawn curve is shifted by delta; the kelvin values in Controls are not touched.
    for (double& t : model_.View.CurveT)
        t += delta;
    ShowCurve();
}

void TThermistorPage::UnitLabelsChanged()
{
    const QString unit = UnitText();
    // Plain, like the "R [Ohm]:" and "ADC [hex]:" beside them.
    checkTLabel_->setText(QStringLiteral("T ") + unit + QLatin1Char(':'));
    measurementTLabel_->setText(QStringLiteral("T ") + unit + QLatin1Char(':'));
    // The axis shows the unit text itself, such as "[K]".
    Chart1->xAxis->setLabel(unit);
    Chart1->replot();
}

void TThermistorPage::StopWork()
{
    // The worker uses the controller object: it ends before the object does, and what it had
    // still queued for this page is dropped.
    if (tableRead_)
        tableRead_->CancelAndJoin();
}

void TThermistorPage::Shutdown()
{
    // Stopping the table-read worker is all the page's shutdown does.
    StopWork();
}
