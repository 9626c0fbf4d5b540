// The page "Flash" against the simulated controller: backup, restore and the views, with the
// questions and messages the user sees and what reaches the controller and the disk.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/common/FakePageContext.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/flash/FlashPage.h"
#include "app/pages/flash/FlashView.h"
#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"
#include "tests/app/AppFixture.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimDeviceWiring.h"
#include "tests/sim/SimFlashDump.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/common/LockHeldElsewhere.h"
#include "tests/common/PeerLimits.h"

namespace {
using namespace std::chrono_literals;


class FlashPageTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ClearCommandFormatTable();
        std::strcpy(CommandFormatTable[0x41].Out, "xxxx");
        std::strcpy(CommandFormatTable[0x42].Out, "xxxx");
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        HANDLE h = WireSimCommandPort(sim, device);
        ASSERT_NE(h, nullptr);
        device.FirmwareNumber = 340;
        device.InfoText = QStringLiteral("KR7700-2 #S01234-2024");
        device.FlashPrompter = &prompts;
        // A busy machine can hold the simulator back longer than the line's own bounds: a dump
        // or table that comes must not be cut by them. Cut texts stop for good, so only their
        // tests wait the gap out; a dump that never starts is waited for briefly (Faults).
        device.FlashLimits.FirstChar = peer::kAnswers;
        device.FlashLimits.PauseBefore = 10ms;
        device.FlashLimits.PauseAfter = 10ms;
        device.FlashLimits.PauseBeforeText = 30ms;
        device.FlashLimits.Gap = peer::kStops;
        device.ThermistorTableLimits.FirstChar = peer::kAnswers;
        device.ThermistorTableLimits.Gap = peer::kStops;
        device.ThermistorTableLimits.PauseBefore = 10ms;
        device.ThermistorTableLimits.PauseAfter = 10ms;
        context.device = &device;
        context.port.Handle = h;
        context.port.Opened = true;
        context.port.CommandInterface = true;
        context.port.Address = 1;
        page = std::make_unique<TFlashPage>(context);
        page->InitialDir = [this] { return home.path(); };
        page->SetInitialDir = [this](const QString& d) { initialDir = d; };
        page->TakeOverAddress = [this](int a) { takenOver = a; return true; };
        device.ClearDumps();
    }
    void TearDown() override
    {
        page.reset();
        device.CloseAllPorts();
        sim.stop();
        AppFixture::TearDown();
    }
    QString File(const QString& name) const { return home.path() + QLatin1Char('/') + name; }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    QString Text(const char* edit) const { return page->Edit(QString::fromLatin1(edit))->text(); }
    // Nothing reached the simulator: checked once it has read everything written so far.
    void ExpectNothingSent()
    {
        const SimLineSoFar line = SimReadSoFar(sim, context.port.Handle);
        ASSERT_TRUE(line.marked);
        EXPECT_TRUE(line.raw.empty());
    }
    QString LastMessage() const { return prompts.Questions().empty() ? QString() : prompts.Questions().back().text; }
    // The dump's faults; a dump that will not come is waited for only briefly.
    void Faults(SimDumpFaults f)
    {
        device.FlashLimits.FirstChar = f.send.silent ? peer::kSilent : peer::kAnswers;
        commands->edit([&](SimCommandState& s) { s.dumpFaults = f; return 0; });
    }

    SimController sim{SimOptions{.withStream = false}};
    std::shared_ptr<SimCommandSet> commands;
    TKR7700Adv device;
    FakePageContext context;
    std::unique_ptr<TFlashPage> page;
    QString initialDir;
    int takenOver = 0;
};

