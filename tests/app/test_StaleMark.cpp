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
