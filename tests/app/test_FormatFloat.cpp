/*
 * Checks FormatFloat against format pictures. "0" always shows a digit, "#" only a significant
 * one, "E+00" gives scientific notation with a signed two-digit exponent, and "," groups
 * thousands. The locale supplies the decimal and group separators, and values that are not numbers
 * print as fixed names.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>

#include "app/common/FormatFloat.h"

namespace {

// -0.004 rounds to 0.00 and loses its sign. With "#.##", 0.5 prints ".5", but 0.0 still prints
// "0". 9.999 rounds to 10.00 and is renormalised to 1.00E+01. With "0", 2.5 rounds up to 3.
// Trailing literal text such as a space is kept.
TEST(FormatFloat, PicturesAsTheWindowsUseThem)
{
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        const char* format;
        double value;
        const QLocale& locale;
        const char* expected;
    } cases[] = {
        {"0.00", 25.0, c, "25.00"},
        {"0.00", 2.345678, c, "2.35"},
        {"0.00", -0.004, c, "0.00"},   // rounds to zero: no minus sign
        {"0.00", -1.5, c, "-1.50"},
        {"0.00", 25.0, german, "25,00"},
        {"0.00 ", 298.15, c, "298.15 "},
        {"#.##", 30.0, c, "30"},
        {"#.##", 12.5, c, "12.5"},
        {"#.##", -12.345, c, "-12.35"},
        {"#.##", 0.5, c, ".5"},
        {"#.##", 0.0, c, "0"},
        {"0.00E+00", 12345.0, c, "1.23E+04"},
        {"0.00E+00", 0.00123, c, "1.23E-03"},
        {"0.00E+00", 9.999, c, "1.00E+01"},
        {"0.00E+00", 0.0, c, "0.00E+00"},
        {"0.00E+00", 2.5e-3, german, "2,50E-03"},
        {"0.0000E+00", 1.0 / 3.0, c, "3.3333E-01"},
        {"0.000000E+00", -123.456, c, "-1.234560E+02"},
        {"0", 2.5, c, "3"},
        {"#,##0.00", 1234567.891, c, "1,234,567.89"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.format) + " of " + std::to_string(t.value));
        EXPECT_EQ(FormatFloat(QString::fromLatin1(t.format), t.value, t.locale).toStdString(), t.expected);
    }
}

TEST(FormatFloat, ValuesThatAreNoNumberAreNamed)
{
    // NaN and both infinities ignore the picture and the locale and print fixed uppercase names.
    EXPECT_EQ(FormatFloat("0.00", std::nan(""), QLocale::c()), "NAN");
    EXPECT_EQ(FormatFloat("0.00", INFINITY, QLocale::c()), "INF");
    EXPECT_EQ(FormatFloat("0.00", -INFINITY, QLocale::c()), "-INF");
}

} // namespace