TEST(FlashDumpName, InformationTextMadeSafeForAFileName)
{
    const struct {
        const char* info;
        const char* name;
    } cases[] = {
        {"KR7700-2 #S01234-2024", "KR7700-2 #S01234-2024.txt"},
        {"../../etc/passwd", ".._.._etc_passwd.txt"},
        {"a\\b\x01" "c", "a_b_c.txt"},
        {"", "dump.txt"},
        {".", "dump.txt"},
        {"..", "dump.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposedDumpName(QString::fromLatin1(c.info)), QString::fromLatin1(c.name)) << c.info;
}

TEST_F(FlashPageTest, BackupWritesExactlyTheDumpOverALongerFile)
{
    const QString path = File(QStringLiteral("backup.txt"));
    Write(path, QByteArray(2000, 'x'));
    prompts.AnswerText(path);
    prompts.AnswerButton(QMessageBox::Yes);   // replace
    EXPECT_TRUE(page->Actions().Backup());
    EXPECT_EQ(Read(path), QByteArray::fromStdString(commands->currentDump()));
    EXPECT_EQ(Read(path).left(4), "0112");
    ASSERT_EQ(prompts.Count(), 3);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Save As (backup)"));
    EXPECT_EQ(prompts.Questions()[1].text, QStringLiteral("File already exists.\nReplace?"));
    EXPECT_EQ(LastMessage(), QStringLiteral("Congratulations. Backup file successfully completed."));
    EXPECT_EQ(Text("edAddress334"), QStringLiteral("01"));
    EXPECT_EQ(Text("edInfo334"), QStringLiteral("KR7700-2 #S01234-"));
}

TEST_F(FlashPageTest, BackupWritesNothingWhenCancelledRefusedOrTheDumpIsBad)
{
    const QString path = File(QStringLiteral("kept.txt"));
    Write(path, "old");
    struct Case {
        const char* name;
        SimDumpFaults faults;
        std::vector<QMessageBox::StandardButton> buttons;
        std::vector<QString> texts;
        QString told;   // fragment of the last box
    };
    const Case cases[] = {
        {"dialog cancelled", {}, {}, {QString()}, QStringLiteral("Save As")},
        {"no to replacing", {}, {QMessageBox::No}, {path}, QStringLiteral("Replace?")},
        {"silent controller", {.send = {.silent = true}}, {}, {}, QStringLiteral("did not answer")},
        {"300 characters", {.send = {.onlyChars = 300}}, {}, {}, QStringLiteral("Only 300 of 552 characters came")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.Forget();
        Faults(c.faults);
        for (auto b : c.buttons)
            prompts.AnswerButton(b);
        for (const QString& t : c.texts)
            t.isEmpty() ? prompts.CancelText() : prompts.AnswerText(t);
        EXPECT_FALSE(page->Actions().Backup());
        EXPECT_EQ(Read(path), QByteArray("old"));
        const auto& q = prompts.Questions();
        ASSERT_FALSE(q.empty());
        EXPECT_TRUE(q.back().text.contains(c.told) || q.back().caption.contains(c.told)) << q.back().text;
    }

    // A dump whose checksum does not add up: saved only when the user insists (default No).
    Faults({});
    std::string wrong = commands->currentDump();
    wrong[wrong.size() - 1] = wrong.back() == '0' ? '1' : '0';
    commands->edit([&](SimCommandState& s) { s.dump334 = wrong; return 0; });
    prompts.Forget();
    EXPECT_FALSE(page->Actions().Backup());
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("Save anyway?")));
    EXPECT_EQ(Read(path), QByteArray("old"));
}

TEST_F(FlashPageTest, RestoreOfALayout333FileIntoA334ControllerIsConvertedAndTakesTheAddress)
{
    // The file: this controller's own memory in the older layout, at address 5.
    char d333[kFlashDump333Size + 1] = {};
    char d334[kFlashDump334Size + 1] = {};
    const std::string own = commands->currentDump();
    std::memcpy(d334, own.data(), own.size());
    ConvertFlashDump(334, 333, d333, d334);
    std::string file(d333);
    file.replace(4, 2, "05");
    SimSealDump(file);
    const QString path = File(QStringLiteral("old.txt"));
    Write(path, QByteArray::fromStdString(file) + "\r\n");

    prompts.AnswerText(path);
    prompts.AnswerButton(QMessageBox::Yes);   // convert
    EXPECT_TRUE(page->Actions().Restore());
    // No identity question: bytes 1..17 are the controller's.
    ASSERT_EQ(prompts.Count(), 3) << LastMessage();
    EXPECT_TRUE(prompts.Questions()[1].text.contains(QStringLiteral("converted")));
    EXPECT_EQ(LastMessage(), QStringLiteral("Congratulations!\nConfiguration file was successfully stored into controller."));
    EXPECT_EQ(takenOver, 5);
    EXPECT_EQ(initialDir, home.path());

    const std::string stored = commands->snapshot().dump334;
    EXPECT_EQ(stored.substr(0, 6), "011205");
    EXPECT_EQ(stored.substr(40, 30), own.substr(40, 30)) << "serial number, kept bytes and flags stay the controller's";
    EXPECT_TRUE(CheckFlashDump(stored, 334).Ok());
    EXPECT_EQ(sim.address(), 5) << "0x07 with the restored address";
    EXPECT_EQ(Text("edAddress334"), QStringLiteral("05"));
    EXPECT_EQ(Text("edAddress333"), QStringLiteral("05"));
}

TEST_F(FlashPageTest, RestoreRefusedOrFailedLeavesTheControllersMemoryInTheViews)
{
    const std::string own = commands->currentDump();
    std::string other = own;
    other.replace(4, 2, "07");
    other.replace(6, 4, "5858");   // another device's information text
    SimSealDump(other);
    const QString good = File(QStringLiteral("other.txt"));
    Write(good, QByteArray::fromStdString(other));
    const QString bad = File(QStringLiteral("bad.txt"));
    Write(bad, QByteArray::fromStdString(own) + "00");   // 554 characters

    struct Case {
        const char* name;
        QString path;
        std::vector<QMessageBox::StandardButton> buttons;
        SimDumpFaults faults;
        QString told;           // fragment of the last box
        bool dumpRead;          // the controller's dump was asked for
        const char* shown;      // the address the views show afterwards
    };
    const Case cases[] = {
        {"not a dump", bad, {}, {}, QStringLiteral("The file is not a memory dump"), false, "01"},
        {"identity refused", good, {QMessageBox::No}, {}, QStringLiteral("Device ID of the file does not match"), true, "01"},
        {"identity cancelled", good, {QMessageBox::Cancel}, {}, QStringLiteral("Device ID of the file does not match"), true, "01"},
        {"controller's dump short", good, {}, {.send = {.onlyChars = 100}}, QStringLiteral("could not be read first"), true, "01"},
        // The controller took the file but one byte: its memory as read back is what shows.
        {"stored with byte 40 changed", good, {QMessageBox::Yes}, {.changeByte = 40},
         QStringLiteral("byte 40 read back differs"), true, "07"},
    };
    page->Actions().Reload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) { s.dump334 = own; return 0; });
        Faults(c.faults);
        sim.clearLog();
        prompts.Forget();
        prompts.AnswerText(c.path);
        for (auto b : c.buttons)
            prompts.AnswerButton(b);
        EXPECT_FALSE(page->Actions().Restore());
        EXPECT_TRUE(LastMessage().contains(c.told)) << LastMessage();
        // Only a restore that failed after writing began asks for a restart; a refusal before
        // that changed nothing and says only why.
        EXPECT_EQ(LastMessage().startsWith(QStringLiteral("Warning.\nWrong restore FLASH memory.")),
                  c.told.contains(QStringLiteral("differs")))
            << LastMessage();
        size_t dumpFrames = 0;
        for (const auto& f : sim.frames())
            dumpFrames += f.command == 0x41 || f.command == 0x42;
        EXPECT_EQ(dumpFrames > 0, c.dumpRead);
        EXPECT_EQ(takenOver, 0);
        EXPECT_EQ(Text("edAddress334"), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(commands->snapshot().dumpWrites, 1u) << "only the write whose read-back differed went out";
}

