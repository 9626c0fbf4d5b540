// A window's placement read back from the settings file: a saved rectangle that is usable is
// applied; one at the ends of the integer range, or of an absurd size, is ignored like any other
// unusable one, without a single sum or difference of the values overflowing (the sanitizer
// build halts on one).
#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <climits>

#include "AppFixture.h"
#include "app/WindowPlacement.h"
#include "app/common/IniFile.h"

namespace {
class WindowPlacement : public AppFixture {};

const QString kSection = QStringLiteral("frmMainYelstro");

// Qt's own geometry record (major version 3) holding the given rectangles, so that the record
// itself can carry values at the ends of the range.
QByteArray GeometryRecord(const QRect& frame, const QRect& normal, const QRect& geometry)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    const QScreen* screen = QGuiApplication::primaryScreen();
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << qint32(0) << quint8(0) << quint8(0)
        << qint32(screen->geometry().width()) << geometry;
    return record;
}
} // namespace

TEST_F(WindowPlacement, KeysAtTheEndsOfTheIntegerRangeOrOfAbsurdSizeAreIgnored)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.width(), 800);
    ASSERT_GE(screen.height(), 600);
    const int x = screen.left() + 50, y = screen.top() + 40;
    struct Row {
        const char* name;
        qint64 left, top, right, bottom;
        bool applied;
    };
    const Row rows[] = {
        {"usable", x, y, x + 700, y + 500, true},
        {"left and right at both ends", INT_MIN, y, INT_MAX, y + 500, false},
        {"top and bottom at both ends", x, INT_MIN, x + 700, INT_MAX, false},
        {"left at its lowest", INT_MIN, y, x + 700, y + 500, false},
        {"top at its lowest", x, INT_MIN, x + 700, y + 500, false},
        {"right at its highest", x, y, INT_MAX, y + 500, false},
        {"bottom at its highest", x, y, x + 700, INT_MAX, false},
        {"left at its highest", INT_MAX, y, x + 700, y + 500, false},
        {"top at its highest", x, INT_MAX, x + 700, y + 500, false},
        {"right at its lowest", x, y, INT_MIN, y + 500, false},
        {"bottom at its lowest", x, y, x + 700, INT_MIN, false},
        {"every edge at the top of the range", INT_MAX, INT_MAX, INT_MAX, INT_MAX, false},
        {"a usable size at the top of the range", INT_MAX - 700, INT_MAX - 500, INT_MAX, INT_MAX, false},
        {"a usable size at the bottom of the range", INT_MIN, INT_MIN, INT_MIN + 700, INT_MIN + 500, false},
        {"two thousand million wide", -1000000000, y, 1000000000, y + 500, false},
        {"two thousand million high", x, -1000000000, x + 700, 1000000000, false},
        {"over the largest side", x, y, x + 20001, y + 500, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IniFile settings;
        settings.WriteBool(kSection, QStringLiteral("Saved"), true);
        settings.WriteBool(kSection, QStringLiteral("Maximized"), false);
        settings.WriteString(kSection, QStringLiteral("Geometry"), QStringLiteral("not a geometry"));
        settings.WriteString(kSection, QStringLiteral("Left"), QString::number(row.left));
        settings.WriteString(kSection, QStringLiteral("Top"), QString::number(row.top));
        settings.WriteString(kSection, QStringLiteral("Right"), QString::number(row.right));
        settings.WriteString(kSection, QStringLiteral("Bottom"), QString::number(row.bottom));
        QWidget window;
        window.setGeometry(screen.left() + 10, screen.top() + 10, 400, 300);
        const QRect before = window.geometry();
        EXPECT_EQ(RestorePlacement(window, settings, kSection), row.applied);
        if (row.applied)
            EXPECT_EQ(window.geometry(), QRect(int(row.left), int(row.top), 700, 500));
        else
            EXPECT_EQ(window.geometry(), before) << "an unusable placement leaves the window where it was";
    }
}

// Qt's geometry record is taken first: whatever it makes of values at the ends of the range, the
// window ends on a screen at a sensible size, or where it was.
TEST_F(WindowPlacement, AGeometryRecordAtTheEndsOfTheIntegerRangeLeavesTheWindowUsable)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect usable(screen.left() + 60, screen.top() + 80, 640, 480);
    struct Row {
        const char* name;
        QRect rect;
        bool applied;   // else: whatever Qt made of it, usable or left as it was
    };
    const Row rows[] = {
        {"usable", usable, true},
        {"from the lowest to the highest", QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX)), false},
        {"at the top of the range", QRect(QPoint(INT_MAX - 700, INT_MAX - 500), QPoint(INT_MAX, INT_MAX)), false},
        {"at the bottom of the range", QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN + 700, INT_MIN + 500)), false},
        {"crossed ends", QRect(QPoint(INT_MAX, INT_MAX), QPoint(INT_MIN, INT_MIN)), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IniFile settings;
        settings.WriteBool(kSection, QStringLiteral("Saved"), true);
        settings.WriteString(kSection, QStringLiteral("Geometry"),
                             QString::fromLatin1(GeometryRecord(row.rect, row.rect, row.rect).toBase64()));
        QWidget window;
        window.setGeometry(screen.left() + 10, screen.top() + 10, 400, 300);
        const QRect before = window.geometry();
        const bool applied = RestorePlacement(window, settings, kSection);
        if (row.applied) {
            EXPECT_TRUE(applied);
            EXPECT_EQ(window.geometry(), usable);
            continue;
        }
        const QRect now = window.geometry();
        if (!applied) {
            EXPECT_EQ(now, before);
            continue;
        }
        // Taken only as Qt moved it onto the screen at a sensible size.
        EXPECT_TRUE(screen.intersects(now)) << now.x() << "," << now.y();
        EXPECT_GE(now.width(), 200);
        EXPECT_LE(now.width(), 20000);
        EXPECT_GE(now.height(), 200);
        EXPECT_LE(now.height(), 20000);
    }
}
