/*
 * Renders a double through a picture format string. ParsePicture turns the picture into counts and
 * flags in one pass. FixedDigits rounds the shortest round-trip text of the magnitude to the
 * wanted fraction digits. FormatFloat picks an exponent when the picture has one, trims optional
 * digits, pads, groups, and puts the sign before the prefix. Separators come from the locale
 * given; the one-argument form uses StartupFormatSettings.
 */
#include "app/common/FormatFloat.h"

#include <cmath>
#include <charconv>
#include <cstdio>

#include "app/common/ProgramGlobals.h"

namespace {

struct Picture {
    QString Prefix;
    QString Suffix;
    int IntZeros = 0;        // '0' before the decimal point
    bool Grouping = false;
    bool HasPoint = false;
    int FracZeros = 0;       // '0' after the point
    int FracDigits = 0;      // '0' and '#' after the point
    bool Scientific = false;
    bool ExpPlus = false;    // "E+": the sign is always written
    int ExpDigits = 0;
    QChar ExpLetter = u'E';
};

// Characters are read left to right; the state only moves forward from prefix to integer, fraction
// and suffix text.
Picture ParsePicture(const QString& format)
{
    Picture p;
    enum { Before, Integer, Fraction, Exponent, After } state = Before;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A quoted run is copied without its quotes; an unclosed quote takes the rest of the
        // picture.
        if (c == u'"' || c == u'\'') {
            const qsizetype close = format.indexOf(c, i + 1);
            const QString literal = format.mid(i + 1, (close < 0 ? format.size() : close) - i - 1);
            i = close < 0 ? format.size() : close;
            if (state == Before)
                p.Prefix += literal;
            else {
                state = After;
                p.Suffix += literal;
            }
            continue;
        }
        const bool placeholder = c == u'0' || c == u'#';
        if (state == Before || state == Integer) {
            if (placeholder) {
                state = Integer;
                if (c == u'0')
                    ++p.IntZeros;
                continue;
            }
            // A comma counts as grouping only after an integer placeholder, and its position among
            // the placeholders does not matter; before any placeholder it is prefix text.
            if (c == u',' && state == Integer) {
                p.Grouping = true;
                continue;
            }
            if (c == u'.') {
                state = Fraction;
                p.HasPoint = true;
                continue;
            }
        }
        // FracZeros is the position of the last '0' after the point. "0.0#" gives FracDigits 2 and
        // FracZeros 1, so 1 shows as 1.0 and 1.25 as 1.25.
        if (state == Fraction && placeholder) {
            ++p.FracDigits;
            if (c == u'0')
                p.FracZeros = p.FracDigits;
            continue;
        }
        // E or e starts an exponent only when a sign follows it; otherwise it is copied as text.
        if ((state == Integer || state == Fraction) && (c == u'E' || c == u'e') && i + 1 < format.size()
            && (format.at(i + 1) == u'+' || format.at(i + 1) == u'-')) {
            p.Scientific = true;
            p.ExpLetter = c;
            p.ExpPlus = format.at(i + 1) == u'+';
            ++i;
            while (i + 1 < format.size() && format.at(i + 1) == u'0') {
                ++p.ExpDigits;
                ++i;
            }
            state = After;
            continue;
        }
        // Any other character ends the number; placeholders after it are copied as text too.
        if (state == Before)
            p.Prefix += c;
        else {
            state = After;
            p.Suffix += c;
        }
    }
    return p;
}

// Separators are counted from the right: "1234567" with "," gives "1,234,567".
QString Group(const QString& digits, const QString& separator)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits.at(i);
    }
    return out;
}

