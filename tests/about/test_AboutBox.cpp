// The About box against a scripted update server on 127.0.0.1: the offer, and the installer
// download through the real main window's message hook, with its refusals.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "TestKeys.h"
#include "app/AuxiliaryWindows.h"
#include "app/common/AtomicFile.h"
#include "app/common/Ed25519InstallerCheck.h"
#include "app/common/IniFile.h"
#include "app/common/WindowLinks.h"
#include "app/uMainYelstro.h"
#include "tests/app/AppFixture.h"
#include "tests/app/ShownText.h"
#include "tests/sim/SimHttpServer.h"
#include "windows/about/About.h"
#include "windows/about/TUpdateCheck.h"
#include "windows/progress/uProgress.h"

namespace {

// The path the update check requests under the base address; each test scripts its replies on this
// path and counts the requests made to it.
const QString kList = QStringLiteral("/downloads/kr7xxx/software.txt");

// Polls done every 5 ms while QTest::qWait runs the event loop, so network replies and queued
// hand-overs are processed meanwhile. Returns false once more than ms milliseconds (10 s by
// default) have passed without done becoming true.
bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Main-window link for a box without the real program: there is no device, settings come from the
// given ini path, and the caption is written to a bare widget. Unit labels and decimal separators
// pass through unchanged.
class FakeMain : public TMainLink {
public:
    explicit FakeMain(const QString& settingsPath) : settings_(settingsPath) {}
    TKR7700Adv* Device() override { return nullptr; }
    IniFile& Settings() override { return settings_; }
    QWidget* MainWindow() override { return &window_; }
    void UpdateUnitLabels() override {}
    QString NormalizeDecimalSeparator(const QString& text) const override { return text; }
    QWidget window_;

private:
    IniFile settings_;
};

class AboutBoxTest : public AppFixture {
public:
    // Each test gets a listening scripted server and an existing program data folder, so
    // WriteSettings can put the ini file there.
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.Listen());
        QDir().mkpath(ProgramData());
    }
    QString SettingsPath() const { return ProgramData() + QStringLiteral("KR7700 Yelstro.ini"); }
    // Writes a [ProgramParams] section with UpdateBaseUrl plus any extra lines, atomically and
    // readable by the owner only. A box built after this call reads the section through FakeMain's
    // IniFile.
    void WriteSettings(const QString& base, const QString& extra = QString())
    {
        ASSERT_TRUE(WriteFileAtomically(SettingsPath(),
                                        ("[ProgramParams]\nUpdateBaseUrl=" + base + "\n" + extra).toUtf8(), kOwnerOnly));
    }
    // The program's own version record with only FileVersion replaced, so a case can set any local
    // version against the list's heading.
    static TVersionInfo Version(const QString& fileVersion)
    {
        TVersionInfo info = TVersionInfo::Own();
        info.FileVersion = fileVersion;
        return info;
    }

    SimHttpServer server;
};

TEST_F(AboutBoxTest, OffersOnlyANewerReleaseWithAPlainInstallerName)
{
    struct Case {
        const char* name;
        const char* local;
        QByteArray list;
        bool offered;
    } cases[] = {
        {"newer", "1.0.3.15", "[1.0.3.16]\r\nFILENAME=Setup.exe\r\n", true},
        {"same", "1.0.3.16", "[1.0.3.16]\r\nFILENAME=Setup.exe\r\n", false},
        {"older", "1.0.3.17", "[1.0.3.16]\r\nFILENAME=Setup.exe\r\n", false},
        {"part by part", "1.1.0", "[1.0.10]\r\nFILENAME=Setup.exe\r\n", false},
        {"more parts", "0.9.99.99", "[1.0.0.0]\r\nFILENAME=Setup.exe\r\n", true},
        {"no usable name", "1.0", "[2.0]\r\nFILENAME=../Setup.exe\r\n", false},
        {"no version", "1.0", "latest\r\nFILENAME=Setup.exe\r\n", false},
    };
    WriteSettings(server.BaseUrl() + QStringLiteral("/"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReply(kList, SimHttpServer::Ok(c.list));
        FakeMain main(SettingsPath());
        TAboutBox about(main, Version(QString::fromLatin1(c.local)));
        // The caption becomes the program name, a blank and the local version.
        EXPECT_EQ(main.window_.windowTitle(), QStringLiteral("KR7700 Yelstro ") + QString::fromLatin1(c.local));
        // The spy is attached after construction. The test relies on Finished arriving only when
        // the event loop runs inside WaitFor.
        QSignalSpy done(about.UpdateCheck(), &TUpdateCheck::Finished);
        ASSERT_TRUE(WaitFor([&] { return done.count() == 1; }));
        const QString text = about.label->text();
        EXPECT_EQ(text.contains(QStringLiteral("href=\"UPDATE\"")), c.offered) << text;
        if (c.offered)
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.list.left(c.list.indexOf('\r')))));
        else
            EXPECT_TRUE(text.endsWith(QStringLiteral("<br>")));
    }
}

