// The file page's Internet mode against an HTTP server on 127.0.0.1: the update list in the
// grid, its failures said on the page, and the chosen release downloaded and checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "device/enum/EnumSerial.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimHttpServer.h"
#include "tests/wizard/WizardTestApp.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

// Written to the settings as FirmwareArchivePassword and also given to zip -P, so the archives
// built below open with the password the wizard reads.
const char kPassword[] = "Qz4!nm2W";

// Intel HEX of `size` bytes in 16-byte records and the end record.
QByteArray MakeHex(int size)
{
    // Each record holds a byte count, a big-endian 16-bit address, type 00, the data and a
    // checksum. Lines are upper-case hex ending in CRLF.
    QByteArray text;
    for (int at = 0; at < size; at += 16) {
        // Only the last record is short: for 1000 bytes, the record at 992 gets n = 8, giving 63
        // data records.
        const int n = std::min(16, size - at);
        QByteArray record;
        // There are no extended-address records, so addresses stay distinct only for sizes up to
        // 65536.
        record.append(char(n)).append(char(at >> 8)).append(char(at & 0xFF)).append(char(0));
        for (int i = 0; i < n; ++i)
            record.append(char((at + i) * 7 + 3));
        int sum = 0;
        for (char b : record)
            sum += static_cast<unsigned char>(b);
        // The two's complement makes all record bytes sum to 0 modulo 256. For the first record,
        // the bytes sum to 904 (16 + 888), 904 mod 256 is 136, and the checksum is 0x78.
        record.append(char(-sum & 0xFF));
        text += ":" + record.toHex().toUpper() + "\r\n";
    }
    // The end record follows, so MakeHex(1000) has 64 lines.
    return text + ":00000001FF\r\n";
}

