/*
 * Turns a decoded parameter dump of either layout into the texts of the Flash page's edits, driven
 * by one static table of rows. FlashViewData copies a layout's fields into one common shape,
 * tagged with its layout. FlashViewRows builds the table once, and each edit spec holds its name
 * base, the layout it belongs to and a function that formats its field. FlashViewTexts walks the
 * table in order and yields name and text pairs for the edits the layout has. New fields need only
 * a row here, since the page builds its edits from the same table.
 */
#include "app/pages/flash/FlashView.h"

#include "app/common/FormatFloat.h"

namespace {
// The field width pads with zeros, and right() keeps only the low digits of a wider value:
// Hex(0x1AB, 2) gives "1AB", then "AB".
QString Hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().right(digits);
}
QString Dec(long long value) { return QString::number(value); }
// The pattern string decides digits and exponent form; the value is widened to double first.
QString Fmt(const char* format, float value) { return FormatFloat(QString::fromLatin1(format), double(value)); }

using D = const TFlashViewData&;
using Text = std::function<QString(D)>;

// Wraps the arguments into a spec; only = 0 gives the edit to both layouts, and underscore decides
// whether the layout number is joined with "_".
TFlashEditSpec E(const char* base, Text text, int only = 0, bool underscore = true)
{
    TFlashEditSpec e;
    e.Base = QString::fromLatin1(base);
    e.Underscore = underscore;
    e.OnlyLayout = only;
    e.Text = std::move(text);
    return e;
}

// Calibration coefficients show four decimals in exponent form; the thermistor coefficients use
// the longer pattern with six decimals.
constexpr const char* kCoef = "0.0000E+00";
constexpr const char* kThermistorCoef = "0.000000E+00";

// The second start edit: a program number, or the start value the controller reports for the
// temperature and voltage modes (layout 334 only).
QString StartSecond(D d, const TFlashStart& start, int channel)
{
    // Layout 333 always shows the program number. Layout 334 with mode 2, 3 or 4 shows the
    // reported start value to two decimals, or an empty edit when that read gave nothing.
    if (d.Layout > 333 && start.Mode >= 2 && start.Mode <= 4)
        return d.StartValue[channel] ? Fmt("0.00", *d.StartValue[channel]) : QString();
    return Dec(start.Program);
}