TEST_F(AboutBoxTest, TheSecondFolderIsAskedWhenTheFirstFails)
{
    // The base here has no trailing slash and still reaches kList.
    WriteSettings(server.BaseUrl());
    // AddReply queues replies in order: the first request gets 500 and the second gets the "[9.0]"
    // list. The box should then report that the alternate folder was the one that answered.
    server.AddReply(kList, SimHttpServer::Status(500, "Internal Server Error"));
    server.AddReply(kList, SimHttpServer::Ok("[9.0]\nFILENAME=Setup.exe\n"));
    FakeMain main(SettingsPath());
    TAboutBox about(main, Version(QStringLiteral("1.0.0.0")));
    QSignalSpy done(about.UpdateCheck(), &TUpdateCheck::Finished);
    ASSERT_TRUE(WaitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(server.RequestCount(kList), 2);
    EXPECT_TRUE(about.UseAltUpdateFolder());
    EXPECT_TRUE(about.label->text().contains(QStringLiteral("[9.0]")));
}

TEST_F(AboutBoxTest, NoServerOrNoUsableAddressLeavesTheBoxWithoutAnOffer)
{
    struct Case {
        const char* name;
        QString base;
        int requests;
    } cases[] = {
        {"not set", QString(), 0},
        {"not http", QStringLiteral("ftp://127.0.0.1"), 0},
        {"with a path", server.BaseUrl() + QStringLiteral("/x"), 0},
        {"server never answers", server.BaseUrl(), 2},
    };
    // Every request to the list is accepted and never answered, so only the check's own time-out
    // ends it.
    SimHttpServer::Reply silent;
    silent.NeverAnswer = true;
    server.SetReply(kList, silent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.base);
        const int before = server.RequestCount(kList);
        FakeMain main(SettingsPath());
        TAboutBox about(main, Version(QStringLiteral("1.0.0.0")));
        // The check started during construction still uses its earlier time-out. The cases that
        // expect requests therefore restart it below so that the 200 ms limit applies.
        about.UpdateCheck()->SetTimeout(200);
        // The box is usable at once; the answer is not waited for.
        EXPECT_FALSE(about.label->text().isEmpty());
        if (c.requests > 0) {
            // Restart with the short time-out for the test.
            about.UpdateCheck()->Start(c.base);
        }
        QSignalSpy done(about.UpdateCheck(), &TUpdateCheck::Finished);
        ASSERT_TRUE(WaitFor([&] { return done.count() >= 1; }));
        // At least as many requests as the case expects: the check started during construction may
        // have sent requests of its own.
        EXPECT_EQ(server.RequestCount(kList) - before >= c.requests, true);
        if (c.requests == 0)
            EXPECT_EQ(server.RequestCount(kList), before);
        EXPECT_FALSE(about.label->text().contains(QStringLiteral("UPDATE")));
    }
}

