// The firmware-update library as the program loads it: what it exports, a whole call, and two
// calls in a row that start from the same state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLibrary>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <functional>

#include "tests/wizard/WizardTestApp.h"
#include "wizard/ShowWizard.h"

namespace {

// Each instance owns its own QLibrary on the build-given KR_WIZARD_LIBRARY path. A test can
// therefore unload one copy and then load a fresh one. Load returns false if loading fails or if
// either export is missing.
struct LoadedWizard {
    QLibrary library{QStringLiteral(KR_WIZARD_LIBRARY)};
    ShowWizardFunction show = nullptr;
    void** window = nullptr;

    bool Load()
    {
        EnsureApplication();
        if (!library.load())
            return false;
        show = reinterpret_cast<ShowWizardFunction>(library.resolve("_ShowWizard"));
        // QLibrary::resolve returns a function-pointer type, so the data export is cast through
        // void* to reach the slot that holds the current window.
        window = static_cast<void**>(reinterpret_cast<void*>(library.resolve("_frmWizard")));
        return show && window;
    }
};

// Runs one call; `during` sees the live window and must close it.
void RunCall(LoadedWizard& w, const char16_t* port, bool setBaudStep, bool showWelcome,
             const std::function<void(QDialog&)>& during)
{
    bool ran = false;
    // The timer is queued before the call, so it can only fire inside the event loop the call
    // runs, while the window is open. If the call returns without running events, ran stays false
    // and the check below fails.
    QTimer::singleShot(0, [&] {
        auto* dialog = static_cast<QDialog*>(*w.window);
        ASSERT_NE(dialog, nullptr);
        ran = true;
        during(*dialog);
    });
    w.show(nullptr, u"http://127.0.0.1:1/downloads/kr7xxx/", port, setBaudStep, showWelcome, "help.chm");
    EXPECT_TRUE(ran);
    EXPECT_EQ(*w.window, nullptr);
}

} // namespace

TEST(WizardLibrary, ExportsOnlyTheEntryAndTheWindowPointer)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(KR_WIZARD_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList names;
    // nm prints address, type and name for each defined dynamic symbol. Lines with any other field
    // count are skipped, and the list is sorted so nm's order does not matter.
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3)
            names << QString::fromLatin1(fields[2]);
    }
    names.removeAll(QStringLiteral("KR7700FirmwareUpdate.so"));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("_ShowWizard"), QStringLiteral("_frmWizard")}));
}

TEST(WizardLibrary, TwoCallsInARowStartFromTheSameStateAndTheLibraryUnloads)
{
    // Each round loads a fresh copy and must unload it. Round 1 therefore has to show the advanced
    // box unticked again, and its first page follows only that round's welcome flag.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LoadedWizard w;
        ASSERT_TRUE(w.Load()) << qPrintable(w.library.errorString());
        EXPECT_EQ(*w.window, nullptr);
        RunCall(w, u"ttyNOPE", false, round == 0, [&](QDialog& dialog) {
            auto* advanced = dialog.findChild<QGroupBox*>(QStringLiteral("AdvGroupBox1"));
            ASSERT_NE(advanced, nullptr);
            EXPECT_FALSE(advanced->isChecked());
            advanced->setChecked(true);   // must not survive into the next call
            const QString first = dialog.findChild<QStackedWidget*>()->currentWidget()->objectName();
            EXPECT_EQ(first, round == 0 ? "JvWizardWelcomePage1" : "PageFiles");
            dialog.findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
        });
        EXPECT_TRUE(w.library.unload());
    }
}