// Row order here is the order of both the edits on the tab and the pairs from FlashViewTexts.
std::vector<TFlashRowSpec> BuildRows()
{
    std::vector<TFlashRowSpec> rows;
    // With no underscore the names become edAddress333 and edAddress334.
    rows.push_back({QStringLiteral("Address"), {E("edAddress", [](D d) { return Hex(d.Address, 2); }, 0, false)}});
    rows.push_back({QStringLiteral("Info"), {E("edInfo", [](D d) { return d.Info; }, 0, false)}});
    // Edits limited to 334 produce no edit or text at all on the layout-333 tab.
    rows.push_back({QStringLiteral("S/N"), {E("edSerNum", [](D d) { return Dec(d.SerialNumber); }, 334, false)}});
    rows.push_back({QStringLiteral("Fast measurements"),
                    {E("edFastMeasurements", [](D d) { return Hex(d.Flags.Fast, 2); }, 334, false)}});
    // These two carry no layout in their names: only the layout-334 tab has them.
    rows.push_back({QStringLiteral("Start sreen"), {E("edStartScreen", [](D d) { return Hex(d.Flags.StartScreen, 2); }, 334)}});
    rows.push_back({QStringLiteral("Temperature units"), {E("edTempUnits", [](D d) { return Hex(d.Flags.TempUnits, 2); }, 334)}});
    rows.push_back({QStringLiteral("DAC calibration coefficients"),
                    {E("edDAC1", [](D d) { return Fmt(kCoef, d.Common.Dac1); }),
                     E("edDAC2", [](D d) { return Fmt(kCoef, d.Common.Dac2); }),
                     E("edDAC3", [](D d) { return Fmt(kCoef, d.Common.Dac3); }),
                     E("edDAC4", [](D d) { return Fmt(kCoef, d.Common.Dac4); })}});
    // qPrintable points into a temporary that lives until the end of the full expression, and E
    // copies it into a QString before then. The ADC names count from 0, but the filter, offset and
    // PGA names count from 1.
    TFlashRowSpec adc{QStringLiteral("ADC calibration coefficients"), {}};
    for (int i = 0; i < 7; ++i)
        adc.Edits.push_back(E(qPrintable(QStringLiteral("edADC%1").arg(i)), [i](D d) { return Fmt(kCoef, d.Common.Adc[i]); }));
    rows.push_back(adc);
    TFlashRowSpec filters{QStringLiteral("ADC filters"), {}};
    for (int i = 0; i < 7; ++i)
        filters.Edits.push_back(E(qPrintable(QStringLiteral("edADC_F%1").arg(i + 1)), [i](D d) { return Hex(d.Common.AdcFilter[i], 2); }));
    rows.push_back(filters);
    TFlashRowSpec offsets{QStringLiteral("Registers calibration offset "), {}};
    for (int i = 0; i < 7; ++i)
        offsets.Edits.push_back(E(qPrintable(QStringLiteral("edOffset_%1").arg(i + 1)), [i](D d) {
            // Three bytes join into six hex digits: {0x01, 0xA2, 0x03} gives "01A203".
            return Hex(d.Common.Offset[i][0], 2) + Hex(d.Common.Offset[i][1], 2) + Hex(d.Common.Offset[i][2], 2);
        }));
    rows.push_back(offsets);
    // The raw codes take four hex digits and the voltages two decimals in exponent form.
    rows.push_back({QStringLiteral("U TEC Max"),
                    {E("edUMax1", [](D d) { return Hex(d.Common.UMaxCode[0], 4); }),
                     E("edUMax2", [](D d) { return Hex(d.Common.UMaxCode[1], 4); }),
                     E("edUMax1_V", [](D d) { return Fmt("0.00E+00", d.Common.UMaxVolts[0]); }),
                     E("edUMax2_V", [](D d) { return Fmt("0.00E+00", d.Common.UMaxVolts[1]); })}});
    TFlashRowSpec pid{QStringLiteral("PID coefficients"), {}};
    for (int i = 0; i < 6; ++i)
        pid.Edits.push_back(E(qPrintable(QStringLiteral("edPID%1").arg(i + 1)), [i](D d) { return Fmt(kCoef, d.Common.Pid[i]); }));
    rows.push_back(pid);
    TFlashRowSpec z{QStringLiteral("Z-meter (current, R, Z, tau)"), {}};
    for (int i = 0; i < 7; ++i)
        z.Edits.push_back(E(qPrintable(QStringLiteral("edZ%1").arg(i + 1)), [i](D d) { return Fmt(kCoef, d.Common.Z[i]); }));
    rows.push_back(z);
    // The second and fifth edits go through StartSecond with channel 0 and 1, so what they show
    // depends on the layout and the mode.
    rows.push_back({QStringLiteral("Boot (mode, #prg, time)"),
                    {E("edBoot1", [](D d) { return Dec(d.Common.Start1.Mode); }),
                     E("edBoot2", [](D d) { return StartSecond(d, d.Common.Start1, 0); }),
                     E("edBoot3", [](D d) { return Dec(d.Common.StartTime1); }),
                     E("edBoot4", [](D d) { return Dec(d.Common.Start2.Mode); }),
                     E("edBoot5", [](D d) { return StartSecond(d, d.Common.Start2, 1); }),
                     E("edBoot6", [](D d) { return Dec(d.Common.StartTime2); })}});
    rows.push_back({QStringLiteral("Temperature Limit (max,min,time)"),
                    {E("edT1", [](D d) { return Fmt("0.00", d.Common.TMax1); }),
                     E("edT2", [](D d) { return Fmt("0.00", d.Common.TMin1); }),
                     E("edT3", [](D d) { return Dec(d.Common.TimeLimit1); }),
                     E("edT4", [](D d) { return Fmt("0.00", d.Common.TMax2); }),
                     E("edT5", [](D d) { return Fmt("0.00", d.Common.TMin2); }),
                     E("edT6", [](D d) { return Dec(d.Common.TimeLimit2); })}});
    rows.push_back({QStringLiteral("Criterion of Signal (ON,OFF,Deviation)"),
                    {E("edSetpoint1", [](D d) { return Dec(d.Common.CriterionOn1); }),
                     E("edSetpoint2", [](D d) { return Dec(d.Common.CriterionOn2); }),
                     E("edSetpoint3", [](D d) { return Dec(d.Common.CriterionOff1); }),
                     E("edSetpoint4", [](D d) { return Dec(d.Common.CriterionOff2); }),
                     E("edSetpoint5", [](D d) { return Fmt("0.00", d.Common.Deviation1); }),
                     E("edSetpoint6", [](D d) { return Fmt("0.00", d.Common.Deviation2); })}});
    // edPGA1 to edPGA5 belong to both layouts, while edPGA6 and edPGA7 belong only to 334. The
    // size check gives an empty text for an index past the data's PGA bytes.
    TFlashRowSpec pga{QStringLiteral("PGA"), {}};
    for (int i = 0; i < 7; ++i)
        pga.Edits.push_back(E(qPrintable(QStringLiteral("edPGA%1").arg(i + 1)),
                              [i](D d) { return i < int(d.Pga.size()) ? Hex(d.Pga[size_t(i)], 2) : QString(); },
                              i < 5 ? 0 : 334));
    rows.push_back(pga);
    rows.push_back({QStringLiteral("Thermistor settings (degree, current, coef.)"),
                    {E("edTerm1", [](D d) { return Dec(d.Tail.Thermistor1.Degree); }),
                     E("edTerm2", [](D d) { return Dec(d.Tail.Thermistor1.Current); }),
                     E("edTerm3", [](D d) { return Dec(d.Tail.Thermistor2.Degree); }),
                     E("edTerm4", [](D d) { return Dec(d.Tail.Thermistor2.Current); })}});
    // For k = 3 this adds row "A3" with edA03_333 from A1[3] and edA13_333 from A2[3].
    for (int k = 0; k < 6; ++k)
        rows.push_back({QStringLiteral("A%1").arg(k),
                        {E(qPrintable(QStringLiteral("edA0%1").arg(k)), [k](D d) { return Fmt(kThermistorCoef, d.Tail.A1[k]); }),
                         E(qPrintable(QStringLiteral("edA1%1").arg(k)), [k](D d) { return Fmt(kThermistorCoef, d.Tail.A2[k]); })}});
    rows.push_back({QStringLiteral("WAKE (RS232/485, SYM/BIN, BAUD)"),
                    {E("edWAKE1", [](D d) { return Hex(d.Tail.Interface.Interface, 2); }),
                     E("edWAKE2", [](D d) { return Hex(d.Tail.Interface.WakeMode, 2); }),
                     E("edWAKE3", [](D d) { return Hex(d.Tail.Interface.Speed, 2); })}});
    rows.push_back({QStringLiteral("Digital out"), {E("edDig1", [](D d) { return Hex(d.Tail.Interface.DigitalOutput, 2); })}});
    rows.push_back({QStringLiteral("Digital PRG#"),
                    {E("edDigPrg1", [](D d) { return Dec(d.Tail.DigitalProgram1); }),
                     E("edDigPrg2", [](D d) { return Dec(d.Tail.DigitalProgram2); })}});
    rows.push_back({QStringLiteral("U T-regulation"),
                    {E("edUTreg1", [](D d) { return Fmt("0.00", d.Tail.UTreg1); }),
                     E("edUTreg2", [](D d) { return Fmt("0.00", d.Tail.UTreg2); })}});
    // The checksum byte is shown as read and is not checked here.
    rows.push_back({QStringLiteral("Checksum"), {E("edChecksum", [](D d) { return Hex(d.Tail.Checksum, 2); })}});
    return rows;
}
} // namespace

