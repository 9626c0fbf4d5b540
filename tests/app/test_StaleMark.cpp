// An old value stays readable but cannot pass for a fresh one, and a fresh value takes the mark away.
#include <QLabel>
#include <QLineEdit>

#include "AppFixture.h"
#include "app/common/StaleMark.h"

namespace {
class StaleMark : public AppFixture {};
} // namespace

TEST_F(StaleMark, GreysTheTextSaysWhyAndGivesTheWidgetBackWhenCleared)
{
    QLabel label(QStringLiteral("24.50"));
    QLineEdit field(QStringLiteral("1.00"));
    for (QWidget* w : std::initializer_list<QWidget*>{&label, &field}) {
        w->setToolTip(QStringLiteral("own tip"));
        const QColor before = w->palette().color(QPalette::Active, QPalette::Text);
        const QColor beforeWindowText = w->palette().color(QPalette::Active, QPalette::WindowText);

        MarkStale(w, QStringLiteral("the port is gone"));
        MarkStale(w, QStringLiteral("no reply"));   // a second failure: still one mark, the newer cause
        EXPECT_TRUE(IsStale(w));
        EXPECT_EQ(w->toolTip(), QStringLiteral("Old value: no reply"));
        EXPECT_NE(w->palette().color(QPalette::Active, QPalette::Text), before);

        ClearStale(w);
        EXPECT_FALSE(IsStale(w));
        EXPECT_EQ(w->toolTip(), QStringLiteral("own tip"));
        EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::Text), before);
        EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::WindowText), beforeWindowText);
    }
    QLabel fresh;
    ClearStale(&fresh);   // nothing to undo
    EXPECT_FALSE(IsStale(&fresh));
}

// A display-only field is disabled but keeps its text as dark as an enabled one's; an old value
// in it must still look old. A page that converts the value in place asks for the cause again.
TEST_F(StaleMark, GreysADisplayOnlyFieldAndKeepsItsCause)
{
    QLineEdit field(QStringLiteral("01"));
    field.setEnabled(false);
    QPalette readable = field.palette();
    const QColor dark = readable.color(QPalette::Active, QPalette::Text);
    readable.setColor(QPalette::Disabled, QPalette::Text, dark);
    field.setPalette(readable);
    EXPECT_EQ(StaleCause(&field), QString());

    MarkStale(&field, QStringLiteral("no reply"));
    EXPECT_NE(field.palette().color(QPalette::Disabled, QPalette::Text), dark);
    EXPECT_EQ(field.palette().color(QPalette::Disabled, QPalette::Text), StaleColour());
    EXPECT_EQ(StaleCause(&field), QStringLiteral("no reply"));

    ClearStale(&field);
    EXPECT_EQ(field.palette().color(QPalette::Disabled, QPalette::Text), dark);
    EXPECT_EQ(StaleCause(&field), QString());
}
