/*
 * Shows numbers read from the controller exactly as they came. It marks any text the field would
 * refuse with a tinted background and a tool tip that says why. Every path that shows or edits a
 * value ends in UpdateMark, which uses a reason it is given or else asks Refusal. Refusal builds
 * on Valid, and Valid builds on Number. Forget is the only path that clears the mark without
 * asking why.
 */
#include "app/pages/shared/ValueField.h"

#include <QLocale>
#include <cmath>

#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/PlainToolTip.h"

namespace {
// The Base colour of a marked field; an unmarked field gets a default palette instead.
const QColor kMarkColour(0xFF, 0xD0, 0xD0);

QString NumberText(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // A whole value in a whole-number field is shown without decimals: 12.0 becomes "12".
    if (decimals <= 0 && std::floor(value) == value)
        return QString::number(value, 'f', 0);
    if (decimals <= 0)   // a fraction where a whole number belongs is shown as it came
        return QString::number(value, 'g', 9).replace(QLatin1Char('.'), StartupFormatSettings.decimalPoint());
    // The pattern has one zero per decimal, so decimals 2 passes "0.00" to FormatFloat.
    return FormatFloat(QStringLiteral("0.") + QString(decimals, QLatin1Char('0')), value);
}
} // namespace

TValueField::TValueField(double minimum, double maximum, int decimals, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum), decimals_(decimals)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Only user edits re-mark the field; textEdited is not emitted by setText, so ShowValue marks
    // the field itself.
    connect(this, &QLineEdit::textEdited, this, [this] { UpdateMark(); });
}

void TValueField::SetRange(double minimum, double maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    // An empty field keeps its state, so an unknown value's reason or a forgotten field's plain
    // look is not replaced by "no value".
    if (!text().isEmpty())
        UpdateMark();
}

void TValueField::ShowValue(double value)
{
    setText(NumberText(value, decimals_));
    UpdateMark();
}

void TValueField::ShowUnknown(const QString& reason)
{
    clear();
    // An empty reason would make UpdateMark fall back to Refusal, so "not read" keeps a reason in
    // the tool tip.
    UpdateMark(reason.isEmpty() ? QStringLiteral("not read") : reason);
}

void TValueField::Forget()
{
    clear();
    marked_ = false;
    setToolTip(QString());
    setPalette(QPalette());
}

std::optional<double> TValueField::Number() const
{
    QString t = text().trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Both separators are read the same way: "1,5" and "1.5" both give 1.5 through the C locale,
    // so a comma is never taken as a thousands separator.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<double> TValueField::Valid() const
{
    const auto v = Number();
    // A value that is not finite is never valid, whatever the range.
    if (!v || !std::isfinite(*v) || *v < minimum_ || *v > maximum_)
        return std::nullopt;
    // With decimals 0 a fraction is refused even inside the range: 3.5 in 0 to 10 gives nullopt.
    if (decimals_ <= 0 && std::floor(*v) != *v)
        return std::nullopt;
    return v;
}

QString TValueField::Refusal() const
{
    if (Valid())
        return QString();
    const QString range = QStringLiteral("%1 to %2").arg(NumberText(minimum_, decimals_), NumberText(maximum_, decimals_));
    if (text().trimmed().isEmpty())
        return QStringLiteral("no value (%1)").arg(range);
    const auto v = Number();
    if (!v || !std::isfinite(*v))
        return QStringLiteral("\"%1\" is not a number").arg(text().trimmed());
    // Only an in-range fraction is called not whole. With range 0 to 10 and decimals 0, "3.5"
    // gives "3.5 is not a whole number", but "12.5" gives "12.5 is outside 0 to 10".
    if (decimals_ <= 0 && std::floor(*v) != *v && *v >= minimum_ && *v <= maximum_)
        return QStringLiteral("%1 is not a whole number").arg(text().trimmed());
    return QStringLiteral("%1 is outside %2").arg(text().trimmed(), range);
}

void TValueField::UpdateMark(const QString& reason)
{
    const QString why = reason.isEmpty() ? Refusal() : reason;
    // The field is marked exactly when there is a reason text, so an empty reason and a valid
    // value leave it plain.
    marked_ = !why.isEmpty();
    setToolTip(PlainToolTip(why));
    // A fresh default palette on every call, so clearing a mark also restores the normal
    // background.
    QPalette p;
    if (marked_)
        p.setColor(QPalette::Base, kMarkColour);
    setPalette(p);
}
