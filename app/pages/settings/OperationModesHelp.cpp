/*
 * Produces the rich text of the operation-modes panel: a fixed menu of links plus a description
 * for each anchor from "1" to "4". The relay mode's description embeds a picture drawn at a chosen
 * width. ShowMode records the anchor and the picture width as properties on the label and rewrites
 * its text. TPictureFitter watches resize events on the label, or on a scroll viewport, and calls
 * ShowMode again when the room for the picture changes. PrepareOperationModesPanel wires the link
 * clicks and the first watcher; FitOperationModesPicture adds another.
 */
#include "app/pages/settings/OperationModesHelp.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/pages/shared/HtmlText.h"

namespace {
// The relay regulation: the TEC voltage steps between +UTreg and -UTreg as the temperature
// crosses the setpoint. Drawn at the given width, its height keeping the proportions, so that it
// fits a narrow panel with its lettering still sharp.
constexpr int kPictureWidth = 330, kPictureHeight = 160;
// The width is clamped to between 120 and 330, and the height keeps the proportion, rounded. For
// example, width 200 gives (160·200+165)/330 = 97. The painter is then scaled by width/330, so all
// drawing below uses the 330×160 coordinates.
QImage RelayPicture(int width)
{
    width = qBound(120, width, kPictureWidth);
    QImage image(width, (kPictureHeight * width + kPictureWidth / 2) / kPictureWidth, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(double(width) / kPictureWidth, double(width) / kPictureWidth);
    const int left = 50, right = 320, mid = 100, top = 10;
    p.setPen(Qt::black);
    p.drawLine(left, top, left, 140);
    p.drawLine(left, mid, right, mid);
    p.drawText(2, top + 10, QStringLiteral("U, T"));
    p.drawText(right - 20, mid + 15, QStringLiteral("t"));
    // Temperature around the setpoint.
    QPen temperature(QColor(0xC0, 0x30, 0x30), 2);
    p.setPen(temperature);
    QPainterPath curve;
    curve.moveTo(left, 30);
    // The curve is a damped oscillation about y 55, which is the dashed setpoint line drawn next.
    for (int x = left; x <= right; x += 4) {
        const double t = (x - left) / 40.0;
        curve.lineTo(x, 55 + 25 * std::exp(-t / 3.0) * std::cos(t * 1.3));
    }
    p.drawPath(curve);
    p.setPen(QPen(QColor(0x30, 0x60, 0xC0), 1, Qt::DashLine));
    p.drawLine(left, 55, right, 55);
    p.drawText(right - 110, 50, QStringLiteral("setpoint 308 K"));
    // Stepped voltage: +UTreg while too warm, -UTreg while too cold.
    p.setPen(QPen(QColor(0x20, 0x90, 0x40), 2));
    // This uses the same offset as the curve. A negative offset puts the curve above the setpoint
    // line on screen, because y grows downward.
    auto warmAt = [&](int x) {
        const double t = (x - left) / 40.0;
        return 25 * std::exp(-t / 3.0) * std::cos(t * 1.3) < 0;   // above the setpoint line
    };
    int lastX = left;
    bool positive = warmAt(left);   // cooling while too warm, heating while too cold
    // A level segment is drawn when the sign flips or at the last step (x 320, since 322 > 320),
    // with a vertical line at each switch. At x 50 the offset is +25, so the trace starts on the
    // lower level, y 140.
    for (int x = left; x <= right; x += 2) {
        const bool warm = warmAt(x);
        if (warm != positive || x + 2 > right) {
            const int y = positive ? 120 : 140;
            p.drawLine(lastX, y, x, y);
            p.drawLine(x, 120, x, 140);
            lastX = x;
            positive = warm;
        }
    }
    p.setPen(Qt::black);
    p.drawText(2, 125, QStringLiteral("+1.1 V"));
    p.drawText(2, 145, QStringLiteral("-1.1 V"));
    return image;
}
} // namespace

// The menu lists its anchors in the order 3, 4, 1, 2. These are the anchors
// OperationModeDescription answers.
QString OperationModesMenu()
{
    return QStringLiteral(
        "<b><FONT size=\"14\">Operation modes:</FONT></b><br><UL><LI><A href=\"3\">Constant Temperature "
        "(PID-Regulation)</A></LI><LI><A href=\"4\">Constant Voltage</A></LI><LI><A href=\"1\">Regulation according "
        "to program</A></LI><LI><A href=\"2\">T-Regulation (Relay)</A></LI></UL><BR>");
}

// Only anchor "2" holds a picture, so pictureWidth matters only there. Any other anchor outside
// "1" to "4" gives an empty string.
QString OperationModeDescription(const QString& anchor, int pictureWidth)
{
    if (anchor == QLatin1String("1"))
        return HelpLabelHtml(QStringList{
            "<b>Regulation according to program</b><br>",
            "The controller changes its operation mode in time by programs kept in its non-volatile memory:",
            "up to 16 programs (0 to 15) of up to 50 lines (0 to 49) each.<br>",
            "<IND x=\"25\">A line holds",
            "<UL><LI>the setpoint in kelvin for the modes 2 and 3, or the voltage for mode 4;</LI>",
            "<LI>the time in seconds (at most 65535) after which the line is left;</LI>",
            "<LI>the mode of the line in the most significant nibble (0 regulation forbidden, 2 T-regulation,",
            "3 temperature maintenance by PID, 4 constant voltage);</LI>",
            "<LI>the number of the program to go to (0 to 15) in the least significant nibble;</LI>",
            "<LI>the number of the line to go to.</LI></UL>",
            "Each program has a status: 255 no program, 0 the beginning of a program, 1 to 244 a program line",
            "that is not a beginning. Going to a program number above 15 stops the regulation (the TEC is",
            "switched off). Programs can be cascaded and cycled, so a process can last more than 50 steps.<br>"});
    if (anchor == QLatin1String("2"))
        return HelpLabelHtml(QStringList{
            "<b>T-Regulation (Relay)</b><br>",
            "The TEC gets a stepped voltage of the given value UTreg; its polarity switches with the sign of the",
            "difference between the set and the current temperature.<br>",
            "<IND x=\"25\">" + InlineImageHtml(RelayPicture(pictureWidth)) + "<br>",
            "<IND x=\"25\">Example: UTreg = 1.1 V, setpoint 308 K (35 \u00B0C): while the object is warmer than",
            "308 K the TEC cools it with 1.1 V, while it is colder the TEC heats it with -1.1 V.<br>"});
    if (anchor == QLatin1String("3"))
        return HelpLabelHtml(QStringList{
            "<b>Constant Temperature (PID-Regulation)</b><br>",
            "The temperature of the object is held by a TEC voltage that a PID regulator computes within the",
            "allowed limits; the voltage never exceeds its limit. The user sets the PID coefficients.",
            "The mode is started by a command or automatically after power-up.<br>"});
    if (anchor == QLatin1String("4"))
        return HelpLabelHtml(QStringList{
            "<b>Constant Voltage</b><br>",
            "The TEC voltage stays constant in the set polarity. The user sets the value with its sign,",
            "\"-\" meaning the heating polarity. The mode is started by a command or automatically after",
            "power-up.<br>"});
    return QString();
}

namespace {
const char* const kAnchorProperty = "operationModeAnchor";
const char* const kPictureProperty = "operationModePictureWidth";

// The width the picture may take in the panel: what the panel shows of itself (the viewport when
// it scrolls) less its margins and the indent before the picture.
int PictureRoom(const QLabel* panel)
{
    // The search starts from the label's own width. If an ancestor is a scroll area's viewport,
    // its width is used instead, less the panel's left offset inside the scrolled widget, taken
    // twice. For example, a 400 px viewport with the panel at x 9 gives 382.
    int shown = panel->width();
    for (const QWidget* p = panel->parentWidget(); p; p = p->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
        if (area && area->viewport() == p) {
            // As much room on the right of the panel as on its left inside what scrolls.
            const QWidget* inner = p->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            const int left = inner && inner != panel ? panel->mapTo(inner, QPoint(0, 0)).x() : 0;
            shown = p->width() - 2 * left;
            break;
        }
    }
    // The indent is measured as the width of as many non-breaking spaces as HelpLabelHtml writes
    // for the indent tag.
    const int indent = panel->fontMetrics().horizontalAdvance(
        QString(HelpLabelHtml(QStringLiteral("<IND x=\"25\">")).count(QStringLiteral("&nbsp;")), QChar(0x00A0)));
    const int frame = panel->contentsMargins().left() + panel->contentsMargins().right() + 2 * panel->margin();
    return shown - frame - indent - 8;
}

void ShowMode(QLabel* panel, const QString& anchor)
{
    // The room is capped at the picture's full width. Storing it lets the fitter tell whether a
    // resize changes the picture.
    const int room = qMin(PictureRoom(panel), kPictureWidth);
    panel->setProperty(kAnchorProperty, anchor);
    panel->setProperty(kPictureProperty, room);
    panel->clear();
    // For an anchor without a description, only the menu is shown.
    panel->setText(HelpLabelHtml(OperationModesMenu()) + OperationModeDescription(anchor, room));
}

// Draws the picture anew when the panel's width changes, so that it never makes the panel scroll
// sideways.
class TPictureFitter : public QObject {
public:
    // The fitter is parented to the panel, so it is deleted with the panel. It filters the events
    // of `watched`.
    TPictureFitter(QLabel* panel, QWidget* watched) : QObject(panel), panel(panel) { watched->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QString anchor = panel->property(kAnchorProperty).toString();
            // The description is built at the default width only to look for an image. Modes
            // without one have nothing to redraw.
            if (!OperationModeDescription(anchor).contains(QLatin1String("<img")))
                return QObject::eventFilter(watched, event);
            // The text is rebuilt only when the capped room differs from the stored width. For
            // example, widening while the room stays at or above 330 changes nothing.
            if (qMin(PictureRoom(panel), kPictureWidth) != panel->property(kPictureProperty).toInt())
                ShowMode(panel, anchor);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* panel;
};
} // namespace

// A null panel is ignored.
void HTMLStaticText4AnchorClick(QLabel* panel, const QString& anchor)
{
    if (!panel)
        return;
    ShowMode(panel, anchor);
}

void PrepareOperationModesPanel(QLabel* panel)
{
    panel->setTextFormat(Qt::RichText);
    panel->setWordWrap(true);
    panel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    panel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    panel->setOpenExternalLinks(false);
    QObject::connect(panel, &QLabel::linkActivated, panel,
                     [panel](const QString& link) { HTMLStaticText4AnchorClick(panel, link); });
    // This first fitter watches the label itself.
    new TPictureFitter(panel, panel);
}

void FitOperationModesPicture(QLabel* panel, QWidget* shown)
{
    // This extra fitter watches a second widget, such as the viewport of the scroll area the panel
    // is placed in.
    new TPictureFitter(panel, shown);
}
