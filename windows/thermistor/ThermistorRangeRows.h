#pragma once
// The sixteen rows of the thermistor range table window without the window: which lines the
// controller's table holds data for, which one the controller uses now, the temperature limit
// each line reaches for the channel's sensor, and the choice of another valid line.
#include <QString>
#include <array>
#include <cstdint>

inline constexpr double kRangeEmpty = 9999999;   // MIN_T / MAX_T with nothing to show

struct TRangeRow {
    int NN = 0;              // 1..16; line code NN - 1
    int Check = 0;           // 0 valid, 1 chosen, 2 cannot be chosen
    bool Selected = false;
    int R = 0, I = 0, PGA = 0, CMD33 = 0, CMD19 = 0;
    QString CMD1D;
    double MinT = kRangeEmpty;   // display unit
    double MaxT = kRangeEmpty;
    bool Valid = false;
    bool Placeholder = false;    // rows 1 and 9: no such line
};

// What the caller hands over before the window shows.
struct TRangeChoice {
    int Channel = 0;         // 0 or 1
    int SensorType = -1;     // type list position, -1 none
    int UserFunction = 1;    // for position 10: 0 polynomial, 1 Steinhart and Hart
    uint8_t CurrentCode = 255;
    uint8_t GainCode = 255;
};

class TThermistorRangeRows {
public:
    TThermistorRangeRows();
    std::array<TRangeRow, 16> Rows;

    // Recomputes every row for this showing. tableRead false: every real line counts as valid.
    void Fill(const TRangeChoice& choice, bool tableRead, const std::array<uint8_t, 32>& valid);
    // Marks row n (1..16) as the chosen one; false when it is not valid (nothing changes).
    bool SelectRangeRow(int n);
    // NN of the chosen row, 0 when none.
    int ChosenRow() const;

    // Temperature limit (display unit) of a line reaching resistance r for the sensor.
    static double RangeTemperature(int sensorType, int userFunction, double r);
    // Usable: a number above 0 K.
    static bool Usable(double displayTemperature);
};