// Replaces the whole settings file at SettingsFilePath() with this one key. mkpath creates the
// folder first, so the first run on a clean machine can write.
void WritePasswordSetting(const QByteArray& password)
{
    const QString path = QString::fromStdString(SettingsFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[ProgramParams]\r\nFirmwareArchivePassword=" + password + "\r\n");
}

class WizardInternet : public ::testing::Test {
protected:
    // The prompter is installed so message boxes land in prompter.Texts instead of opening. The
    // server must listen before any base URL is built from it.
    void SetUp() override
    {
        EnsureApplication();
        WizardPrompter::Install(&prompter);
        ASSERT_TRUE(server.Listen());
        WritePasswordSetting(kPassword);
    }
    // Uninstalls the prompter before the fixture's prompter member is destroyed.
    void TearDown() override { WizardPrompter::Install(nullptr); }

    template <typename T = QWidget>
    T* child(const char* name)
    {
        // Looks up by object name; EXPECT_NE records which name was missing without stopping the
        // test.
        auto* found = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Opens the window the way the wizard starts and waits for the list's answer.
    void StartWith(const QString& baseUrl, int timeoutMs = int(peer::kAnswers.count()))
    {
        w.SetNetworkTimeout(timeoutMs);
        w.SetOptions(false, false, {});
        w.SetBaseUrl(baseUrl);
        QSignalSpy done(&w, &TfrmWizard::FetchFinished);
        w.StartInInternetMode();
        w.show();
        if (w.Fetching())
            ASSERT_TRUE(done.wait(20000));
    }
    int Rows() { return child<QTableView>("DBGridEh1")->model()->rowCount(); }
    // The replies are registered under "/fw/...", so the wizard's folder must end in "/fw/".
    QString Folder() const { return server.BaseUrl() + QStringLiteral("/fw/"); }

    // Members are built in declaration order, so this comma expression creates the application
    // before the window member below is built. SetUp runs too late for that.
    bool application_ = (EnsureApplication(), true);   // before the window below
    ScriptedWizardPrompter prompter;
    SimHttpServer server;
    // Declared last, so it is destroyed first, before the server and the prompter it may still
    // reach.
    TfrmWizard w{nullptr};
};

} // namespace

TEST_F(WizardInternet, ListFillsTheGridAndEachRowShowsItsFile)
{
    server.SetReply("/fw/firmware.txt", SimHttpServer::Ok("[105]\r\nFILENAME=fw105.dx\r\nDESCRIPTION=Faster start.\r\n"
                                                          "[106]\r\nFILENAME=fw106.hex\r\nDESCRIPTION=New sensor\r\n table.\r\n"
                                                          "[107]\r\nDESCRIPTION=Not yet out.\r\n"));
    // Section 106's description continues on a line " table."; the free line joins the description
    // without its leading blank.
    StartWith(Folder());
    // Showing the list fetches only firmware.txt; no release is downloaded until Next.
    EXPECT_EQ(server.Requests(), QStringList{"GET /fw/firmware.txt"});
    EXPECT_TRUE(child<QRadioButton>("rb2File")->isChecked());
    auto* grid = child<QTableView>("DBGridEh1");
    ASSERT_EQ(Rows(), 2);   // 107 names no file
    // Column 0 holds the section number and column 1 the file name.
    EXPECT_EQ(grid->model()->index(0, 0).data().toInt(), 105);
    EXPECT_EQ(grid->model()->index(1, 1).data().toString(), "fw106.hex");
    // The first row is current after the load, so the file field and the description show release
    // 105.
    EXPECT_EQ(child<QLineEdit>("File2")->text(), "fw105.dx");
    EXPECT_EQ(child<QPlainTextEdit>("Memo1")->toPlainText(), "Faster start.");
    EXPECT_TRUE(child<QPushButton>("btNext")->isEnabled());
    grid->setCurrentIndex(grid->model()->index(1, 0));
    EXPECT_EQ(child<QLineEdit>("File2")->text(), "fw106.hex");
    // The continuation line was joined directly: "New sensor" plus "table." gives "New
    // sensortable.".
    EXPECT_EQ(child<QPlainTextEdit>("Memo1")->toPlainText(), "New sensortable.");
    // The count 1 matches section 107, which names no file.
    EXPECT_TRUE(child<QLabel>("lbDownload")->text().contains("1 release"));
    // A successful list opens no message box.
    EXPECT_TRUE(prompter.Texts.isEmpty());
}

// The server's names and descriptions are shown as the characters they are, never as markup:
// no heading, no picture fetched from a path the server chose.
TEST_F(WizardInternet, ServerTextsAreShownAsText)
{
    // Markup of several kinds: a styled heading, an image with a server-relative source, an
    // entity-like ampersand and bold tags.
    const QString description = "<h1 style=\"color:red\">BIG</h1><img src=/x> & <b>co</b>";
    server.SetReply("/fw/firmware.txt", SimHttpServer::Ok("[105]\nFILENAME=fw105.dx\nDESCRIPTION=" +
                                                          description.toUtf8() + "\n"));
    StartWith(Folder());
    ASSERT_EQ(Rows(), 1);
    auto* memo = child<QPlainTextEdit>("Memo1");
    EXPECT_EQ(memo->toPlainText(), description);
    // The stored HTML holds "&lt;h1", so the heading was kept as characters, not as an element.
    EXPECT_TRUE(memo->document()->toHtml().contains("&lt;h1")) << memo->document()->toHtml().toStdString();
    EXPECT_EQ(child<QLabel>("lbDownload")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>("lbFileName")->textFormat(), Qt::PlainText);
    // A view shows an item's text as text.
    EXPECT_EQ(child<QTableView>("DBGridEh1")->model()->index(0, 1).data().toString(), "fw105.dx");
}

TEST_F(WizardInternet, ListFailuresAreSaidOnThePageAndLoadNothing)
{
    // A server that accepts the request and never replies, so only the network timeout ends the
    // fetch.
    SimHttpServer::Reply silent;
    silent.NeverAnswer = true;
    // 1<<20 is 1048576 spaces, plus the section header, which is past the 1048576-byte limit named
    // in the expected message.
    SimHttpServer::Reply oversize = SimHttpServer::Ok("[1]\nFILENAME=a.dx\n" + QByteArray(1 << 20, ' '));
    SimHttpServer::Reply oversizeNoLength = oversize;
    // Without a Content-Length, the limit has to be hit while the body is read, not from the
    // header.
    oversizeNoLength.NoLength = true;
    // The body opens as a web page though a valid section follows, and the whole reply is refused.
    SimHttpServer::Reply html = SimHttpServer::Ok("<html><body>Log in</body></html>\n[1]\nFILENAME=a.dx\n");
    const struct {
        const char* what;
        SimHttpServer::Reply reply;
        const char* base;   // nullptr: the server's folder
        const char* said;
        // Requests the server must log: 0 for the ftp base, which is refused before any request.
        int requests;
    } cases[] = {
        {"not found", SimHttpServer::Status(404, "Not Found"), nullptr, "404 Not Found", 1},
        {"server error", SimHttpServer::Status(500, "Oops"), nullptr, "500 Oops", 1},
        {"silence", silent, nullptr, "sent nothing for 0.3 s", 1},
        {"oversize", oversize, nullptr, "larger than 1048576 bytes", 1},
        {"oversize without a length", oversizeNoLength, nullptr, "larger than 1048576 bytes", 1},
        {"web page", html, nullptr, "web page", 1},
        {"no http address", SimHttpServer::Ok("[1]\nFILENAME=a.dx\n"), "ftp://127.0.0.1/fw/", "UpdateBaseUrl is unset", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server and window per case, so no list or state carries over. The fixture's
        // prompter stays installed, so any box from any case would remain in prompter.Texts for
        // the final check.
        SimHttpServer srv;
        ASSERT_TRUE(srv.Listen());
        srv.SetReply("/fw/firmware.txt", c.reply);
        TfrmWizard window(nullptr);
        // Only the server that never answers is waited for briefly; one that answers, with
        // whatever, gets seconds.
        window.SetNetworkTimeout(c.reply.NeverAnswer ? int(peer::kSilent.count()) : int(peer::kAnswers.count()));
        window.SetOptions(false, false, {});
        window.SetBaseUrl(c.base ? QString::fromLatin1(c.base) : srv.BaseUrl() + "/fw/");
        window.show();
        // The fetch starts when the page turns from the local file to Internet mode.
        window.findChild<QRadioButton*>("rb1File")->click();
        // The spy is made after the first click, so it counts only the fetch started by the
        // second.
        QSignalSpy done(&window, &TfrmWizard::FetchFinished);
        window.findChild<QRadioButton*>("rb2File")->click();
        // A refused base URL may finish during the click itself, so the wait happens only when
        // nothing was emitted yet.
        if (done.isEmpty())
            ASSERT_TRUE(done.wait(20000));
        // The server reads on this thread's loop: a client that gave up on a silent server may
        // have done so before the server's loop came round to log the request.
        QTest::qWaitFor([&] { return srv.Requests().size() >= c.requests; }, 10000);
        EXPECT_EQ(srv.Requests().size(), c.requests);
        // After any failure the grid is empty, Next is off, neither mode is chosen and the reason
        // is on lbDownload.
        EXPECT_EQ(window.findChild<QTableView*>("DBGridEh1")->model()->rowCount(), 0);
        EXPECT_FALSE(window.findChild<QPushButton*>("btNext")->isEnabled());
        EXPECT_FALSE(window.findChild<QRadioButton*>("rb1File")->isChecked());
        EXPECT_FALSE(window.findChild<QRadioButton*>("rb2File")->isChecked());
        const QString said = window.findChild<QLabel*>("lbDownload")->text();
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.said))) << qPrintable(said);
        EXPECT_FALSE(window.Fetching());
    }
    // Across all cases, list failures never opened a message box.
    EXPECT_TRUE(prompter.Texts.isEmpty());
}