TEST_F(FlashPageTest, StartValueOfTheVoltageModeComesFromThisRead)
{
    commands->edit([](SimCommandState& s) {
        s.channel[0].bootMode = 4;
        s.channel[0].bootValue = 2.5f;
        s.channel[1].bootMode = 1;
        s.channel[1].bootValue = 7;
        return 0;
    });
    page->Actions().Reload();
    EXPECT_EQ(Text("edBoot1_334"), QStringLiteral("4"));
    EXPECT_EQ(Text("edBoot2_334"), QStringLiteral("2.50"));
    EXPECT_EQ(Text("edBoot5_334"), QStringLiteral("7"));
    EXPECT_EQ(Text("edBoot2_333"), QStringLiteral("0")) << "the older layout shows the program number";

    // A failed read shows nothing rather than a stale cached value.
    sim.setFaults({.silent = true});
    page->ShowFlashView334();
    EXPECT_EQ(Text("edBoot2_334"), QString());
}

// What the views claim: nothing before a read (no "Address 00" that looks read), a note while
// they show a loaded file, and start values that could not be read said to be missing, after one
// request without a reply and no second.
TEST_F(FlashPageTest, ViewsShowOnlyWhatWasReadOrLoadedAndSaySo)
{
    commands->edit([](SimCommandState& s) {
        s.channel[0].bootMode = 4;
        s.channel[1].bootMode = 3;
        return 0;
    });
    page->PageControlFlashChange();
    for (const char* name : {"edAddress334", "edSerNum334", "edAddress333", "edBoot1_334"})
        EXPECT_EQ(Text(name), QString()) << name;
    {
        const SimLineSoFar line = SimReadSoFar(sim, context.port.Handle);
        ASSERT_TRUE(line.marked);
        EXPECT_TRUE(line.frames.empty()) << "nothing to show, nothing asked";
    }
    EXPECT_TRUE(page->ViewSource()->isHidden());

    page->Actions().Reload();
    EXPECT_EQ(Text("edAddress334"), QStringLiteral("01"));
    const QString file = File(QStringLiteral("own.txt"));
    Write(file, QByteArray::fromStdString(commands->currentDump()));
    prompts.AnswerText(file);
    ASSERT_TRUE(page->Actions().Load());
    EXPECT_FALSE(page->ViewSource()->isHidden());
    EXPECT_TRUE(page->ViewSource()->text().startsWith(QStringLiteral("The views show the file "))) << page->ViewSource()->text().toStdString();
    EXPECT_TRUE(page->ViewSource()->text().contains(file));

    struct Case {
        const char* name;
        SimFaults faults;
        size_t requests;      // 3Bh requests of one tab change
        const char* cause;    // in the missing value's tool tip
    };
    const Case cases[] = {
        {"silent", {.silent = true}, 1, "no reply"},
        {"refused", {.extraStatusBits = 0x0010}, 2, "Error in parameters or command format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        sim.clearLog();
        page->PageControlFlash->setCurrentIndex(page->PageControlFlash->currentIndex() == 1 ? 0 : 1);
        const SimLineSoFar line = SimReadSoFar(sim, context.port.Handle);
        ASSERT_TRUE(line.marked);
        size_t requests = 0;
        for (const auto& f : line.frames)
            requests += f.command == 0x3B;
        EXPECT_EQ(requests, c.requests);
        QLineEdit* start = page->Edit(QStringLiteral("edBoot2_334"));
        EXPECT_EQ(start->text(), QString());
        EXPECT_EQ(start->placeholderText(), QStringLiteral("not read"));
        EXPECT_TRUE(start->toolTip().contains(QString::fromLatin1(c.cause))) << start->toolTip().toStdString();
    }
    sim.clearFaults();
    page->Actions().Reload();
    EXPECT_TRUE(page->ViewSource()->isHidden()) << "the views show the controller's memory again";
    EXPECT_EQ(page->Edit(QStringLiteral("edBoot2_334"))->placeholderText(), QString());
}

// A tab change whose start-mode reads (3Bh) fail, with start modes that show no start value:
// the start modes are marked with the cause and the window's status line says it; a read that
// works again takes the marks away.
TEST_F(FlashPageTest, AFailedStartModeReadIsMarkedAndSaid)
{
    QMainWindow main;
    context.window = &main;
    page->Actions().Reload();
    ASSERT_EQ(Text("edBoot1_334"), QStringLiteral("0"));
    const struct {
        const char* name;
        SimFaults faults;
        const char* cause;
    } cases[] = {
        {"silent", {.silent = true}, "no reply"},
        {"refused", {.extraStatusBits = 0x0010}, "Error in parameters or command format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main.statusBar()->clearMessage();
        sim.setFaults(c.faults);
        page->PageControlFlash->setCurrentIndex(page->PageControlFlash->currentIndex() == 1 ? 0 : 1);
        for (const char* name : {"edBoot1_334", "edBoot4_334"}) {
            QLineEdit* mode = page->Edit(QString::fromLatin1(name));
            EXPECT_EQ(mode->text(), QStringLiteral("0")) << name << ": the memory read's mode stays readable";
            EXPECT_TRUE(IsStale(mode)) << name;
            EXPECT_TRUE(mode->toolTip().contains(QStringLiteral("start mode (command 3Bh) could not be read")))
                << mode->toolTip().toStdString();
            EXPECT_TRUE(mode->toolTip().contains(QString::fromLatin1(c.cause))) << mode->toolTip().toStdString();
        }
        const QString said = main.statusBar()->currentMessage();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Memory view: the start modes could not be read: "))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.cause))) << said.toStdString();
    }
    sim.clearFaults();
    page->PageControlFlash->setCurrentIndex(page->PageControlFlash->currentIndex() == 1 ? 0 : 1);
    EXPECT_FALSE(IsStale(page->Edit(QStringLiteral("edBoot1_334"))));
    EXPECT_FALSE(IsStale(page->Edit(QStringLiteral("edBoot4_334"))));
    context.window = nullptr;
}

TEST_F(FlashPageTest, StartScreenAndUnitsOnlyFromFirmware340)
{
    page->show();
    for (int firmware : {339, 340}) {
        device.FirmwareNumber = uint16_t(firmware);
        page->PageControlFlashChange();
        EXPECT_EQ(!page->Edit(QStringLiteral("edStartScreen"))->isHidden(), firmware >= 340) << firmware;
        EXPECT_EQ(!page->Edit(QStringLiteral("edTempUnits"))->isHidden(), firmware >= 340) << firmware;
    }
    EXPECT_TRUE(page->Edit(QStringLiteral("edFastMeasurements334"))->isHidden());
}

TEST_F(FlashPageTest, ShowingThePageWithoutAnOpenPortSendsNothing)
{
    context.port.Opened = false;
    page->Execute();
    const SimLineSoFar line = SimReadSoFar(sim, context.port.Handle);
    ASSERT_TRUE(line.marked);
    EXPECT_TRUE(line.frames.empty());

    context.port.Opened = true;
    device.FirmwareNumber = 333;
    page->Execute();
    EXPECT_EQ(page->PageControlFlash->currentIndex(), 0);
}

TEST_F(FlashPageTest, BusyControllerIsToldAndNothingSent)
{
    LockHeldElsewhere busy(device.Lock);
    EXPECT_FALSE(page->Actions().Backup());
    busy.Release();
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("busy")));
    ExpectNothingSent();
}

