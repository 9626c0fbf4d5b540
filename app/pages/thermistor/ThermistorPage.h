#pragma once
// The page "4. Thermistor settings" of the main window (TabThermistor): the sensor of one
// channel, its conversion function and curve, the measurement range, the resistance-temperature
// check, the calibration and measurement, the controller's current settings and the range table.
// What is computed lives in TThermistorModel and TThermistorCalibration; this class draws.
#include <functional>

#include "app/pages/thermistor/ThermistorModel.h"
#include "app/pages/shared/YelstroPage.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCPCurve;
class QCustomPlot;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;
class TThermistorTableRead;
class TfrmThermistorTable;

class TThermistorPage : public TYelstroPage {
    Q_OBJECT
public:
    // rangeLowK / rangeHighK: the frame's curve range in kelvin (FCurveRangeLow / FCurveRangeHigh).
    TThermistorPage(TPageContext& context, float& rangeLowK, float& rangeHighK, QWidget* parent = nullptr);
    ~TThermistorPage() override;

    // actThermistorExecute's page part: the readout, then the table read unless this connection
    // has read it.
    void Execute() override;
    void CreateStep() override;
    void ShiftTemperatures(double delta) override;
    void UnitLabelsChanged() override;
    void StopWork() override;
    void Shutdown() override;

    TThermistorModel& Model() { return model_; }
    // Shows the range table window modally (tests replace it); returns the dialog's result.
    std::function<int(TfrmThermistorTable&)> ShowRangeTable;

    QComboBox* TypeList() const { return cbThermistorType0; }
    QCustomPlot* Chart() const { return Chart1; }
    QCPCurve* Series() const { return Series0; }
    QLabel* Header() const { return HTMLStaticText5; }
    QLabel* CheckResult() const { return HTMLabel11; }
    QLineEdit* CheckR() const { return spinCheckR; }
    QLineEdit* CheckT() const { return spinCheckT; }
    QLineEdit* PointEdit(int index) const { return pointEdits_[index]; }   // T1..T3, R1..R3
    QLineEdit* PolyEdit(int index) const { return polyEdits_[index]; }
    QLineEdit* FromEdit() const { return spinMinRangeT0; }
    QLineEdit* ToEdit() const { return spinMaxRangeT0; }
    QLineEdit* MeasurementR() const { return edMeasurementThermistor; }
    QLineEdit* MeasurementHex() const { return edMeasurementHex; }
    QLineEdit* MeasurementT() const { return edMeasurementT; }
    QRadioButton* Channel2() const { return rbChN2; }
    QLabel* ReadoutNote() const { return readoutNote_; }
    QPushButton* MeasurementButton() const { return RzBitBtn5; }
    QPushButton* CalibrateButton() const { return RzBitBtn7; }
    QPushButton* ShowButton() const { return btShowCurrentThermistor; }
    QPushButton* RangeTableButton() const { return btSelectThermistorLine; }
    TfrmThermistorTable* RangeTableWindow();
    TThermistorTableRead* TableRead() const { return tableRead_; }

public slots:
    void cbThermistorType0Change();
    void grpTypeUserFuncClick();
    void spinNominal0Change(int value);
    void spinT1_0Exit();
    void numA0Exit();
    void spinMaxRangeT0Exit();
    void checkAmbientClick();
    void spinCheckRChange();
    void spinCheckTChange();
    void btCheckClick();
    void rbChN2Click();
    void RzBitBtn7Click();
    void RzBitBtn5Click();
    void btShowCurrentThermistorClick();
    void btSelectThermistorLineClick();
    // The controller's thermistor table, read on a worker behind a progress box.
    void ReadThermistorTable();

private:
    void BuildControls();
    void ShowModel();
    void ShowCurve();
    bool ParseEdit(QLineEdit* edit, double& value) const;
    void SetEdit(QLineEdit* edit, double value) const;
    void Refuse(QLineEdit* edit, const QString& text, double keep);
    QString UnitText() const;
    void CopyTableFlags();
    // The buttons that talk to the controller follow the connection, as the frame's actions do.
    void FollowConnection(bool connected);

    TThermistorModel model_;
    TThermistorTableRead* tableRead_ = nullptr;

    QRadioButton* rbChN1;
    QRadioButton* rbChN2;
    QGroupBox* RzGroupBox10;
    QLabel* HTMLabel9;
    QSpinBox* spinNominal0;
    QComboBox* cbThermistorType0;
    QGroupBox* grpTypeUserFunc;
    QButtonGroup* userFunctions_;
    QGroupBox* grpPolyCoeff;
    QLineEdit* polyEdits_[6];
    QGroupBox* groupPointT;
    QLineEdit* pointEdits_[6];
    QGroupBox* groupRangeT;
    QLineEdit* spinMinRangeT0;
    QLineEdit* spinMaxRangeT0;
    QCheckBox* checkAmbient;
    QLabel* ambientCaption_;
    QLabel* HTMLStaticText5;
    QLabel* readoutNote_;
    QWidget* PanelChart;
    QCustomPlot* Chart1;
    QCPCurve* Series0;
    QLabel* HTMLabel11;
    QLabel* checkRLabel_;
    QLabel* checkTLabel_;
    QLineEdit* spinCheckR;
    QLineEdit* spinCheckT;
    QPushButton* btCheck;
    QLineEdit* edMeasurementHex;
    QLineEdit* edMeasurementThermistor;
    QLineEdit* edMeasurementT;
    QLabel* measurementTLabel_;
    QPushButton* RzBitBtn5;
    QPushButton* RzBitBtn7;
    QPushButton* btShowCurrentThermistor;
    QPushButton* btSelectThermistorLine;
};