// Examples: edDAC1 gives edDAC1_334, edAddress gives edAddress334, and the two exempt bases keep
// their bare names on either layout.
QString TFlashEditSpec::NameFor(int layout) const
{
    if (Base == QLatin1String("edStartScreen") || Base == QLatin1String("edTempUnits"))
        return Base;
    return Base + (Underscore ? QStringLiteral("_") : QString()) + QString::number(layout);
}

const std::vector<TFlashRowSpec>& FlashViewRows()
{
    // A function-local static is built once on the first call, and C++ makes that first build
    // thread-safe.
    static const std::vector<TFlashRowSpec> rows = BuildRows();
    return rows;
}

TFlashViewData FlashViewData(const TFlashParams333& p)
{
    TFlashViewData d;
    d.Layout = 333;
    d.Address = p.Address;
    // strnlen stops at the first NUL or at the end of the array, so an Info field that fills its
    // whole array without a terminator is still read within bounds.
    d.Info = QString::fromLatin1(p.Info, int(strnlen(p.Info, sizeof p.Info)));
    d.Common = p.Common;
    // SerialNumber, Flags and StartValue keep their defaults, which the layout-333 tab never
    // shows.
    d.Pga.assign(p.Pga, p.Pga + 5);
    d.Tail = p.Tail;
    return d;
}

TFlashViewData FlashViewData(const TFlashParams334& p)
{
    TFlashViewData d;
    d.Layout = 334;
    d.Address = p.Address;
    d.Info = QString::fromLatin1(p.Info, int(strnlen(p.Info, sizeof p.Info)));
    d.SerialNumber = p.SerialNumber;
    d.Flags = p.Flags;
    d.Common = p.Common;
    // StartValue stays nullopt here; whoever holds the start-mode reads has to fill it in before
    // the texts are built.
    d.Pga.assign(p.Pga, p.Pga + 7);
    d.Tail = p.Tail;
    return d;
}

// Edits whose OnlyLayout names the other layout are skipped, so each pair matches an edit the
// layout's tab built.
QList<QPair<QString, QString>> FlashViewTexts(const TFlashViewData& data)
{
    QList<QPair<QString, QString>> out;
    for (const TFlashRowSpec& row : FlashViewRows())
        for (const TFlashEditSpec& e : row.Edits)
            if (e.OnlyLayout == 0 || e.OnlyLayout == data.Layout)
                out.append({e.NameFor(data.Layout), e.Text(data)});
    return out;
}