TEST_F(FlashPageTest, AnUnknownFirmwareVersionChoosesNoLayoutAndSendsNothing)
{
    device.FirmwareNumber = 0;   // the firmware text could not be read on connecting
    const QString file = File(QStringLiteral("backup.txt"));
    prompts.AnswerText(file);
    EXPECT_FALSE(page->Actions().Backup());
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("firmware version could not be read"))) << LastMessage().toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(page->Actions().Restore());
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("nothing was sent")));
    ExpectNothingSent();
}

TEST(FlashView, EveryEditHasItsFieldInTheLayoutTable)
{
    TFlashParams334 p{};
    p.Address = 0x2A;
    p.SerialNumber = 1234;
    p.Common.Dac1 = 5400.0f;
    p.Common.Offset[6][0] = 0xAB, p.Common.Offset[6][1] = 0xCD, p.Common.Offset[6][2] = 0xEF;
    p.Common.UMaxCode[1] = 0x1F;
    p.Common.UMaxVolts[0] = 6.0f;
    p.Common.TMax1 = 353.15f;
    p.Tail.A1[0] = 1.129148e-3f;
    p.Pga[6] = 0x0C;
    p.Tail.Checksum = 0x5E;
    const auto texts = FlashViewTexts(FlashViewData(p));
    QHash<QString, QString> byName;
    for (const auto& [name, text] : texts)
        byName.insert(name, text);
    const struct {
        const char* edit;
        const char* text;
    } cases[] = {
        {"edAddress334", "2A"},         {"edSerNum334", "1234"},        {"edDAC1_334", "5.4000E+03"},
        {"edOffset_7_334", "ABCDEF"},   {"edUMax2_334", "001F"},        {"edUMax1_V_334", "6.00E+00"},
        {"edT1_334", "353.15"},         {"edA00_334", "1.129148E-03"},  {"edPGA7_334", "0C"},
        {"edChecksum_334", "5E"},       {"edStartScreen", "00"},        {"edBoot2_334", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byName.value(QString::fromLatin1(c.edit)), QString::fromLatin1(c.text)) << c.edit;
    EXPECT_EQ(texts.size(), 98);
    EXPECT_FALSE(byName.contains(QStringLiteral("edPGA6_333")));
    TFlashParams333 p3{};
    EXPECT_EQ(FlashViewTexts(FlashViewData(p3)).size(), 92);
}
} // namespace

