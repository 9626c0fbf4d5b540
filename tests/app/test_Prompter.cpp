// The program's boxes leave room for their captions: a short text never cuts a long caption;
// boxes and tool tips show outside texts as text.
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <functional>

#include "AppFixture.h"
#include "ShownText.h"
#include "app/common/PlainToolTip.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"

namespace {
class BoxCaption : public AppFixture {};

// The title bar's line: the box's title, then the program's name.
int CaptionWidth(const QWidget& box)
{
    QFont font = box.font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(box.windowTitle() + QStringLiteral(" \u2014 ") +
                                                QGuiApplication::applicationDisplayName());
}
} // namespace

TEST_F(BoxCaption, EveryKindOfBoxIsWideEnoughForItsCaption)
{
    const QString longCaption = QStringLiteral("set baudrate & command interface: the controller's new settings");
    QMessageBox shortText(QMessageBox::Warning, longCaption, QStringLiteral("Done."), QMessageBox::Ok);
    QInputDialog input;
    input.setWindowTitle(longCaption);
    input.setLabelText(QStringLiteral("Input number (1-127):"));
    QDialog html;
    html.setWindowTitle(longCaption);
    // A short title beside a shorter prompt: the program's name after it is what gets cut.
    QInputDialog setpoint;
    setpoint.setWindowTitle(QStringLiteral("Start T-regulation"));
    setpoint.setLabelText(QStringLiteral("Input setpoint [K]"));
    ASSERT_FALSE(QGuiApplication::applicationDisplayName().isEmpty());
    for (QDialog* box : std::initializer_list<QDialog*>{&shortText, &input, &html, &setpoint}) {
        SCOPED_TRACE(box->metaObject()->className());
        const int asked = FitCaption(*box);
        EXPECT_GT(asked, CaptionWidth(*box) + 100) << "room for the title bar's icon and buttons";
        box->show();
        QCoreApplication::processEvents();
        EXPECT_GE(box->width(), asked);
        box->hide();
    }
    // A line of a readable length is not broken, not even at its hyphens.
    QMessageBox result(QMessageBox::Information, QStringLiteral("Result"),
                       QStringLiteral("Congratulations. \nNow you can use the following Adjustment connection: "
                                      "RS232-BIN-115200"),
                       QMessageBox::Ok);
    FitCaption(result);
    result.show();
    QCoreApplication::processEvents();
    auto* label = result.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() * 2) << label->width();
    result.hide();

    // A box whose text is wider than its caption keeps its own width.
    QMessageBox wide(QMessageBox::Information, QStringLiteral("Result"), QString(300, QLatin1Char('x')), QMessageBox::Ok);
    wide.show();
    QCoreApplication::processEvents();
    const int before = wide.width();
    wide.hide();
    FitCaption(wide);
    wide.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(wide.width(), before);
}

namespace {
class OutsideText : public AppFixture {};
} // namespace

TEST_F(OutsideText, BoxesAndToolTipsShowMarkupAsTheCharactersItIs)
{
    // What a controller, a file or a server said reaches boxes and tips inside the program's
    // own words, or alone.
    const QString outside = QStringLiteral("<h1>BIG</h1><img src=/x>");
    QWidget field;
    struct Case {
        const char* name;
        std::function<QString()> shown;
        QString expected;
    } cases[] = {
        {"message box, the text alone",
         [&] { return ShownText(*NewMessageBox(nullptr, QStringLiteral("Error"), outside, QMessageBox::Warning, QMessageBox::Ok)); },
         outside},
        {"message box, inside a sentence",
         [&] {
             return ShownText(*NewMessageBox(nullptr, QStringLiteral("Error"), QStringLiteral("Reply: ") + outside,
                                             QMessageBox::Warning, QMessageBox::Ok));
         },
         QStringLiteral("Reply: ") + outside},
        {"tool tip", [&] { return ShownToolTip(PlainToolTip(outside)); }, outside},
        {"tool tip of an old value",
         [&] {
             MarkStale(&field, outside);
             return ShownToolTip(field.toolTip());
         },
         QStringLiteral("Old value: ") + outside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown(), c.expected) << c.name;
    // A tip without markup is left as it was written.
    EXPECT_EQ(PlainToolTip(QStringLiteral("no reply (0x80000)")), QStringLiteral("no reply (0x80000)"));
}