TEST_F(WizardInternet, AStartWithoutAServerAddressTakesTheLocalFileAndAsksNothing)
{
    // A path without scheme or host is refused by UpdateFolderUrl, so the wizard falls back to the
    // local file without any request.
    StartWith(QStringLiteral("/downloads/kr7xxx/"));
    EXPECT_TRUE(child<QRadioButton>("rb1File")->isChecked());
    EXPECT_TRUE(child<QLineEdit>("File1")->isEnabled());
    EXPECT_TRUE(child<QLabel>("lbDownload")->text().contains("UpdateBaseUrl is unset"));
    EXPECT_TRUE(server.Requests().isEmpty());
    EXPECT_TRUE(prompter.Texts.isEmpty());
}

TEST_F(WizardInternet, TheChosenReleaseIsDownloadedCheckedAndLoadedOrRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray hex = MakeHex(1000);   // 63 data records and the end record
    QFile hexFile(dir.path() + "/fw.hex");
    ASSERT_TRUE(hexFile.open(QIODevice::WriteOnly));
    hexFile.write(hex);
    hexFile.close();
    QFile endFile(dir.path() + "/end.hex");
    ASSERT_TRUE(endFile.open(QIODevice::WriteOnly));
    endFile.write(":00000001FF\r\n");
    endFile.close();
    // Runs the zip tool from PATH in the temporary folder and returns the archive's bytes; an exit
    // code other than 0 is recorded as a failure.
    auto zip = [&](const QString& name, const QStringList& options, const QString& entry = "fw.hex") {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start("zip", options + QStringList{"-q", name, entry});
        EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
        QFile f(dir.path() + "/" + name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // Encrypted with kPassword and compressed with bzip2, so the archive is read with that method
    // and not only stored entries.
    const QByteArray archive = zip("fw.zip", {"-P", kPassword, "-Z", "bzip2"});
    const QByteArray otherPassword = zip("other.zip", {"-P", "Xx0!xx0X"});
    // Its one entry holds only the end record, and the expected error names that entry: "line #1
    // of end.hex".
    const QByteArray endArchive = zip("end.zip", {"-P", kPassword}, "end.hex");
    QByteArray badSum = hex;
    // Overwrites the two hex digits before the first CRLF, the first record's checksum 78, with
    // 00.
    badSum.replace(hex.indexOf("\r\n") - 2, 2, "00");   // the first record's checksum

    SimHttpServer::Reply broken = SimHttpServer::Ok(hex);
    // The claimed length is 100 bytes more than is sent, so the body ends early and the download
    // must report that it broke off.
    broken.ClaimedLength = hex.size() + 100;
    const struct {
        const char* name;
        SimHttpServer::Reply reply;
        // Percent-encoded as UpdateFileUrl builds it, such as "fw 106.hex" becoming
        // "/fw/fw%20106.hex".
        const char* path;        // as the server sees it
        bool loads;
        const char* message;     // in the error box
    } cases[] = {
        {"fw105.DX", SimHttpServer::Ok(archive), "/fw/fw105.DX", true, ""},
        {"fw 106.hex", SimHttpServer::Ok(hex), "/fw/fw%20106.hex", true, ""},
        {"<b>fw.hex", SimHttpServer::Ok(hex), "/fw/%3Cb%3Efw.hex", true, ""},
        {"gone.dx", SimHttpServer::Status(404, "Not Found"), "/fw/gone.dx", false, "404 Not Found"},
        {"empty.hex", SimHttpServer::Ok(""), "/fw/empty.hex", false, "is empty"},
        {"page.hex", SimHttpServer::Ok("<!DOCTYPE html>\n:00000001FF\n"), "/fw/page.hex", false, "web page"},
        {"cut.hex", broken, "/fw/cut.hex", false, "broke off"},
        {"big.hex", SimHttpServer::Ok(QByteArray((4 << 20) + 1, '0')), "/fw/big.hex", false, "larger than 4194304"},
        {"sum.hex", SimHttpServer::Ok(badSum), "/fw/sum.hex", false, "checksum in the line #1."},
        {"other.dx", SimHttpServer::Ok(otherPassword), "/fw/other.dx", false, "wrong password"},
        // Firmware that would only erase the controller, or writes an address twice.
        {"end.hex", SimHttpServer::Ok(":00000001FF\r\n"), "/fw/end.hex", false,
         "end.hex in the line #1: the file holds no data"},
        {"end.dx", SimHttpServer::Ok(endArchive), "/fw/end.dx", false,
         "end.dx in the line #1 of end.hex: the file holds no data"},
        {"twice.hex", SimHttpServer::Ok(hex.left(hex.indexOf('\n') + 1) + hex), "/fw/twice.hex", false,
         "twice.hex in the line #2: its data at addresses 0000-000F overlap the data of the line #1"},
        {"hex.dx", SimHttpServer::Ok(hex), "/fw/hex.dx", false, "cannot be read"},
    };
    QByteArray list;
    int ver = 100;
    for (const auto& c : cases) {
        // Sections are numbered from 100 in case order, so grid row i is case i.
        list += "[" + QByteArray::number(ver++) + "]\nFILENAME=" + c.name + "\n";
        server.SetReply(QString::fromLatin1(c.path), c.reply);
    }
    server.SetReply("/fw/firmware.txt", SimHttpServer::Ok(list));
    StartWith(Folder());
    auto* grid = child<QTableView>("DBGridEh1");
    // Every name passes IsServerFileName, so all cases have a row.
    ASSERT_EQ(Rows(), static_cast<int>(std::size(cases)));
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Texts.clear();
        // A successful load leaves the wizard on the programming page, so each case starts again
        // from the file page.
        w.GoToPage(TfrmWizard::FilesPage);
        grid->setCurrentIndex(grid->model()->index(row++, 0));
        ASSERT_EQ(child<QLineEdit>("File2")->text(), QString::fromLatin1(c.name));
        QSignalSpy done(&w, &TfrmWizard::FetchFinished);
        child<QPushButton>("btNext")->click();
        // Checked straight after the click: the download runs asynchronously, and Next and Back
        // stay off until it ends.
        EXPECT_TRUE(w.Fetching());
        EXPECT_FALSE(child<QPushButton>("btNext")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("btBack")->isEnabled());
        ASSERT_TRUE(done.wait(20000));
        EXPECT_EQ(server.Requests().last(), QStringLiteral("GET ") + c.path);
        EXPECT_EQ(w.CurrentPage(), c.loads ? TfrmWizard::ProgramPage : TfrmWizard::FilesPage);
        EXPECT_EQ(w.FFileValid, c.loads);
        // 64 lines for MakeHex(1000): 63 data records and the end record. A refused download loads
        // none.
        EXPECT_EQ(w.memImport.size(), c.loads ? 64u : 0u);
        if (c.loads) {
            EXPECT_TRUE(prompter.Texts.isEmpty()) << qPrintable(prompter.Texts.join('\n'));
            // The first loaded line equals the first line of the HEX text, from the plain file and
            // from the bzip2 archive alike.
            EXPECT_EQ(w.memImport.front().String, hex.left(hex.indexOf('\r')));
            // The server's name as it is, as text.
            EXPECT_EQ(child<QLabel>("lbFileName")->text(), QString::fromLatin1(c.name));
            EXPECT_EQ(child<QLabel>("lbFileName")->textFormat(), Qt::PlainText);
        } else {
            ASSERT_EQ(prompter.Texts.size(), 1);
            EXPECT_TRUE(prompter.Texts[0].contains(QString::fromLatin1(c.message))) << qPrintable(prompter.Texts[0]);
            // After a refusal Next is enabled again for another attempt.
            EXPECT_TRUE(child<QPushButton>("btNext")->isEnabled());   // the user may try again
        }
    }
}

TEST_F(WizardInternet, AnUnsetPasswordRefusesADownloadedArchive)
{
    // The value "short" is reported as an unset password, so the archive below is refused with
    // that message.
    WritePasswordSetting("short");
    server.SetReply("/fw/firmware.txt", SimHttpServer::Ok("[1]\nFILENAME=a.dx\n"));
    // The body starts with a zip signature followed by filler bytes.
    server.SetReply("/fw/a.dx", SimHttpServer::Ok(QByteArray("PK\x03\x04", 4) + QByteArray(100, 'z')));
    StartWith(Folder());
    QSignalSpy done(&w, &TfrmWizard::FetchFinished);
    child<QPushButton>("btNext")->click();
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(w.CurrentPage(), TfrmWizard::FilesPage);
    ASSERT_EQ(prompter.Texts.size(), 1);
    EXPECT_TRUE(prompter.Texts[0].contains("FirmwareArchivePassword is not set")) << qPrintable(prompter.Texts[0]);
}

TEST_F(WizardInternet, CancelClosesTheWindowWhileADownloadHangs)
{
    SimHttpServer::Reply silent;
    silent.NeverAnswer = true;
    server.SetReply("/fw/firmware.txt", SimHttpServer::Ok("[1]\nFILENAME=a.hex\n"));
    server.SetReply("/fw/a.hex", silent);
    StartWith(Folder());
    QSignalSpy done(&w, &TfrmWizard::FetchFinished);
    // The list answered, but the file download never does, so the fetch stays running.
    child<QPushButton>("btNext")->click();
    ASSERT_TRUE(w.Fetching());
    QSignalSpy closed(&w, &QDialog::rejected);
    // Cancel rejects the dialog once and hides it while the download is still pending.
    child<QPushButton>("btCancel")->click();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(w.isVisible());
}