// Digits of |value| rounded half away from zero to fracDigits: the shortest decimal text that
// reads back as the value is rounded, so 2.345 shows as 2.35 although its binary value is below.
void FixedDigits(double magnitude, int fracDigits, QString& intPart, QString& fracPart)
{
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
    const QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    const qsizetype point = text.indexOf(u'.');
    QString digits = point < 0 ? text : text.left(point);
    QString frac = point < 0 ? QString() : text.mid(point + 1);
    bool roundUp = false;
    // Only the first dropped digit decides. 2.345 prints as "2.345", so at two digits its '5'
    // rounds up to 2.35.
    if (frac.size() > fracDigits) {
        roundUp = frac.at(fracDigits) >= u'5';
        frac.truncate(fracDigits);
    }
    frac = frac.leftJustified(fracDigits, u'0');
    digits += frac;
    // The carry runs left through the 9s and may add a digit: 9.996 at two digits gives "999",
    // then "1000", split into "10" and "00".
    if (roundUp) {
        qsizetype i = digits.size() - 1;
        for (; i >= 0; --i) {
            if (digits.at(i) == u'9') {
                digits[i] = u'0';
            } else {
                digits[i] = QChar(digits.at(i).unicode() + 1);
                break;
            }
        }
        if (i < 0)
            digits.prepend(u'1');
    }
    const qsizetype newIntCount = digits.size() - fracDigits;
    intPart = digits.left(newIntCount);
    fracPart = digits.mid(newIntCount);
}

} // namespace

QString FormatFloat(const QString& format, double value)
{
    return FormatFloat(format, value, StartupFormatSettings);
}

QString FormatFloat(const QString& format, double value, const QLocale& locale)
{
    // NaN and infinities ignore the picture, its prefix and suffix included.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    const Picture p = ParsePicture(format);
    const QString point = locale.decimalPoint();
    const double magnitude = std::fabs(value);
    QString intPart;
    QString fracPart;
    QString exponent;

    if (p.Scientific) {
        // exp leaves intDigits digits before the point: 12345 in "0.00E+00" gives exp 4 and
        // mantissa 1.2345, shown as 1.23E+04.
        const int intDigits = std::max(1, p.IntZeros);
        int exp = 0;
        double mantissa = 0;
        if (magnitude != 0) {
            exp = static_cast<int>(std::floor(std::log10(magnitude))) - (intDigits - 1);
            mantissa = magnitude / std::pow(10.0, exp);
            FixedDigits(mantissa, p.FracDigits, intPart, fracPart);
            // 9.996 in "0.00E+00" first rounds to "10.00"; exp becomes 1 and the mantissa 0.9996
            // rounds to 1.00E+01.
            if (intPart.size() > intDigits) {   // rounding carried into a new digit
                ++exp;
                mantissa = magnitude / std::pow(10.0, exp);
                FixedDigits(mantissa, p.FracDigits, intPart, fracPart);
            }
        } else {
            FixedDigits(0, p.FracDigits, intPart, fracPart);
        }
        // The exponent is padded to ExpDigits; a minus is always written, a plus only for "E+".
        QString expDigits = QString::number(std::abs(exp)).rightJustified(std::max(1, p.ExpDigits), u'0');
        exponent = QString(p.ExpLetter) + (exp < 0 ? QStringLiteral("-") : (p.ExpPlus ? QStringLiteral("+") : QString()))
                   + expDigits;
    } else {
        FixedDigits(magnitude, p.FracDigits, intPart, fracPart);
    }

    // Optional fraction digits go when they are trailing zeros.
    while (fracPart.size() > p.FracZeros && fracPart.endsWith(u'0'))
        fracPart.chop(1);
    // The integer part keeps at least as many digits as the picture has '0's; '#' shows no zero.
    if (intPart == QLatin1String("0") && p.IntZeros == 0 && !p.Scientific)
        intPart.clear();
    if (intPart.size() < p.IntZeros)
        intPart = intPart.rightJustified(p.IntZeros, u'0');
    if (p.Grouping)
        intPart = Group(intPart, locale.groupSeparator());
    // Zero in "#.##" trims to nothing and so shows as "0".
    if (intPart.isEmpty() && fracPart.isEmpty())
        intPart = QStringLiteral("0");

    // A minus is written only when some shown digit is not zero: -0.001 in "0.00" shows as 0.00.
    // Group separators are not digits and do not count.
    bool allZero = true;
    for (QChar c : intPart + fracPart) {
        if (c.isDigit() && c != u'0')
            allZero = false;
    }
    QString number = intPart;
    if (!fracPart.isEmpty())
        number += point + fracPart;
    number += exponent;
    const QString sign = (value < 0 && !allZero) ? QStringLiteral("-") : QString();
    return sign + p.Prefix + number + p.Suffix;
}
