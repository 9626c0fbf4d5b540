#pragma once
// What the thermistor page computes, without a window: the type change that rebuilds the page
// from the chosen channel, type, function and range, the two user-defined views, the measurement
// range choice, the points and range edits, the resistance-temperature check and the reading of
// the controller's current conversion settings. The page copies its controls into Controls, calls
// one of these and shows View; tests do the same without a page.
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <cstdint>

#include "device/sensor/SensorTables.h"

class CKr7700Device;

inline constexpr int kThermistorTypeCount = 11;
inline constexpr int kUserDefinedPosition = 10;
inline constexpr double kRangeEditMin = 203.15;
inline constexpr double kRangeEditMax = 403.15;

// The entries of the type list, in list order.
QStringList ThermistorTypeNames();
// A coefficient as the thermistor page and its calibration show it: "0.000000e+00".
QString Exp6(double value);

// What the page's controls hold (temperatures of the range and point edits in kelvin).
struct TThermistorControls {
    int Channel = 0;              // 0 "Channel #1", 1 "Channel #2"
    int Position = -1;            // type list position, -1 none
    int UserFunction = 1;         // 0 polynomial, 1 Steinhart and Hart equation
    double Nominal = 1000;
    bool NominalReadOnly = false;
    float PointT[3] = {273.15f, 298.15f, 328.15f};
    float PointR[3] = {35670.0f, 10000.0f, 2710.0f};
    float Poly[6] = {34.3351f, 0.1854357f, 0.0001058491f, -8.082131e-08f, 3.395362e-11f, -5.603e-15f};
    double From = 203.15, To = 403.15;
    double FromMin = kRangeEditMin, FromMax = kRangeEditMax, ToMin = kRangeEditMin, ToMax = kRangeEditMax;
    bool Ambient = true;
};

// What the page shows.
struct TThermistorView {
    QString Header;
    QString ChartTitle;
    bool ChartTitleVisible = false;
    QVector<double> CurveT;       // display unit
    QVector<double> CurveR;       // ohm
    bool RangeGroupVisible = false;
    bool FunctionGroupVisible = false;
    bool PointGroupVisible = false;
    bool PolyGroupVisible = false;
    bool ChartVisible = false;
    bool NominalVisible = true;
    int TypeBoxHeight = 66;
    double Rlo = 0;
    double Rhi = 0;
    QString Placeholder;          // text the type list shows while no entry is chosen
    // Why the last readout of the controller's settings failed ("" after one that worked); the
    // rest of the view stays as it was.
    QString ReadoutNote;
};

// The range line last set through the range table window (command 1Dh), for the sensor it was
// set with: the page uses it while that sensor stays chosen on that channel.
struct TAppliedRange {
    bool Set = false;
    int Channel = 0;
    int Position = -1;
    int UserFunction = 1;
    uint8_t CMD1D = 0;
};

// Six 0x1B replies of one channel, or why they are not usable.
struct TConversionSettings {
    bool Ok = false;
    QString Failure;
    uint8_t Type = 0;
    float K[6] = {0, 0, 0, 0, 0, 0};
};
// Reads type and coefficients 0..5; stops at the first failed read; usable only when all six
// worked, every reply gave the same type, the type is 3 or 5 and every value is finite.
TConversionSettings ReadConversionSettings(CKr7700Device& device, int channel);

class TThermistorModel {
public:
    // The operating range of the platinum types and the presets, in kelvin: the frame's
    // FCurveRangeLow and FCurveRangeHigh.
    TThermistorModel(float& rangeMinT, float& rangeMaxT);

    TThermistorControls Controls;
    TThermistorView View;
    TMeasureRange ChosenRange{};  // I == 0: no range chosen
    TAppliedRange AppliedRange;
    bool UserDefined = false;
    // The controller's 32 line-valid flags as last read (lines 0..15 channel 1, 16..31 channel 2).
    std::array<uint8_t, 32> TableValid{};

    QString ChannelText() const;
    float& RangeLow() { return rangeMinT_; }
    float& RangeHigh() { return rangeMaxT_; }

    // The one refresh that rebuilds the page.
    void TypeChange();
    void ShowSteinhartHartView(int position);
    void ShowPolynomialView(int position);
    // A point edit was left (or Enter pressed in it).
    void UserPointsChanged();
    // The nominal edit changed (by the user): clamped, then the type change.
    void NominalChanged(double value);
    // Enter in or leaving a range edit; leaving also redraws the user-defined view.
    void RangeLimitsChanged(bool leaving);
    QString AmbientCaption() const;
    // The chosen row of the range table: the curve range (kelvin) and a type change.
    // lowLimit: true for thermistors (the lowest reachable temperature), false for polynomials.
    bool TakesLowLimit() const;

    // The check: resistance given when r != 0, else the temperature (display unit).
    QString Check(double r, double tDisplay);

    // The controller's settings of the channel onto the page. unitLabel: "[K]" or "[°C]". A
    // failed readout changes nothing but the note.
    void ApplyReadout(const TConversionSettings& settings, const QString& unitLabel);

    // Coefficients the calibration sends: k[0..5] of the chosen position's slot.
    const float* SlotCoefficients() const;
    // Degree stored with them: 5 polynomial, 3 Steinhart and Hart; 0 without a type.
    int ConversionDegree() const;

private:
    void ClearCurve();
    void ChooseRange(double rhi);
    void PolynomialHeader(const float c[6]);
    void SteinhartHartHeader();
    void AbcLines(float a, float b, float c);
    void PlotPolynomial(const float c[6], double rlo, double rhi);
    void PlotSteinhartHart(float a, float b, float c, double rlo, double rhi);

    float& rangeMinT_;
    float& rangeMaxT_;
};
