// Start-up on disk: the installation record's branches, the data folder and the settings file.
#include <QFile>
#include <QTextStream>
#include <sys/stat.h>

#include "AppFixture.h"
#include "KrVersion.h"
#include "app/StartupFolders.h"
#include "app/common/IniFile.h"

namespace {
// The running build's version string; a record naming this same version is removed without a
// question.
const QString kOwn = QStringLiteral(KR_VERSION_STRING);
// The exact text the single question must carry, compared letter for letter with what the scripted
// prompter recorded.
const QString kQuestion = QStringLiteral("Found not complete the installation. \nTo continue the installation?");

// None means the row expects no question at all; Yes and No queue that button on the scripted
// prompter before the check runs.
enum class Answer { None, Yes, No };

// One row of the table: the install.log text to write, the scripted answer, what the installer
// check reports, and then the expected outcome, whether the update folder survives, whether
// setup.run was opened, and the company name left behind.
struct InstallCase {
    const char* name;
    QString record;               // text of install.log
    Answer answer;
    // Handed to FixedInstallerCheck; with false, even a well-placed setup.run ends in
    // InstallerRefused.
    bool installerAccepted;
    TInstallOutcome outcome;
    // In the table this is true only for rows answered Yes: a removed or declined record takes the
    // whole update folder with it.
    bool folderKept;
    bool opened;                  // the installer "setup.run" was handed to the desktop
    QString company;              // CompanyFolder afterwards
};

// Runs once per InstallCase row, with the prompter and opener coming from AppFixture.
class InstallRecord : public AppFixture, public ::testing::WithParamInterface<InstallCase> {
protected:
    // ProgramData() is joined here without a slash, as it is for evil.run below.
    QString UpdateFolder() const { return ProgramData() + QStringLiteral("update"); }
    QString LogPath() const { return UpdateFolder() + QStringLiteral("/install.log"); }
    // ASSERT_TRUE inside this void helper returns only from the helper, so a failed write is
    // reported but the test body still runs on.
    void WriteRecord(const QString& text)
    {
        // mkpath creates every missing parent and also succeeds when the folder already exists.
        QDir().mkpath(UpdateFolder());
        QFile f(LogPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        // The one file the rows' File=setup.run points at, so a valid target exists whenever a row
        // expects the installer to open.
        QFile installer(UpdateFolder() + QStringLiteral("/setup.run"));
        ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
        installer.write("#!/bin/sh\n");
        // Something outside the update folder that a crafted record might point at.
        QFile outside(ProgramData() + QStringLiteral("evil.run"));
        // Opening for writing creates the file empty; the test body checks after every row that it
        // still exists.
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    }
};

QString Record(const QString& version, const QString& state, const QString& file, const QString& company = {})
{
    QString text = QStringLiteral("[Ver]\n");
    if (!version.isNull())
        text += QStringLiteral("Version=") + version + QLatin1Char('\n');
    if (!state.isNull())
        text += QStringLiteral("State=") + state + QLatin1Char('\n');
    if (!file.isNull())
        text += QStringLiteral("File=") + file + QLatin1Char('\n');
    if (!company.isNull())
        text += QStringLiteral("Company=") + company + QLatin1Char('\n');
    return text;
}

// The CompanyFolder expected whenever the record has no Company entry or one that is not taken; it
// is also the folder name the blocked-folder test occupies with a file.
const QString kDefault = QStringLiteral("Ekvarn Engineering");
} // namespace

// The record is written and the answer queued before CheckInstallRecord runs, since the question
// is asked inside that call.
TEST_P(InstallRecord, ActsOnStateVersionFileAndCompany)
{
    const InstallCase& c = GetParam();
    WriteRecord(c.record);
    if (c.answer == Answer::Yes)
        prompts.AnswerButton(QMessageBox::Yes);
    if (c.answer == Answer::No)
        prompts.AnswerButton(QMessageBox::No);
    FixedInstallerCheck check(c.installerAccepted);

    const TInstallOutcome outcome = CheckInstallRecord(LogPath(), kOwn, nullptr, prompts, opener, check);

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(QFileInfo::exists(UpdateFolder()), c.folderKept);
    EXPECT_EQ(CompanyFolder, c.company);
    // Exactly one question when the row scripted an answer and none otherwise, so a Yes or No row
    // also fails if the check never asks.
    const bool asked = c.answer != Answer::None;
    ASSERT_EQ(prompts.Count(), asked ? 1 : 0);
    if (asked) {
        EXPECT_EQ(prompts.Questions()[0].text, kQuestion);
        EXPECT_TRUE(prompts.Questions()[0].buttons.testFlag(QMessageBox::Yes));
        EXPECT_TRUE(prompts.Questions()[0].buttons.testFlag(QMessageBox::No));
    }
    if (c.opened) {
        ASSERT_EQ(opener.opened.size(), 1);
        // Both sides are canonicalised, so a relative path or a symlinked data folder still
        // compares equal to the real setup.run.
        EXPECT_EQ(QFileInfo(opener.opened[0]).canonicalFilePath(),
                  QFileInfo(UpdateFolder() + QStringLiteral("/setup.run")).canonicalFilePath());
    } else {
        EXPECT_TRUE(opener.opened.isEmpty()) << opener.opened.join(QLatin1Char(','));
    }
    // Nothing outside the update folder is ever touched.
    EXPECT_TRUE(QFileInfo::exists(ProgramData() + QStringLiteral("evil.run")));
}

// The lambda turns each row's name into its test name. State matches only as "Ok": lower-case "ok"
// with kOwn still counts as the same version, but with another version it asks. Company is taken
// only as a plain name of at most 100 characters; the traversal, "..", slash, backslash,
// control-character, empty and 101-character rows all fall back to kDefault.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallRecord,
    ::testing::Values(
        InstallCase{"OkRemovesWithoutQuestion", Record("0.9.0.0", "Ok", "setup.run"), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"OtherCaseOkIsNotOkSameVersion", Record(kOwn, "ok", "setup.run"), Answer::None, true,
                    TInstallOutcome::RemovedSameVersion, false, false, kDefault},
        InstallCase{"OtherCaseOkOtherVersionAsks", Record("0.9.0.0", "ok", "setup.run"), Answer::No, true,
                    TInstallOutcome::Declined, false, false, kDefault},
        InstallCase{"SameVersionRemovedWithoutQuestion", Record(kOwn, QString(), "setup.run"), Answer::None, true,
                    TInstallOutcome::RemovedSameVersion, false, false, kDefault},
        InstallCase{"MissingVersionCountsAsDifferent", Record(QString(), QString(), "setup.run"), Answer::No, true,
                    TInstallOutcome::Declined, false, false, kDefault},
        InstallCase{"YesStartsCheckedInstallerKeepsFolder", Record("0.9.0.0", "Failed", "setup.run"), Answer::Yes,
                    true, TInstallOutcome::InstallerStarted, true, true, kDefault},
        InstallCase{"YesButCheckRefuses", Record("0.9.0.0", QString(), "setup.run"), Answer::Yes, false,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"YesWithParentTraversal", Record("0.9.0.0", QString(), "../evil.run"), Answer::Yes, true,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"YesWithAbsolutePath", Record("0.9.0.0", QString(), "/bin/sh"), Answer::Yes, true,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"YesWithBackslashPath", Record("0.9.0.0", QString(), "..\\evil.run"), Answer::Yes, true,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"YesWithMissingFile", Record("0.9.0.0", QString(), "gone.run"), Answer::Yes, true,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"YesWithoutFile", Record("0.9.0.0", QString(), QString()), Answer::Yes, true,
                    TInstallOutcome::InstallerRefused, true, false, kDefault},
        InstallCase{"CompanyPlainName", Record("0.9.0.0", "Ok", "setup.run", "X"), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, QStringLiteral("X")},
        InstallCase{"CompanyTraversal", Record("0.9.0.0", "Ok", "", "../X"), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyDotDot", Record("0.9.0.0", "Ok", "", ".."), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyNested", Record("0.9.0.0", "Ok", "", "a/b"), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyBackslash", Record("0.9.0.0", "Ok", "", "a\\b"), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyControlCharacter", Record("0.9.0.0", "Ok", "", QStringLiteral("A\x01" "B")), Answer::None,
                    true, TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyEmpty", Record("0.9.0.0", "Ok", "", ""), Answer::None, true,
                    TInstallOutcome::RemovedCompleted, false, false, kDefault},
        InstallCase{"CompanyHundredCharacters", Record("0.9.0.0", "Ok", "", QString(100, QLatin1Char('c'))),
                    Answer::None, true, TInstallOutcome::RemovedCompleted, false, false, QString(100, QLatin1Char('c'))},
        InstallCase{"CompanyTooLong", Record("0.9.0.0", "Ok", "", QString(101, QLatin1Char('c'))), Answer::None,
                    true, TInstallOutcome::RemovedCompleted, false, false, kDefault}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// Version 0.1 differs from the build, so the question is asked and answered Yes; the installer
// check accepts, yet setup.run is a link leading outside the update folder, and it is refused
// without anything being opened.
TEST_F(AppFixture, InstallerInUpdateFolderThroughSymlinkIsRefused)
{
    const QString update = ProgramData() + QStringLiteral("update");
    QDir().mkpath(update);
    QFile log(update + QStringLiteral("/install.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("[Ver]\nVersion=0.1\nFile=setup.run\n");
    log.close();
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), update + QStringLiteral("/setup.run")));
    prompts.AnswerButton(QMessageBox::Yes);
    FixedInstallerCheck check(true);
    EXPECT_EQ(CheckInstallRecord(update + QStringLiteral("/install.log"), QStringLiteral(KR_VERSION_STRING), nullptr,
                                 prompts, opener, check),
              TInstallOutcome::InstallerRefused);
    EXPECT_TRUE(opener.opened.isEmpty());
}

// After a Yes the record stays as it was, so each start asks and opens once more. The counts of 2
// also show that the fixture's prompter and opener keep adding up across calls.
TEST_F(AppFixture, UnchangedRecordAsksAgainAtNextStart)
{
    const QString update = ProgramData() + QStringLiteral("update");
    QDir().mkpath(update);
    QFile log(update + QStringLiteral("/install.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("[Ver]\nVersion=0.1\nFile=setup.run\n");
    log.close();
    QFile installer(update + QStringLiteral("/setup.run"));
    ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
    installer.close();
    FixedInstallerCheck check(true);
    for (int start = 0; start < 2; ++start) {
        prompts.AnswerButton(QMessageBox::Yes);
        EXPECT_EQ(CheckInstallRecord(update + QStringLiteral("/install.log"), QStringLiteral(KR_VERSION_STRING),
                                     nullptr, prompts, opener, check),
                  TInstallOutcome::InstallerStarted);
    }
    EXPECT_EQ(prompts.Count(), 2);
    EXPECT_EQ(opener.opened.size(), 2);
}

// Both a path to a missing file and an empty path give NoRecord without asking anything.
TEST_F(AppFixture, NoRecordDoesNothing)
{
    EXPECT_EQ(CheckInstallRecord(ProgramData() + QStringLiteral("update/install.log"), QStringLiteral("1"), nullptr,
                                 prompts, opener, InstallerCheck::Instance()),
              TInstallOutcome::NoRecord);
    EXPECT_EQ(CheckInstallRecord(QString(), QStringLiteral("1"), nullptr, prompts, opener, InstallerCheck::Instance()),
              TInstallOutcome::NoRecord);
    EXPECT_EQ(prompts.Count(), 0);
}

// On a first start the data folder is ProgramData() and the settings file is created empty.
// Masking st_mode with 0777 drops the file-type bits, and 0600 means only the owner may read and
// write it.
TEST_F(AppFixture, FirstStartCreatesFoldersAndEmptyOwnerOnlySettings)
{
    IniFile settings;
    ASSERT_TRUE(PrepareDataFolder(settings));
    EXPECT_EQ(DataFolder, ProgramData());
    const QString ini = ProgramData() + QStringLiteral("KR7700 Yelstro.ini");
    EXPECT_EQ(settings.FileName(), ini);
    ASSERT_TRUE(QFileInfo(ini).isFile());
    EXPECT_EQ(QFileInfo(ini).size(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// CompanyFolder has to be set before PrepareDataFolder for the data folder to move under that
// name. The existing settings file is read rather than replaced, as the value 321 read back shows.
TEST_F(AppFixture, ExistingSettingsAreKeptAndCompanyMovesTheDataFolder)
{
    CompanyFolder = QStringLiteral("X");
    QDir().mkpath(ProgramData(QStringLiteral("X")));
    QFile ini(ProgramData(QStringLiteral("X")) + QStringLiteral("KR7700 Yelstro.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ProgramParams]\nChart.x_point=321\n");
    ini.close();
    IniFile settings;
    ASSERT_TRUE(PrepareDataFolder(settings));
    EXPECT_EQ(DataFolder, ProgramData(QStringLiteral("X")));
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("ProgramParams"), QStringLiteral("Chart.x_point"), 0), 321);
}

// PrepareDataFolder's result is ignored on purpose. Reads still return the given default, 200, and
// a write is accepted in memory, but saving to disk fails and fills the error text.
TEST_F(AppFixture, BlockedDataFolderStillGivesAWorkingStore)
{
    // A file where the company folder should be: nothing can be created below it.
    QFile blocker(DataRoot() + QStringLiteral("/Ekvarn Engineering"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    IniFile settings;
    PrepareDataFolder(settings);
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("ProgramParams"), QStringLiteral("Chart.x_point"), 200), 200);
    settings.WriteInteger(QStringLiteral("ProgramParams"), QStringLiteral("Chart.x_point"), 5);
    QString error;
    EXPECT_FALSE(settings.UpdateFile(&error));
    EXPECT_FALSE(error.isEmpty());
}

// Only the program's own file yields KR_VERSION_STRING; a file without the version, or one that
// does not exist, gives an empty string.
TEST_F(AppFixture, OwnProgramFileCarriesTheBuildVersionOtherFilesNone)
{
    EXPECT_EQ(GetFileVersionString(QCoreApplication::applicationFilePath()), QStringLiteral(KR_VERSION_STRING));
    EXPECT_EQ(GetFileVersionString(QStringLiteral("/bin/sh")), QString());
    EXPECT_EQ(GetFileVersionString(QStringLiteral("/no/such/file")), QString());
}

// CheckHelpFile returns the path of help.chm in the given folder whether or not the file exists,
// and raises no prompt in either case.
TEST_F(AppFixture, MissingHelpFileIsNotAnErrorAndTheFileIsLookedForBesideTheProgram)
{
    const QString helpFile = CheckHelpFile(home.path());
    EXPECT_EQ(helpFile, home.path() + QStringLiteral("/help.chm"));
    EXPECT_EQ(prompts.Count(), 0);

    QFile help(helpFile);
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    CheckHelpFile(home.path());
    EXPECT_EQ(prompts.Count(), 0);
}
