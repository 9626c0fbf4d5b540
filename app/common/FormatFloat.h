#pragma once
// Numbers shown to the user in the picture formats the program's texts are written with
// ("0.00", "#.##", "0.00E+00", "0.00 "): '0' a digit always shown, '#' a digit shown when
// significant, '.' the decimal separator, ',' in the integer part thousands grouping, "E+00" or
// "E-00" an exponent of at least as many digits, other characters (or text in quotes) copied.
// Separators come from the regional formats the program started with, so every window agrees.
#include <QLocale>
#include <QString>

QString FormatFloat(const QString& format, double value);
QString FormatFloat(const QString& format, double value, const QLocale& locale);