namespace {
TEST_F(FlashPageTest, FailedReloadIsToldOnceAndKeepsTheViews)
{
    page->Actions().Reload();
    ASSERT_EQ(Text("edAddress334"), QStringLiteral("01"));
    Faults({.send = {.onlyChars = 300}});
    prompts.Forget();
    page->Actions().Reload();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(LastMessage(), QStringLiteral("Only 300 of 552 characters came."));
    EXPECT_EQ(Text("edAddress334"), QStringLiteral("01"));
    EXPECT_EQ(Text("edInfo334"), QStringLiteral("KR7700-2 #S01234-"));
}
} // namespace

namespace {
// After a Reload that failed, every view keeps the memory read before, greyed with the cause, and
// so does the thermistor table when its read failed too; a start value just read is not old, a
// loaded file is the file's, and the next Reload that works takes every mark away.
TEST_F(FlashPageTest, AFailedReloadShowsTheMemoryReadBeforeAsOld)
{
    page->PageControlFlash->setCurrentWidget(page->TabThermistorTable);
    const char* const views[] = {"edAddress334", "edSerNum334", "edInfo334", "edAddress333", "edInfo333"};
    auto old = [&](const char* name) { return IsStale(page->Edit(QString::fromLatin1(name))); };

    struct Case {
        const char* name;
        SimDumpFaults dump;
        size_t tableChars;       // 0: the table comes whole
        const char* memory;      // the views' tool tip
        const char* table;       // the table's ("": not old)
        bool startRead;          // the start values (3Bh) were asked after the memory
    };
    const Case cases[] = {
        {"memory short", {.send = {.onlyChars = 300}}, 0, "Old value: only 300 of 552 characters came", "", true},
        {"memory short, table short", {.send = {.onlyChars = 300}}, 200, "Old value: only 300 of 552 characters came",
         "Old value: the thermistor table could not be read (200 of 512 characters)", true},
        // Nothing more is asked after a read that got no answer at all.
        {"memory silent", {.send = {.silent = true}}, 200,
         "Old value: the controller did not answer (0 of 552 characters)",
         "Old value: the thermistor table (command 1Eh) was not read: not sent: the request before it (0x41) got no "
         "reply",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Faults({});
        commands->edit([](SimCommandState& s) { s.thermistorTableFaults = {}; return 0; });
        page->Actions().Reload();
        ASSERT_EQ(Text("edAddress334"), QStringLiteral("01"));
        for (const char* name : views)
            EXPECT_FALSE(old(name)) << name;
        EXPECT_FALSE(IsStale(page->AdvMemo1));

        Faults(c.dump);
        commands->edit([&](SimCommandState& s) { s.thermistorTableFaults.onlyChars = c.tableChars ? std::optional<size_t>(c.tableChars) : std::nullopt; return 0; });
        prompts.Forget();
        page->Actions().Reload();
        EXPECT_EQ(Text("edAddress334"), QStringLiteral("01"));
        for (const char* name : views) {
            QLineEdit* edit = page->Edit(QString::fromLatin1(name));
            EXPECT_TRUE(IsStale(edit)) << name;
            EXPECT_EQ(edit->toolTip(), QString::fromLatin1(c.memory)) << name;
        }
        // The fields are display only: drawn in the disabled group, which must be grey too.
        EXPECT_EQ(page->Edit(QStringLiteral("edAddress334"))->palette().color(QPalette::Disabled, QPalette::Text),
                  StaleColour());
        EXPECT_EQ(old("edBoot2_334"), !c.startRead) << "a start value read just now is not old";
        EXPECT_FALSE(page->AdvMemo1->toPlainText().isEmpty());
        EXPECT_EQ(IsStale(page->AdvMemo1), *c.table != 0);
        if (*c.table)
            EXPECT_EQ(page->AdvMemo1->toolTip(), QString::fromLatin1(c.table));
        // A tab change shows the same memory, still old.
        page->PageControlFlash->setCurrentIndex(0);
        EXPECT_TRUE(old("edAddress333"));
        EXPECT_TRUE(old("edAddress334"));
        page->PageControlFlash->setCurrentWidget(page->TabThermistorTable);
        EXPECT_EQ(IsStale(page->AdvMemo1), *c.table != 0);
    }

    // A loaded file is shown as the file's, not as old memory.
    Faults({});
    commands->edit([](SimCommandState& s) { s.thermistorTableFaults = {}; return 0; });
    const QString file = File(QStringLiteral("own.txt"));
    Write(file, QByteArray::fromStdString(commands->currentDump()));
    prompts.AnswerText(file);
    ASSERT_TRUE(page->Actions().Load());
    for (const char* name : views)
        EXPECT_FALSE(old(name)) << name;

    page->Actions().Reload();
    for (const char* name : views)
        EXPECT_FALSE(old(name)) << name;
    EXPECT_FALSE(IsStale(page->AdvMemo1));
}
} // namespace

namespace {
TEST(FlashFileName, InformationTextAsProposedName)
{
    const struct {
        const char* info;
        const char* stem;
    } cases[] = {
        {"KR7700-2 #S01234-2024", "KR7700-2 #S01234-2024"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there (v1.2)", "tab_here (v1.2)"},
        {"", "KR7700"},
        {"   ", "KR7700"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InformationFileStem(QString::fromLatin1(c.info)), QString::fromLatin1(c.stem)) << c.info;
    EXPECT_EQ(InformationFileStem(QString(150, QLatin1Char('x'))), QString(100, QLatin1Char('x')));
}

TEST_F(FlashPageTest, SaveWritesTheShownDumpOrTableWholeOrNothing)
{
    const std::string table = SimDefaultThermistorTable();
    struct Case {
        const char* name;
        TFlashShown shown;
        bool reload;                   // Reload first (the dump and, on this controller, the table)
        std::optional<size_t> badAt;   // the table comes with a 0xFF here
        QByteArray written;            // empty: refused
        QString told;                  // fragment of the refusal
        bool named = false;            // the controller's lines carry names besides their mark
    };
    // Printable characters other than digits are the controller's own: such a table is saved.
    std::string named = table;
    for (int line : {2, 9, 20})
        named.replace(size_t(line) * 16, 14, "PT-1000 ~ a/b ");
    const Case cases[] = {
        {"table", TFlashShown::ThermistorTable, true, {}, QByteArray::fromStdString(table), {}},
        {"layout 334", TFlashShown::Layout334, true, {}, QByteArray::fromStdString(commands->currentDump()), {}},
        {"layout 333 converted", TFlashShown::Layout333, true, {}, "0110", {}},
        {"table not read", TFlashShown::ThermistorTable, false, {}, {}, QStringLiteral("has not been read")},
        {"dump not read", TFlashShown::Layout334, false, {}, {}, QStringLiteral("The shown dump")},
        // A table with a byte no text holds is a failed read: Reload says which byte, and
        // there is no table to save.
        {"table with 0xFF", TFlashShown::ThermistorTable, true, 37, {}, QStringLiteral("has not been read")},
        {"table with names", TFlashShown::ThermistorTable, true, {}, QByteArray::fromStdString(named), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.ClearDumps();
        device.ClearThermistorTable();
        commands->edit([&](SimCommandState& s) {
            s.thermistorTableFaults = {};
            s.thermistorTableFaults.badAt = c.badAt;
            s.thermistorTableFaults.badByte = 0xFF;
            s.thermistorTable = c.named ? named : table;
            return 0;
        });
        prompts.Forget();
        if (c.reload)
            page->Actions().Reload();
        if (c.badAt)
            EXPECT_EQ(LastMessage(), QStringLiteral("The thermistor table could not be read: it has a byte 0xFF at "
                                                    "character 38 (line 3), not a printable character."));
        prompts.Forget();
        const QString path = File(QStringLiteral("saved.txt"));
        QFile::remove(path);
        prompts.AnswerText(path);
        EXPECT_EQ(page->Actions().Save(c.shown), !c.written.isEmpty()) << LastMessage();
        if (c.written.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_TRUE(LastMessage().contains(c.told)) << LastMessage();
            EXPECT_TRUE(LastMessage().endsWith(QStringLiteral("Nothing was written."))) << LastMessage();
        } else if (c.written.size() == 4) {
            EXPECT_EQ(Read(path).size(), 548);
            EXPECT_TRUE(Read(path).startsWith(c.written));
        } else {
            EXPECT_EQ(Read(path), c.written);
        }
    }
}

TEST_F(FlashPageTest, SaveTellsAFailedWrite)
{
    page->Actions().Reload();
    prompts.Forget();
    prompts.AnswerText(File(QStringLiteral("no such folder/table.txt")));
    EXPECT_FALSE(page->Actions().Save(TFlashShown::ThermistorTable));
    EXPECT_TRUE(LastMessage().startsWith(QStringLiteral("The file could not be written:"))) << LastMessage();
}

TEST_F(FlashPageTest, LoadRefusesABadFileBeforeAskingTheControllerAndChangesNothing)
{
    page->Actions().Reload();
    const std::string own = commands->currentDump();
    std::string badHeader = own;
    badHeader[3] = '3';
    std::string badDigit = own;
    badDigit[100] = 'G';
    QDir(home.path()).mkdir(QStringLiteral("folder.txt"));
    struct Case {
        const char* name;
        QString file;
        QByteArray content;   // written unless empty
        QString told;
    };
    const Case cases[] = {
        {"missing", QStringLiteral("missing.txt"), {}, QStringLiteral("does not exist")},
        {"unreadable", QStringLiteral("folder.txt"), {}, QStringLiteral("cannot be read")},
        {"thermistor table", QStringLiteral("table.txt"), QByteArray::fromStdString(SimDefaultThermistorTable()) + "\r\n",
         QStringLiteral("holds a thermistor table")},
        {"over 64 KiB", QStringLiteral("big.txt"), QByteArray(70000, '0'), QStringLiteral("not a memory dump")},
        {"unknown length", QStringLiteral("short.txt"), QByteArray(100, '0'), QStringLiteral("not a memory dump")},
        {"wrong header", QStringLiteral("header.txt"), QByteArray::fromStdString(badHeader), QStringLiteral("not a memory dump")},
        {"not a digit", QStringLiteral("digit.txt"), QByteArray::fromStdString(badDigit), QStringLiteral("not a memory dump")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.isEmpty())
            Write(File(c.file), c.content);
        sim.clearLog();
        prompts.Forget();
        prompts.AnswerText(File(c.file));
        EXPECT_FALSE(page->Actions().Load());
        ASSERT_EQ(prompts.Count(), 2);
        EXPECT_TRUE(LastMessage().contains(c.told)) << LastMessage();
        EXPECT_TRUE(LastMessage().endsWith(QStringLiteral("Nothing was loaded.")));
        ExpectNothingSent();
        EXPECT_EQ(device.FlashDumpText(334), own);
        EXPECT_EQ(Text("edAddress334"), QStringLiteral("01"));
    }
}

TEST_F(FlashPageTest, LoadShowsTheFileInBothViewsAfterTheIdentityCheck)
{
    page->Actions().Reload();
    const std::string own = commands->currentDump();
    // This controller's memory in the older layout at address 5: the identity matches.
    char d333[kFlashDump333Size + 1] = {};
    char d334[kFlashDump334Size + 1] = {};
    std::memcpy(d334, own.data(), own.size());
    ConvertFlashDump(334, 333, d333, d334);
    std::string same(d333);
    same.replace(4, 2, "05");
    SimSealDump(same);
    std::string other = own;   // another device's information text, address 7
    other.replace(4, 6, "075858");
    SimSealDump(other);
    Write(File(QStringLiteral("same.txt")), QByteArray::fromStdString(same));
    Write(File(QStringLiteral("other.txt")), QByteArray::fromStdString(other));

    struct Case {
        const char* name;
        const char* file;
        std::vector<QMessageBox::StandardButton> buttons;
        bool asked, taken;
        const char* shown;
    };
    const Case cases[] = {
        {"same device, older layout", "same.txt", {}, false, true, "05"},
        {"other device, No", "other.txt", {QMessageBox::No}, true, false, "01"},
        {"other device, Yes", "other.txt", {QMessageBox::Yes}, true, true, "07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->Actions().Reload();
        prompts.Forget();
        prompts.AnswerText(File(QString::fromLatin1(c.file)));
        for (auto b : c.buttons)
            prompts.AnswerButton(b);
        EXPECT_EQ(page->Actions().Load(), c.taken);
        EXPECT_EQ(prompts.Count() == 2 && LastMessage().startsWith(QStringLiteral("Error comparison.")), c.asked)
            << LastMessage();
        EXPECT_EQ(Text("edAddress334"), QString::fromLatin1(c.shown));
        EXPECT_EQ(Text("edAddress333"), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(commands->snapshot().dumpWrites, 0u) << "load writes nothing to the controller";

    // A controller that does not answer cannot vouch for the file: asked in those words.
    Faults({.send = {.silent = true}});
    prompts.Forget();
    prompts.AnswerText(File(QStringLiteral("same.txt")));
    prompts.AnswerButton(QMessageBox::Cancel);
    EXPECT_FALSE(page->Actions().Load());
    EXPECT_TRUE(LastMessage().startsWith(QStringLiteral("The controller's memory could not be read: The controller did not "
                                                        "answer")))
        << LastMessage();
    EXPECT_EQ(Text("edAddress334"), QStringLiteral("07")) << "the views keep what they showed";
}

TEST_F(FlashPageTest, ReloadReadsTheThermistorTableIntoItsTab)
{
    page->PageControlFlash->setCurrentWidget(page->TabThermistorTable);
    page->Actions().Reload();
    const QStringList lines = page->AdvMemo1->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines[17], QString::fromStdString(SimDefaultThermistorTable().substr(17 * 16, 16)));
    EXPECT_TRUE(device.ThermistorLineValid[17]);
    EXPECT_FALSE(device.ThermistorLineValid[16]);
    // "Save" writes what the current tab shows.
    const QString path = File(QStringLiteral("tab.txt"));
    prompts.AnswerText(path);
    page->RzBitBtn17->click();
    EXPECT_EQ(Read(path), QByteArray::fromStdString(SimDefaultThermistorTable()));

    // A table that stops: told, and the table read before stays.
    commands->edit([](SimCommandState& s) { s.thermistorTableFaults.onlyChars = 200; return 0; });
    prompts.Forget();
    page->Actions().Reload();
    EXPECT_EQ(LastMessage(), QStringLiteral("The thermistor table could not be read (200 of 512 characters)."));
    EXPECT_EQ(page->AdvMemo1->toPlainText().split(QLatin1Char('\n')), lines);
}
} // namespace

namespace {
std::vector<uint8_t> SentCommands(const SimLineSoFar& line)
{
    std::vector<uint8_t> out;
    for (const auto& f : line.frames)
        out.push_back(f.command);
    return out;
}

// A Reload on a controller that does not answer: the memory read alone goes out and one box says
// so; neither the thermistor table (1Eh) nor the start values (3Bh) are asked after it, and the
// table shown from before is marked as not read again, with why.
TEST_F(FlashPageTest, AReloadOnASilentControllerEndsAtItsFirstUnansweredRequest)
{
    page->PageControlFlash->setCurrentWidget(page->TabThermistorTable);
    page->Actions().Reload();
    ASSERT_EQ(Text("edAddress334"), QStringLiteral("01"));
    ASSERT_FALSE(page->AdvMemo1->toPlainText().isEmpty());

    sim.setFaults({.silent = true});
    device.FlashLimits.FirstChar = peer::kSilent;
    sim.clearLog();
    prompts.Forget();
    page->Actions().Reload();
    const SimLineSoFar line = SimReadSoFar(sim, context.port.Handle);
    ASSERT_TRUE(line.marked);
    EXPECT_EQ(SentCommands(line), (std::vector<uint8_t>{0x41}));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(LastMessage(), QStringLiteral("The controller did not answer (0 of 552 characters)."));
    EXPECT_TRUE(IsStale(page->Edit(QStringLiteral("edAddress334"))));
    EXPECT_TRUE(IsStale(page->AdvMemo1));
    EXPECT_EQ(page->AdvMemo1->toolTip(),
              QStringLiteral("Old value: the thermistor table (command 1Eh) was not read: not sent: the request before it "
                             "(0x41) got no reply"));
}

// One rule for every read of the memory, by Reload or by Backup: a read that fails marks the views
// old with its cause, a read that works takes the mark from the views it refills (a Backup
// refills the controller's layout only; the other keeps what it showed, still marked).
TEST_F(FlashPageTest, AFailedReadMarksTheViewsOldAndAGoodOneClearsThem)
{
    page->Actions().Reload();
    ASSERT_EQ(Text("edAddress334"), QStringLiteral("01"));
    auto old = [&](const char* name) { return IsStale(page->Edit(QString::fromLatin1(name))); };
    const QString silentCause = QStringLiteral("Old value: the controller did not answer (0 of 552 characters)");
    struct Step {
        const char* name;
        bool backup;          // else Reload
        bool silent;          // the dump gets no answer
        bool old334, old333;  // the controller's layout, the other one
    };
    const Step steps[] = {
        {"reload fails", false, true, true, true},
        {"backup works", true, false, false, true},
        {"reload works", false, false, false, false},
        {"backup fails", true, true, true, true},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Faults(s.silent ? SimDumpFaults{.send = {.silent = true}} : SimDumpFaults{});
        prompts.Forget();
        if (s.backup) {
            prompts.AnswerText(File(QStringLiteral("backup%1.txt").arg(++n)));
            EXPECT_EQ(page->Actions().Backup(), !s.silent);
            if (!s.silent)
                EXPECT_EQ(LastMessage(), QStringLiteral("Congratulations. Backup file successfully completed."));
        } else {
            page->Actions().Reload();
        }
        EXPECT_EQ(Text("edAddress334"), QStringLiteral("01")) << "the views keep what they showed";
        EXPECT_EQ(old("edAddress334"), s.old334);
        EXPECT_EQ(old("edInfo334"), s.old334);
        EXPECT_EQ(old("edAddress333"), s.old333);
        if (s.old334)
            EXPECT_EQ(page->Edit(QStringLiteral("edAddress334"))->toolTip(), silentCause);
    }
}
} // namespace

namespace {
// A named pipe or a folder chosen in "load" or "2.2 Restore": refused at once with the path and
// why, and nothing is sent. Opening a pipe nobody writes into would hold the window: should an
// action not come back, something writes into the pipe after seconds, so the case ends (and
// fails) instead of hanging.
TEST_F(FlashPageTest, ANamedPipeOrAFolderIsRefusedAtOnceByLoadAndRestore)
{
    const QString pipe = File(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = File(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QString path;
        bool restore;   // else load
    };
    const Case cases[] = {
        {"load, a pipe", pipe, false},
        {"load, a folder", folder, false},
        {"restore, a pipe", pipe, true},
        {"restore, a folder", folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearLog();
        prompts.Forget();
        prompts.AnswerText(c.path);
        std::atomic<bool> returned{false}, released{false};
        std::thread release([&] {
            const auto bound = std::chrono::steady_clock::now() + 5s;
            while (!returned) {
                if (c.path == pipe && std::chrono::steady_clock::now() >= bound) {
                    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        released = true;
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        const bool taken = c.restore ? page->Actions().Restore() : page->Actions().Load();
        returned = true;
        release.join();
        EXPECT_FALSE(released) << "the window waited on the pipe";
        EXPECT_FALSE(taken);
        ASSERT_EQ(prompts.Count(), 2);
        EXPECT_TRUE(LastMessage().contains(QDir::toNativeSeparators(c.path) + QStringLiteral(" is not a regular file")))
            << LastMessage();
        EXPECT_TRUE(LastMessage().contains(c.restore ? QStringLiteral("Nothing was sent.") : QStringLiteral("Nothing was loaded.")))
            << LastMessage();
        EXPECT_EQ(sim.frameCount(), 0u);
    }
    EXPECT_EQ(commands->snapshot().dumpWrites, 0u);
}
} // namespace