TEST_F(AboutBoxTest, WithoutAVersionRecordTheBoxSaysSoAndTheCaptionStays)
{
    // An empty FileVersion gives exactly one prompt, with the caption checked below. The caption
    // set beforehand stays as it was, and no request reaches the server.
    WriteSettings(server.BaseUrl());
    FakeMain main(SettingsPath());
    main.window_.setWindowTitle(QStringLiteral("KR7700 Yelstro"));
    TAboutBox about(main, Version(QString()));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(main.window_.windowTitle(), QStringLiteral("KR7700 Yelstro"));
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(AboutBoxTest, ContactLinksGoToTheDesktopAndOtherAnchorsDoNothing)
{
    // Contact links come from the settings. The https and mailto entries are shown, and the
    // javascript entry is left out of the label altogether.
    WriteSettings(QString(), QStringLiteral("ContactLink1=https://example.com/kr7700\nContactMail=support@example.com\n"
                                            "ContactLink2=javascript:alert(1)\n"));
    FakeMain main(SettingsPath());
    TAboutBox about(main, Version(QStringLiteral("1.0.0.0")));
    const QString text = about.label->text();
    EXPECT_TRUE(text.contains(QStringLiteral("https://example.com/kr7700")));
    EXPECT_TRUE(text.contains(QStringLiteral("mailto:support@example.com")));
    EXPECT_FALSE(text.contains(QStringLiteral("javascript")));
    // Only the two contact links reach the opener. The lowercase "update" anchor and the file URL
    // open nothing, start no download (Tag stays 0) and open no file.
    about.labelAnchorClick(QStringLiteral("https://example.com/kr7700"));
    about.labelAnchorClick(QStringLiteral("mailto:support@example.com"));
    about.labelAnchorClick(QStringLiteral("update"));
    about.labelAnchorClick(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(opener.openedUrls,
              (QStringList{QStringLiteral("https://example.com/kr7700"), QStringLiteral("mailto:support@example.com")}));
    EXPECT_EQ(about.Tag(), 0);
    EXPECT_TRUE(opener.opened.isEmpty());
}

// The download through the real main window and its message hook.
class DownloadTest : public AboutBoxTest {
public:
    // Installs an Ed25519 installer check built on the test publisher's public key. The installer
    // is "installer " plus 300000 bytes, 300010 in all.
    void SetUp() override
    {
        AboutBoxTest::SetUp();
        check = std::make_unique<Ed25519InstallerCheck>(publisher.PublicPem());
        InstallerCheck::Install(check.get());
        installer = QByteArray("installer ") + QByteArray(300000, 'i');
    }
    void TearDown() override
    {
        // The window goes before the check is uninstalled, so nothing in the window still uses the
        // check once it is removed.
        window.reset();
        InstallerCheck::Install(nullptr);
        AboutBoxTest::TearDown();
    }
    // Serves a list offering "KR7700 Setup.exe", the installer and its signature.
    void Serve(const QString& name = QStringLiteral("KR7700 Setup.exe"))
    {
        // The list offers version 99.0, which is newer than any local version the fixture uses.
        // The path percent-encodes the name, so "KR7700 Setup.exe" becomes "KR7700%20Setup.exe".
        // The signature is served at the same path plus ".sig".
        server.SetReply(kList, SimHttpServer::Ok("[99.0]\r\nFILENAME=" + name.toUtf8() + "\r\n"));
        path = QStringLiteral("/downloads/kr7xxx/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
        server.SetReply(path, SimHttpServer::Ok(installer));
        server.SetReply(path + QStringLiteral(".sig"), SimHttpServer::Ok(publisher.Sign(installer)));
        target = ProgramData() + QStringLiteral("update/") + name;
    }
    // Serve must come first: Open waits until the real main window's About box shows the offer
    // ("UPDATE" in its label). Startup prompts are forgotten, so later counts cover the download
    // only.
    void Open(const TDownloadLimits& limits = TDownloadLimits())
    {
        WriteSettings(server.BaseUrl());
        window = std::make_unique<TfrmMainYelstro>();
        CreateAuxiliaryWindows(*window);
        prompts.Forget();
        about = window->findChild<TAboutBox*>();
        progress = window->findChild<TfrmProgressBox*>();
        ASSERT_TRUE(about && progress);
        about->SetDownloadLimits(limits);
        ASSERT_TRUE(WaitFor([&] { return about->label->text().contains(QStringLiteral("UPDATE")); }));
    }
    // Clicks the offer and waits for the download's end.
    QList<QVariant> Download()
    {
        QSignalSpy ended(about, &TAboutBox::DownloadEnded);
        about->labelAnchorClick(QStringLiteral("UPDATE"));
        EXPECT_TRUE(WaitFor([&] { return ended.count() == 1; }));
        // The hook's message comes through the same event loop: a call queued now runs after
        // every message posted before it, so once it ran they have all been handled.
        bool drained = false;
        QMetaObject::invokeMethod(window.get(), [&drained] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(WaitFor([&] { return drained; }));
        return ended.value(0);
    }
    QStringList FilesInUpdateFolder() const
    {
        return QDir(ProgramData() + QStringLiteral("update")).entryList(QDir::Files);
    }

    TestSigningKey publisher;
    std::unique_ptr<Ed25519InstallerCheck> check;
    std::unique_ptr<TfrmMainYelstro> window;
    TAboutBox* about = nullptr;
    TfrmProgressBox* progress = nullptr;
    QByteArray installer;
    QString path;
    QString target;
};

TEST_F(DownloadTest, AGoodInstallerIsPutInPlaceCheckedAndOpened)
{
    Serve();
    Open();
    const QList<QVariant> end = Download();
    // On failure the test output shows the message that came with DownloadEnded.
    EXPECT_TRUE(end.value(0).toBool()) << end.value(2).toString();
    // The name with its blank went out encoded and came back as it was.
    EXPECT_EQ(server.RequestCount(path), 1);
    EXPECT_TRUE(path.contains(QStringLiteral("KR7700%20Setup.exe")));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer);
    EXPECT_EQ(opener.opened, QStringList{target});
    // Only the installer and its signature remain; no ".part" file is left behind.
    EXPECT_EQ(FilesInUpdateFolder(), (QStringList{QStringLiteral("KR7700 Setup.exe"), QStringLiteral("KR7700 Setup.exe.sig")}));
    // The update folder is expected to be unreadable by other users.
    EXPECT_EQ(QFile::permissions(ProgramData() + QStringLiteral("update")) & QFileDevice::ReadOther, 0);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(about->Tag(), 0);
    EXPECT_EQ(prompts.Count(), 0);
}

TEST_F(DownloadTest, AnInstallerThatFailsAnyCheckIsRemovedAndNeverOpened)
{
    // The key that signs in the "another key" case, and a second server that must never be
    // contacted (checked at the end).
    TestSigningKey stranger;
    SimHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.Listen());
    struct Case {
        const char* name;
        std::function<void(DownloadTest&)> arrange;
        TDownloadLimits limits;
        const char* reason;
    };
    // Each case sets one limit. MaxBytes 1000 is far below the 300010-byte installer, and an idle
    // limit of 300 ms is far shorter than a 5000 ms wait before the headers arrive.
    TDownloadLimits small;
    small.MaxBytes = 1000;
    TDownloadLimits impatient;
    impatient.IdleTimeoutMs = 300;
    const std::vector<Case> cases = {
        {"404", [](DownloadTest& t) { t.server.SetReply(t.path, SimHttpServer::Status(404, "Not Found")); }, {},
         "404 Not Found"},
        {"body shorter than announced",
         [](DownloadTest& t) {
             // Sends the first 1000 bytes while announcing the full length, so the body ends
             // early.
             SimHttpServer::Reply r = SimHttpServer::Ok(t.installer.left(1000));
             r.ClaimedLength = t.installer.size();
             t.server.SetReply(t.path, r);
         },
         {}, "incomplete"},
        {"silent server",
         [](DownloadTest& t) {
             SimHttpServer::Reply r = SimHttpServer::Ok(t.installer);
             r.DelayBeforeHeadersMs = 5000;
             t.server.SetReply(t.path, r);
         },
         impatient, "no data came"},
        {"announced too large", [](DownloadTest&) {}, small, "too large"},
        {"grows too large without a length",
         [](DownloadTest& t) {
             SimHttpServer::Reply r = SimHttpServer::Ok(t.installer);
             // Without a length the limit can only be caught while the body arrives.
             r.NoLength = true;
             t.server.SetReply(t.path, r);
         },
         small, "too large"},
        {"redirect to another host",
         [&elsewhere](DownloadTest& t) {
             SimHttpServer::Reply r = SimHttpServer::Status(302, "Found");
             r.Location = QStringLiteral("http://localhost:%1/setup.exe").arg(elsewhere.Port()).toLatin1();
             t.server.SetReply(t.path, r);
         },
         {}, "the server redirected to another host; not followed"},
        {"signature redirected to another host",
         [&elsewhere](DownloadTest& t) {
             SimHttpServer::Reply r = SimHttpServer::Status(302, "Found");
             r.Location = QStringLiteral("http://localhost:%1/setup.exe.sig").arg(elsewhere.Port()).toLatin1();
             t.server.SetReply(t.path + ".sig", r);
         },
         {}, "signature could not be fetched (the server redirected to another host; not followed)"},
        {"redirected round in circles on the same server",
         [](DownloadTest& t) {
             SimHttpServer::Reply r = SimHttpServer::Status(302, "Found");
             // The path redirects to itself, so following it never ends; the expected message says
             // more than 5 redirects were refused.
             r.Location = (t.server.BaseUrl() + t.path).toLatin1();
             t.server.SetReply(t.path, r);
         },
         {}, "the server redirected more than 5 times; not followed"},
        {"no signature", [](DownloadTest& t) { t.server.SetReply(t.path + ".sig", SimHttpServer::Status(404, "Not Found")); },
         {}, "signature is missing"},
        {"signature of another key",
         [&stranger](DownloadTest& t) { t.server.SetReply(t.path + ".sig", SimHttpServer::Ok(stranger.Sign(t.installer))); },
         {}, "not the publisher's"},
        {"signature of another file",
         [](DownloadTest& t) { t.server.SetReply(t.path + ".sig", SimHttpServer::Ok(t.publisher.Sign("other"))); }, {},
         "not the publisher's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve();
        c.arrange(*this);
        Open(c.limits);
        const QList<QVariant> end = Download();
        // Every failure must show a prompt containing the same message, leave the update folder
        // empty and open nothing.
        EXPECT_FALSE(end.value(0).toBool());
        EXPECT_TRUE(end.value(2).toString().contains(QLatin1String(c.reason))) << end.value(2).toString();
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_TRUE(prompts.Questions()[0].text.contains(end.value(2).toString()));
        EXPECT_TRUE(FilesInUpdateFolder().isEmpty()) << FilesInUpdateFolder().join(u',').toStdString();
        EXPECT_TRUE(opener.opened.isEmpty());
        EXPECT_EQ(about->Tag(), 0);
        EXPECT_FALSE(progress->isVisible());
        // A fresh main window for each case, so no state carries over into the next one.
        window.reset();
        prompts.Forget();
    }
    EXPECT_TRUE(elsewhere.Requests().isEmpty());
}

TEST_F(DownloadTest, WhileTheInstallerComesTheBoxStaysAndASecondClickStartsNothing)
{
    Serve();
    SimHttpServer::Reply slow = SimHttpServer::Ok(installer);
    // Chunks of 20000 bytes every 20 ms: 300010 bytes make 16 chunks, about a third of a second,
    // which is long enough for a second click and a close attempt.
    slow.ChunkBytes = 20000;
    slow.ChunkDelayMs = 20;
    server.SetReply(path, slow);
    Open();
    QSignalSpy ended(about, &TAboutBox::DownloadEnded);
    about->labelAnchorClick(QStringLiteral("UPDATE"));
    // A progress value above 0 shows that the download is under way before the second click.
    ASSERT_TRUE(WaitFor([&] { return progress->ProgressBar1->value() > 0; }));
    about->labelAnchorClick(QStringLiteral("UPDATE"));
    EXPECT_TRUE(progress->isVisible());
    progress->close();   // refused while the download runs
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->lbCaption->text().contains(QStringLiteral("To file:")));
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    EXPECT_TRUE(ended[0][0].toBool());
    // The second click started no second request.
    EXPECT_EQ(server.RequestCount(path), 1);
    // The bar's maximum matches the installer's size.
    EXPECT_EQ(progress->ProgressBar1->maximum(), installer.size());
}

TEST_F(DownloadTest, CancelAndExitLeaveNoPartialFile)
{
    Serve();
    SimHttpServer::Reply slow = SimHttpServer::Ok(installer);
    // Chunks of 1000 bytes every 50 ms: 301 chunks, about 15 s, so the cancel surely lands while
    // the ".part" file exists.
    slow.ChunkBytes = 1000;
    slow.ChunkDelayMs = 50;
    server.SetReply(path, slow);
    Open();
    QSignalSpy ended(about, &TAboutBox::DownloadEnded);
    about->labelAnchorClick(QStringLiteral("UPDATE"));
    ASSERT_TRUE(WaitFor([&] { return FilesInUpdateFolder().contains(QStringLiteral("KR7700 Setup.exe.part")); }));
    QTest::mouseClick(progress->btCancel, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    // Index 1 marks the end as cancelled; no prompt follows, and the partial file is gone.
    EXPECT_TRUE(ended[0][1].toBool());   // cancelled, and nobody is told off for it
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_TRUE(FilesInUpdateFolder().isEmpty());

    // The program ends during a download: the thread is joined and the partial file goes.
    about->labelAnchorClick(QStringLiteral("UPDATE"));
    ASSERT_TRUE(WaitFor([&] { return FilesInUpdateFolder().contains(QStringLiteral("KR7700 Setup.exe.part")); }));
    // Destroying the window in mid-download should join the thread and remove the ".part" file;
    // nothing is opened.
    window.reset();
    EXPECT_TRUE(FilesInUpdateFolder().isEmpty());
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(DownloadTest, CancelWorksWhileTheModalAboutBoxIsOpen)
{
    Serve();
    SimHttpServer::Reply slow = SimHttpServer::Ok(installer);
    slow.ChunkBytes = 1000;
    slow.ChunkDelayMs = 50;
    server.SetReply(path, slow);
    Open();
    // The main window and an application-modal About box are both shown, the way the menu presents
    // them.
    window->show();
    // As the menu shows it: modal for the whole program.
    about->setWindowModality(Qt::ApplicationModal);
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    QSignalSpy ended(about, &TAboutBox::DownloadEnded);
    about->labelAnchorClick(QStringLiteral("UPDATE"));
    ASSERT_TRUE(WaitFor([&] { return FilesInUpdateFolder().contains(QStringLiteral("KR7700 Setup.exe.part")); }));
    ASSERT_TRUE(progress->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
    // The click goes the way a person's does, through the window system (not straight to the
    // button), which drops input to windows that a modal box blocks.
    const QPoint cancel = progress->btCancel->mapTo(progress, progress->btCancel->rect().center());
    // Sent to the progress box's native window at the button's centre, so input that the modal box
    // blocks would be lost here.
    QTest::mouseClick(progress->windowHandle(), Qt::LeftButton, {}, cancel);
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }, 3000)) << "the click did not reach Cancel";
    EXPECT_TRUE(ended[0][1].toBool());
    EXPECT_TRUE(FilesInUpdateFolder().isEmpty());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(about->isVisible());

    // The progress box is the main window's again, and stays usable with the About box closed.
    about->hide();
    // Once the About box is hidden the progress box belongs to the main window again, and
    // destroying that window leaves no box behind.
    EXPECT_EQ(progress->parentWidget(), window.get());
    window.reset();   // no box left behind that points at a window gone
}

TEST_F(DownloadTest, AfterTheOfferWasFollowedEnterPressesOk)
{
    Serve();
    Open();
    window->show();
    about->show();
    about->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));
    QSignalSpy ended(about, &TAboutBox::DownloadEnded);
    // From the keyboard: Tab onto the link, Enter follows it.
    about->label->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(about->label, Qt::Key_Tab);
    QTest::keyClick(about->label, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    EXPECT_TRUE(ended[0][0].toBool()) << ended[0][2].toString().toStdString();
    EXPECT_EQ(server.RequestCount(path), 1);

    // The next Enter (to whatever has the box's focus) closes the box with Ok; no second download.
    QWidget* focus = about->focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return !about->isVisible(); }));
    EXPECT_EQ(about->result(), QDialog::Accepted);
    EXPECT_EQ(server.RequestCount(path), 1);
    EXPECT_EQ(about->Tag(), 0);
}

TEST_F(DownloadTest, TheServersOwnWordsAreShownAsText)
{
    Serve();
    // The reason phrase carries HTML, and the prompt must show it as literal text.
    server.SetReply(path, SimHttpServer::Status(404, "<h1>BIG</h1><img src=/x>"));
    Open();
    Download();
    ASSERT_EQ(prompts.Count(), 1);
    const ScriptedPrompter::Asked& asked = prompts.Questions()[0];
    // The recorded prompt is rebuilt as a real message box, so the text a user would see can be
    // read.
    const auto box = NewMessageBox(nullptr, asked.caption, asked.text, asked.icon, asked.buttons);
    EXPECT_TRUE(ShownText(*box).contains(QStringLiteral("the server answered 404 <h1>BIG</h1><img src=/x>")))
        << ShownText(*box).toStdString();
    // The offer names the server's version as it came.
    EXPECT_TRUE(ShownText(*about->label).contains(QStringLiteral("Available version: [99.0]")));
}

} // namespace
