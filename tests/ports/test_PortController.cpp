// Opening and closing ports against the simulated controller, the stored per-port settings,
// the communication page's Apply and the RS-485 address selection, through the port logic the
// main window shows.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <functional>
#include <mutex>
#include <thread>

#include "PortsTestSupport.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/serial/SerialPort.h"
#include "tests/common/LockHeldElsewhere.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFaultSpec.h"
#include "tests/sim/SimLineMarker.h"

namespace {
class PortControllerSim : public ::testing::Test {
protected:
    explicit PortControllerSim(SimOptions options = {}) : sim(options) {}

    void SetUp() override
    {
        PortsTestApp();
        // The address probe reads the extended address by command 0x4B's request format.
        TCommands table;
        ASSERT_TRUE(LoadCommandFormats(std::string(qgetenv("KR7700_SOURCE_DIR").constData()) + "/resources/CmdFormat.ini", table));
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        cmdName = QString::fromStdString(sim.commandPortName());
        streamName = QString::fromStdString(sim.streamPortName());
        // The stream port comes first in the list: the command port must still open first.
        scan.ports = {Scanned(streamName, "Unknown", "{sim}"), Scanned(cmdName, "RS232", "{sim}", "", false, 1),
                      Scanned("ttyKR404", "Unknown")};
        Build();
    }
    void TearDown() override
    {
        if (controller && controller->AnyPortOpen())
            controller->Close();
        controller.reset();
        sim.stop();
        TemperatureOffset = 0;
    }
    // A window's worth of port logic over the same settings: a second call is a second instance.
    void Build()
    {
        // The controller holds references to *list and *host, so the old instance is destroyed
        // before those two are replaced.
        controller.reset();
        list = std::make_unique<TSerialPortList>();
        host = std::make_unique<RecordingHost>();
        list->SetEnumerator(&scan);
        // The getter always returns the fixture's one TKR7700Adv, so every instance built here
        // drives the same device object and the same lock.
        controller = std::make_unique<TPortController>(*list, settings.store, [this] { return &device; }, *host);
        // ScanBaud reads the field at each call, so a test can change scanBaud and the next Open
        // uses it without a rebuild.
        controller->ScanBaud = [this] { return scanBaud; };
        controller->SetPrompter(&prompts);
        // The probe's reply ends its wait; only a probe nobody answers waits it out (set there).
        controller->SetProbeTimeout(uint32_t(peer::kAnswers.count()));
        // Rescan fills the list from the fake enumerator, so a port added to scan.ports only shows
        // after Build runs again.
        controller->Rescan();
    }
    // FindPort turns a port name into its row index, and R reads that row.
    int Row(const QString& name) const { return list->FindPort(name); }
    const TPortRow& R(const QString& name) const { return list->Row(Row(name)); }
    // The command port gets the first selection column and the stream port the second, the pair
    // Open needs for a connection with a telemetry line.
    void MarkBoth()
    {
        list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
        list->CellClick(Row(streamName), TSerialPortList::colSelected2);
    }
    // The commands the simulator got (the markers of FramesSoFar left out).
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> out;
        for (const auto& f : sim.frames())
            if (f.address != kSimMarkerAddress || f.command != kSimMarkerCommand)
                out.push_back(f.command);
        return out;
    }
    std::unique_ptr<QSettings> Stored() { return settings.store.Open(); }
    // The frames the simulator got from everything written on the command line so far: checked
    // once it has read the line to a marker, never right after the action.
    std::vector<SimFrameRecord> FramesSoFar()
    {
        // With the command port closed, the test opens the line itself at 19200 to write the
        // marker and closes that handle again; while it is open, the controller's own handle is
        // used, because an open port cannot be opened a second time.
        HANDLE own = R(cmdName).IsOpen() ? nullptr : OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        const SimLineSoFar line = SimReadSoFar(sim, own ? own : R(cmdName).PortHandle());
        if (own)
            CloseCOM(own);
        // An unmarked read means the simulator did not reach the marker, so the frames returned
        // may be incomplete.
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return line.frames;
    }

    // Declared first, so it is destroyed after the controller, host and list below.
    SimController sim;
    // Holding the returned set keeps the installed command handlers alive for the whole test.
    std::shared_ptr<SimCommandSet> commands;
    QString cmdName, streamName;
    FakeEnumerator scan;
    // The same store goes into every Build, so a second instance finds what the first one stored.
    TempSettings settings;
    TKR7700Adv device;
    // Records every box it is asked to show and answers each from its script.
    ScriptedPrompter prompts;
    // The speed Open uses for a port, read through ScanBaud.
    int scanBaud = 19200;
    std::unique_ptr<TSerialPortList> list;
    std::unique_ptr<RecordingHost> host;
    // Declared last, so it is destroyed before the list and host it refers to.
    std::unique_ptr<TPortController> controller;
};

// Answers like the scripted prompter and notes, while each box is up, whether another thread (a
// worker about to talk on the line) could take the controller object's lock.
class LockWatchingPrompter final : public Prompter {
public:
    explicit LockWatchingPrompter(std::recursive_mutex& lock) : lock_(lock) {}
    QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        // The try runs on another thread because a recursive_mutex would let the thread that owns
        // it lock it again; get() waits for that answer before the box is answered, and true means
        // no thread held the lock while the box was up.
        lockFree.push_back(std::async(std::launch::async, [this] {
                               std::unique_lock<std::recursive_mutex> tried(lock_, std::try_to_lock);
                               return tried.owns_lock();
                           }).get());
        // Every box is forwarded to script, so counts and answers are those of the scripted
        // prompter.
        return script.Message(parent, caption, text, icon, buttons, defaultButton);
    }
    bool InputText(QWidget* p, const QString& c, const QString& t, QString& v) override { return script.InputText(p, c, t, v); }
    QString OpenFileName(QWidget* p, const QString& c, const QString& d, const QString& f) override
    {
        return script.OpenFileName(p, c, d, f);
    }
    QString SaveFileName(QWidget* p, const QString& c, const QString& d, const QString& f) override
    {
        return script.SaveFileName(p, c, d, f);
    }
    QString ExistingDirectory(QWidget* p, const QString& c, const QString& d) override
    {
        return script.ExistingDirectory(p, c, d);
    }
    QMessageBox::StandardButton HtmlDialog(QWidget* p, const THtmlDialog& d) override { return script.HtmlDialog(p, d); }

    ScriptedPrompter script;
    // One entry per Message call, in the order the boxes came.
    std::vector<bool> lockFree;

private:
    // Only a reference: the mutex must outlive this prompter.
    std::recursive_mutex& lock_;
};

class RS485Sim : public PortControllerSim {
protected:
    // The simulator answers at address 5, reports interface 1, which the tests read as "RS485
    // (network)", and runs without the stream line.
    RS485Sim() : PortControllerSim(SimOptions{.address = 5, .interface = 1, .withStream = false}) {}
};
} // namespace

TEST_F(PortControllerSim, OpenConnectsTheCommandPortThenTheStreamPortAndCloseFreesBoth)
{
    // A port that wasn't open keeps what it had stored.
    Stored()->setValue(QStringLiteral("SerialPorts/ttyKR404/DeviceAddress"), 99);
    MarkBoth();
    // Open returns true once every marked port has opened.
    ASSERT_TRUE(controller->Open());

    EXPECT_TRUE(R(cmdName).IsOpen());
    // CommandInterface 1 marks the port the commands go through; the stream port gets 0.
    EXPECT_EQ(R(cmdName).CommandInterface, 1);
    EXPECT_EQ(R(cmdName).State, psOpen);
    EXPECT_TRUE(R(streamName).IsOpen());
    EXPECT_EQ(R(streamName).CommandInterface, 0);
    EXPECT_EQ(list->CurrentRow(), Row(cmdName));
    // device.Ports[0] is the command line and Ports[1] the stream line, each with the handle of
    // its row.
    EXPECT_EQ(device.Ports[0].Handle, R(cmdName).PortHandle());
    EXPECT_EQ(device.Ports[1].Handle, R(streamName).PortHandle());

    // The identity first, then telemetry off for the stream port, through the registered command port.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x05, 0x04, 0x03, 0x4A, 0x08, 0x54, 0x4B, 0x40}));
    // The last frame is the stream port's telemetry request, sent through the command port as the
    // comment above says.
    EXPECT_EQ(sim.frames().back().data, (std::vector<uint8_t>{0x02, 0x00, 10, 0x00, 0x00}));
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("KR7700-2 #S01234-2024 (KR7700 v2.340)"));
    EXPECT_EQ(controller->Banner().Label40, QStringLiteral("command interface RS232 WAKE-BIN 19200 baud (") + cmdName + ")");
    EXPECT_EQ(controller->Communication().GroupCaption, QStringLiteral("command interface RS232 WAKE-BIN 19200 baud"));
    EXPECT_EQ(TemperatureOffset, -273.15);
    // While a port is open the grid is disabled and the menu button and device actions are on;
    // Close turns all three back.
    EXPECT_FALSE(host->gridEnabled);
    EXPECT_TRUE(host->menuButton);
    EXPECT_TRUE(host->deviceActions.back());
    // AccessCOM fails while the port is held open.
    EXPECT_FALSE(AccessCOM(sim.commandPortPath().c_str()));

    ASSERT_TRUE(controller->Close());
    for (const QString& name : {cmdName, streamName}) {
        EXPECT_FALSE(R(name).IsOpen());
        EXPECT_EQ(R(name).State, psClosed);
        EXPECT_EQ(R(name).CommandInterface, 0);
    }
    EXPECT_EQ(device.Ports[0].Open, 0);
    EXPECT_EQ(device.Ports[1].Open, 0);
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str()));
    EXPECT_TRUE(AccessCOM(sim.streamPortPath().c_str()));
    EXPECT_TRUE(host->gridEnabled);
    EXPECT_FALSE(host->menuButton);
    EXPECT_FALSE(host->deviceActions.back());
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("Select and open port to which the device is connected"));

    auto s = Stored();
    // "SerialPorts" holds the name of the last command port, which a later instance uses to choose
    // its current row.
    EXPECT_EQ(s->value(QStringLiteral("SerialPorts")).toString(), cmdName);
    EXPECT_EQ(s->value(TPortSettingsStore::Group(cmdName) + "/CommandInterface").toInt(), 1);
    EXPECT_EQ(s->value(TPortSettingsStore::Group(cmdName) + "/DeviceAddress").toInt(), 1);
    EXPECT_EQ(s->value(TPortSettingsStore::Group(streamName) + "/CommandInterface").toInt(), 0);
    // 28 and 20 are the sizes of the Win32 DCB and COMMTIMEOUTS structures (the latter five
    // DWORDs), so whole structures are stored.
    EXPECT_EQ(s->value(TPortSettingsStore::Group(cmdName) + "/dcb").toByteArray().size(), 28);
    EXPECT_EQ(s->value(TPortSettingsStore::Group(cmdName) + "/commtimeouts").toByteArray().size(), 20);
    // ttyKR404 was never opened: its 99 survives and no dcb is written for it.
    EXPECT_EQ(s->value(QStringLiteral("SerialPorts/ttyKR404/DeviceAddress")).toInt(), 99);
    EXPECT_FALSE(s->contains(QStringLiteral("SerialPorts/ttyKR404/dcb")));
}

// The stream port's "telemetry off" (0x40) that fails is said once the opening is over, with
// the port and the cause; one that works says nothing.
TEST_F(PortControllerSim, AFailedTelemetryOffAtOpeningIsSaid)
{
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> reply;   // to 0x40; nullopt: silent
        const char* cause;
    };
    const Case cases[] = {
        {"silent", std::nullopt, "no reply"},
        {"refused", SimWithStatus({}, 0x0010), "0x0010"},
    };
    MarkBoth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures the array element, which lives for the whole test; nullopt keeps
        // the simulator silent on 0x40, the other case gives a status-only reply with 0x0010.
        sim.setHandler(0x40, [&c](const SimRequest&) { return c.reply; });
        // Cleared for each case so exactly that opening's messages are counted.
        host->statusMessages.clear();
        ASSERT_TRUE(controller->Open());
        EXPECT_TRUE(R(streamName).IsOpen());
        ASSERT_EQ(host->statusMessages.size(), 1u);
        const QString& text = host->statusMessages[0];
        EXPECT_TRUE(text.startsWith(QStringLiteral("The telemetry output (0x40) was not switched off when ") + streamName +
                                    QStringLiteral(" was opened: ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.cause))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("the controller may be sending telemetry already."))) << text.toStdString();
        ASSERT_TRUE(controller->Close());
        // The marks are set again only where Close left them off, so each case opens both ports.
        if (!R(cmdName).Selected1)
            list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
        if (!R(streamName).Selected2)
            list->CellClick(Row(streamName), TSerialPortList::colSelected2);
    }
}

TEST_F(PortControllerSim, ASecondInstanceFindsTheStoredSettingsAndOpensAtTheScanSpeed)
{
    MarkBoth();
    ASSERT_TRUE(controller->Open());
    // Nothing is stored before the first Close, so this opening uses the defaults.
    EXPECT_EQ(sim.commandBaud(), 19200u) << "no stored settings: the defaults at 19200";
    ASSERT_TRUE(controller->Close());

    scanBaud = 38400;
    // A second instance over the same settings, with the scan speed now 38400.
    Build();
    EXPECT_EQ(list->CurrentRow(), Row(cmdName)) << "the list stands on the last command port";
    // The port page shows what Close stored for the current row, not the scan speed.
    EXPECT_TRUE(controller->PortPageBaudSelected());
    EXPECT_EQ(controller->PortPage().value(QStringLiteral("BaudRate")), QStringLiteral("19200"));
    EXPECT_EQ(controller->PortPage().value(QStringLiteral("fDtrControl")), QStringLiteral("DISABLE"));
    EXPECT_EQ(controller->PortPage().value(QStringLiteral("fRtsControl")), QStringLiteral("ENABLE"));
    EXPECT_EQ(controller->PortPage().value(QStringLiteral("ReadTotalTimeoutConstant")), QStringLiteral("1000"));
    // 4294967295 is MAXDWORD.
    EXPECT_EQ(controller->PortPage().value(QStringLiteral("ReadIntervalTimeout")), QStringLiteral("4294967295"));

    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    // Open uses the scan speed, 38400, not the stored 19200.
    EXPECT_EQ(sim.commandBaud(), 38400u);
    // The rebuilt list has only the command port marked, so the stream port stays closed.
    EXPECT_FALSE(R(streamName).IsOpen()) << "only marked ports open";
}

TEST_F(PortControllerSim, NothingMarkedOpensNothingAndACommandRowWithoutAddressBecomesAStreamPort)
{
    // With nothing marked Open returns false and the grid stays enabled.
    EXPECT_FALSE(controller->Open());
    EXPECT_TRUE(host->gridEnabled);
    EXPECT_FALSE(controller->AnyPortOpen());

    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    // The cell refuses 0; a row can still hold it (from an older list).
    list->Edit(Row(cmdName), [](TPortRow& r) { r.DevAddress = 0; });
    ASSERT_TRUE(controller->Open());
    EXPECT_TRUE(R(cmdName).IsOpen());
    EXPECT_EQ(R(cmdName).CommandInterface, 0);
    // A row without address is bound as the stream line, Ports[1].
    EXPECT_EQ(device.Ports[1].Handle, R(cmdName).PortHandle());
    EXPECT_TRUE(FramesSoFar().empty()) << "no identity read and no command port for the telemetry request";
    // The banner says why nothing was read.
    EXPECT_TRUE(controller->Banner().Label39.contains(QStringLiteral("device address of ") + cmdName + " is 0x00"));
    EXPECT_FALSE(host->deviceActions.back());
}

TEST_F(PortControllerSim, CloseWaitsForABusyObjectAndNeverMarksAHeldPortClosed)
{
    MarkBoth();
    ASSERT_TRUE(controller->Open());
    // A short wait so the refused Close returns quickly.
    controller->SetCloseWait(std::chrono::milliseconds(100));
    LockHeldElsewhere busy(device.Lock);
    // Close gives up after the wait, shows one Warning box, and leaves the ports open and the grid
    // disabled.
    EXPECT_FALSE(controller->Close());
    busy.Release();

    EXPECT_TRUE(R(cmdName).IsOpen()) << "the command port is still held by the object";
    EXPECT_FALSE(AccessCOM(sim.commandPortPath().c_str()));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Warning"));
    EXPECT_FALSE(host->gridEnabled);

    // Once the lock is released the same Close succeeds and frees the line.
    EXPECT_TRUE(controller->Close());
    EXPECT_FALSE(R(cmdName).IsOpen());
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str()));
}

TEST_F(PortControllerSim, AddressChangeFromOneToFiveMovesEveryLaterRequest)
{
    // The handler moves the simulator to the first payload byte before it answers, so later
    // requests reach it only at the new address.
    sim.setHandler(0x07, [this](const SimRequest& r) {
        sim.setAddress(r.payload.at(0));
        return std::optional<std::vector<uint8_t>>(SimWithStatus({}));
    });
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    // The log is cleared so only Apply's frames are counted.
    sim.clearLog();

    // Apart from Address, these match what Open read (interface 0, speed index 1), so only the
    // address differs.
    TCommunicationInput in;
    in.Address = 5;
    in.AdvAddressText = QStringLiteral("0200");
    in.Interface = 0;
    in.BaudIndex = 1;
    in.WakeMode = 0;
    EXPECT_TRUE(controller->CommunicationApply(in));
    // Only the address changed: only 0x07 goes out, and no question (the connection stays).
    const auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 0x07);
    EXPECT_EQ(frames[0].address, 1) << "the new address goes to the old one";
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x02, 0x00, 5}));
    EXPECT_EQ(R(cmdName).DevAddress, 5);
    // The terminal address is two hex digits, a dash and the extended address text: 5 and "0200"
    // give "05-0200".
    EXPECT_EQ(controller->EditAddress(), QStringLiteral("05-0200"));
    EXPECT_EQ(host->editAddress, QStringLiteral("05-0200"));
    // One information box and no question, since the connection stays.
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("The device address is now 0x05."));
    EXPECT_TRUE(R(cmdName).Connected());

    // Nothing changed: nothing goes out; the next request reaches the controller at 5.
    sim.clearLog();
    prompts.Forget();
    EXPECT_TRUE(controller->CommunicationApply(in));
    // FramesSoFar waits for the simulator to read a marker, so an empty result really means
    // nothing was sent.
    EXPECT_TRUE(FramesSoFar().empty());
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Nothing to apply")));
    uint8_t raw[64] = {0};
    // ReadId is sent by the device object itself; its frame at address 5 shows the object took the
    // new address.
    EXPECT_TRUE(device.ReadId(raw));
    EXPECT_EQ(sim.frames().back().address, 5);

    // A refused address change says why and changes nothing.
    sim.setHandler(0x07, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(SimWithStatus({}, 0x0010)); });
    prompts.Forget();
    // 9 is a change, so 0x07 is sent and refused; the row keeps 5.
    in.Address = 9;
    EXPECT_FALSE(controller->CommunicationApply(in));
    EXPECT_EQ(R(cmdName).DevAddress, 5);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("status 0x0010")));
}

TEST_F(PortControllerSim, ASpeedChangeTellsToReopenAndARefusedOneIsReported)
{
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    TCommunicationInput in;
    // Address and extended address match the controller's, so only the speed differs; index 4 is
    // shown as 115200 in the question below.
    in.Address = 1;
    in.AdvAddressText = QStringLiteral("0200");
    in.BaudIndex = 4;
    // The boxes showed what the controller reported, not the scan speed box.
    EXPECT_EQ(controller->Communication().BaudIndex, 1);
    EXPECT_EQ(controller->Communication().Interface, 0);

    // A change that cuts the connection is asked first: "No" sends nothing.
    sim.clearLog();
    // The script answers No to the question; Apply returns false and sends nothing.
    prompts.AnswerButton(QMessageBox::No);
    EXPECT_FALSE(controller->CommunicationApply(in));
    EXPECT_TRUE(FramesSoFar().empty());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("RS232 WAKE-BIN 115200 baud")));

    prompts.Forget();
    prompts.AnswerButton(QMessageBox::Yes);
    // With Yes, only 0x4B goes out because the address stays the same.
    EXPECT_TRUE(controller->CommunicationApply(in));
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0x4B}) << "the address did not change: no 0x07";
    EXPECT_EQ(sim.frames().back().data, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x04}));
    // The port is still at its speed and nothing claims otherwise; the next Open uses the new one.
    EXPECT_EQ(sim.commandBaud(), 19200u);
    EXPECT_EQ(host->scanBaud, 115200);
    EXPECT_EQ(R(cmdName).Link, lkChanged);
    EXPECT_FALSE(host->deviceActions.back());
    EXPECT_TRUE(controller->Banner().Label40.contains(QStringLiteral("open it again at 115200 baud")));
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_TRUE(prompts.Questions()[1].text.contains(QStringLiteral("open it again at 115200 baud")));
    ASSERT_TRUE(controller->Close());
    // Bytes 4 to 7 of a DCB hold BaudRate; 00 c2 01 00 read little-endian is 0x0001C200, which is
    // 115200.
    EXPECT_EQ(Stored()->value(TPortSettingsStore::Group(cmdName) + "/dcb").toByteArray().mid(4, 4),
              QByteArray::fromHex("00c20100")) << "Close keeps the new speed for the port";
    // The host only records the new speed; ScanBaud reads the fixture's field, so it is set here
    // for the next Open.
    scanBaud = 115200;
    ASSERT_TRUE(R(cmdName).Selected1) << "the mark stays after Close";
    ASSERT_TRUE(controller->Open());
    EXPECT_EQ(sim.commandBaud(), 115200u);
    EXPECT_TRUE(R(cmdName).Connected());
    EXPECT_TRUE(controller->Banner().Label40.startsWith(QStringLiteral("command interface RS232 WAKE-BIN 115200 baud")));

    prompts.Forget();
    // Now 0x4B is refused; going back to index 1 is again a speed change, so there are two boxes:
    // the question, then the Error.
    sim.setHandler(0x4B, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(SimWithStatus({}, 0x0010)); });
    in.BaudIndex = 1;
    prompts.AnswerButton(QMessageBox::Yes);
    EXPECT_FALSE(controller->CommunicationApply(in));
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Error"));
    EXPECT_TRUE(R(cmdName).Connected()) << "a refused change leaves the connection as it was";

    // An extended address that isn't hexadecimal ends the Apply before the request.
    sim.clearLog();
    // "zz" is no hexadecimal number, so Apply stops before sending anything.
    in.AdvAddressText = QStringLiteral("zz");
    EXPECT_FALSE(controller->CommunicationApply(in));
    EXPECT_TRUE(FramesSoFar().empty());

    // A box with no selection (a speed the controller reported that the list lacks) never goes
    // out as index 255.
    in.AdvAddressText = QStringLiteral("0200");
    // -1 in either box means no selection, and index 5 is refused too; each case gives one box and
    // no frame.
    for (auto [iface, baud] : {std::pair{0, -1}, std::pair{-1, 1}, std::pair{0, 5}}) {
        prompts.Forget();
        in.Interface = iface;
        in.BaudIndex = baud;
        EXPECT_FALSE(controller->CommunicationApply(in)) << iface << " " << baud;
        EXPECT_TRUE(FramesSoFar().empty()) << iface << " " << baud;
        EXPECT_EQ(prompts.Count(), 1);
    }
}

TEST_F(PortControllerSim, TimeoutApplyOnAClosedRowShowsTheSystemMessage)
{
    // ttyKR404 is never opened, so SetCommTimeouts fails on it and the box caption names that
    // call.
    list->SetCurrentRow(Row(QStringLiteral("ttyKR404")));
    // The five texts are in COMMTIMEOUTS field order: ReadIntervalTimeout,
    // ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant, WriteTotalTimeoutMultiplier,
    // WriteTotalTimeoutConstant, as the structure compared below shows.
    EXPECT_FALSE(controller->ApplyTimeouts({"10", "0", "500", "0", "100"}));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Error SetCommTimeouts"));

    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    EXPECT_TRUE(controller->ApplyTimeouts({"4294967295", "4294967295", "1200", "0", "1000"}));
    COMMTIMEOUTS t{};
    // Read back from the open handle, so the values reached the port itself.
    ASSERT_TRUE(comm::GetCommTimeouts(R(cmdName).PortHandle(), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1200u);

    // The applied time-outs are the port's own from now on: Close keeps them for it.
    ASSERT_TRUE(controller->Close());
    const COMMTIMEOUTS applied{MAXDWORD, MAXDWORD, 1200, 0, 1000};
    // TimeoutBytes gives the stored form, compared byte for byte.
    EXPECT_EQ(Stored()->value(TPortSettingsStore::Group(cmdName) + "/commtimeouts").toByteArray(),
              TPortSettingsStore::TimeoutBytes(applied));
}

TEST_F(PortControllerSim, TheTerminalAddressFollowsTheAddressBoxNeverTheBroadcastAddress)
{
    // A port that didn't answer the scan has address 0; the address box holds 1 to 127.
    DCB dcb{};
    // 28 is the size of a Win32 DCB.
    dcb.DCBlength = 28;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    // The same settings, with extended address 0x0200, are stored for the never-opened port and
    // for the command port before either row is chosen.
    for (const QString& port : {QStringLiteral("ttyKR404"), cmdName})
        ASSERT_TRUE(settings.store.SavePortSettings(dcb, COMMTIMEOUTS{MAXDWORD, MAXDWORD, 1000, 0, 1000}, 0, 0, 0x0200,
                                                    0, port));
    list->SetCurrentRow(Row(QStringLiteral("ttyKR404")));
    ASSERT_EQ(R(QStringLiteral("ttyKR404")).DevAddress, 0);
    // The stored address 0 is shown as 01, the lowest the box allows, and 0x0200 as "0200".
    EXPECT_EQ(controller->EditAddress(), QStringLiteral("01-0200"));
    EXPECT_EQ(host->editAddress, QStringLiteral("01-0200"));
    list->SetCurrentRow(Row(cmdName));
    list->Edit(Row(cmdName), [](TPortRow& r) { r.DevAddress = 0x7A; });
    // Edit changes the row behind the controller's back; RowChanged makes it read the row again,
    // and 0x7A shows as "7A".
    controller->RowChanged();
    EXPECT_EQ(controller->EditAddress(), QStringLiteral("7A-0200"));
}

TEST_F(RS485Sim, AddressProbeOnAClosedPortOnlyRecordsWhatAnswers)
{
    list->SetCurrentRow(Row(cmdName));
    // The input box is answered with 5, where the simulator listens.
    prompts.AnswerText(QStringLiteral("5"));
    controller->SelectDeviceAddress();
    EXPECT_EQ(prompts.Count(), 1) << "the input box only; no message";
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Select device address"));
    EXPECT_EQ(R(cmdName).Firmware, QStringLiteral("RS485 (network)"));
    EXPECT_EQ(R(cmdName).DevAddress, 5);
    // On a closed port the probe opens it, records the answer and closes it; the row does not
    // become a command port.
    EXPECT_EQ(R(cmdName).State, psClosed);
    EXPECT_EQ(R(cmdName).CommandInterface, 0);
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str())) << "the probe closed the port it opened";
    EXPECT_EQ(controller->EditAddress(), QStringLiteral("05-0200"));
    // Exactly one request goes out for the probe.
    ASSERT_EQ(sim.frameCount(), 1u);
    EXPECT_EQ(sim.frames()[0].data, (std::vector<uint8_t>{0x02, 0x00}));
}

TEST_F(RS485Sim, AddressProbeOnAnOpenPortBindsTheControllerThere)
{
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    // Address 0 makes the port open as a stream port, as asserted below.
    list->Edit(Row(cmdName), [](TPortRow& r) { r.DevAddress = 0; });
    ASSERT_TRUE(controller->Open());
    ASSERT_EQ(R(cmdName).CommandInterface, 0);

    // Kept so the test can prove the connection is shown exactly once more.
    const int shown = host->connectionShown;
    prompts.AnswerText(QStringLiteral("5"));
    controller->SelectDeviceAddress();
    // On an open port the probe binds it as the command port: Ports[0], device address 5 and the
    // connection text.
    EXPECT_EQ(R(cmdName).CommandInterface, 1);
    EXPECT_EQ(R(cmdName).DevAddress, 5);
    EXPECT_EQ(device.GetAddress(), 5);
    EXPECT_EQ(device.Ports[0].Handle, R(cmdName).PortHandle());
    EXPECT_EQ(device.ConnectionText, QStringLiteral("command interface RS485 WAKE-BIN 19200 baud"));
    EXPECT_EQ(host->connectionShown, shown + 1);
    EXPECT_TRUE(R(cmdName).Connected());
}

TEST_F(RS485Sim, AddressProbeNotFoundRefusedAndBusy)
{
    list->SetCurrentRow(Row(cmdName));
    // No controller at 9: the row keeps the address it had, gets no command mark, the user is told.
    const uint16_t before = R(cmdName).DevAddress;
    const QString editBefore = controller->EditAddress();
    // Nothing answers at 9, so the probe waits the silent limit.
    controller->SetProbeTimeout(uint32_t(peer::kSilent.count()));
    prompts.AnswerText(QStringLiteral("9"));
    controller->SelectDeviceAddress();
    // Two boxes: the input box, then the warning.
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_EQ(prompts.Questions()[1].text, QStringLiteral("Device not found!"));
    EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Warning"));
    EXPECT_EQ(R(cmdName).DevAddress, before);
    EXPECT_EQ(controller->EditAddress(), editBefore);
    EXPECT_EQ(R(cmdName).CommandInterface, 0);
    // The scan listed this port as "RS232"; a failed probe does not overwrite it.
    EXPECT_EQ(R(cmdName).Firmware, QStringLiteral("RS232")) << "the scan's verdict stays";

    // Answers outside 1..127 or no number change nothing and show nothing.
    for (const char* answer : {"0", "128", "five"}) {
        prompts.Forget();
        sim.clearLog();
        prompts.AnswerText(QString::fromLatin1(answer));
        controller->SelectDeviceAddress();
        EXPECT_EQ(prompts.Count(), 1) << answer;
        EXPECT_EQ(R(cmdName).DevAddress, before) << answer;
        EXPECT_TRUE(FramesSoFar().empty()) << answer;
    }

    // While the object is in a transaction nothing goes on the line.
    prompts.Forget();
    sim.clearLog();
    // While the lock is held the probe reports the object as busy and puts nothing on the line.
    LockHeldElsewhere busy(device.Lock);
    prompts.AnswerText(QStringLiteral("5"));
    controller->SelectDeviceAddress();
    busy.Release();
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_TRUE(prompts.Questions()[1].text.contains(QStringLiteral("busy")));
    EXPECT_TRUE(FramesSoFar().empty());
}

TEST_F(RS485Sim, TheProbeAcceptsOnlyAWholeGoodInterfaceReply)
{
    // The replies the probe must refuse, then the simulator's own, then a controller on RS-232.
    struct Case {
        const char* what;
        SimFaults faults;
        std::optional<std::vector<uint8_t>> reply;   // the 0x4B reply data; nullopt: the simulator's own
        const char* firmware;                        // "" when not found
    } table[] = {
        {"another command", SimFaults{.replyCommand = uint8_t(0x4A)}, std::nullopt, ""},
        {"a device error", SimFaults{.extraStatusBits = 0x0004}, std::nullopt, ""},
        {"a broken frame", SimFaults{.corruptCrc = true}, std::nullopt, ""},
        {"RS-485", SimFaults{}, std::nullopt, "RS485 (network)"},
        {"too little data", SimFaults{}, SimWithStatus({0x01}), ""},
        {"RS-232", SimFaults{}, SimWithStatus({0x00, 0x00, 0x01}), "RS232"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // Firmware is reset for each case so a found case cannot leave its result for the next.
        list->Edit(Row(cmdName), [](TPortRow& r) { r.Firmware = QStringLiteral("Unknown"); });
        list->SetCurrentRow(Row(cmdName));
        sim.setFaults(c.faults);
        // The 0x4B handler is set only for cases with their own reply and is never removed, so
        // every case relying on the simulator's own reply comes first in the table.
        if (c.reply)
            sim.setHandler(0x4B, [reply = *c.reply](const SimRequest&) { return std::optional<std::vector<uint8_t>>(reply); });
        prompts.Forget();
        prompts.AnswerText(QStringLiteral("5"));
        controller->SelectDeviceAddress();
        // Faults are cleared after each probe so the next case starts from a working simulator.
        sim.clearFaults();
        // An empty firmware text marks a case where the probe must find nothing; its first
        // character is the terminator.
        const bool found = *c.firmware != 0;
        EXPECT_EQ(R(cmdName).Firmware, found ? QString::fromLatin1(c.firmware) : QStringLiteral("Unknown"));
        // Found: the input box only; not found: also "Device not found!".
        ASSERT_EQ(prompts.Count(), found ? 1 : 2);
        if (!found)
            EXPECT_EQ(prompts.Questions()[1].text, QStringLiteral("Device not found!"));
    }
    // A port that said RS232 has no address menu.
    EXPECT_FALSE(list->AddressMenuEnabled());
}

TEST_F(PortControllerSim, ASilentControllerIsNotAConnectionAndShowsNothingOfAnEarlierOne)
{
    // A controller answered earlier in the run; now nothing answers on the same port.
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    // The first opening is answered, so the port had a connection earlier in the run.
    ASSERT_TRUE(controller->Open());
    ASSERT_TRUE(R(cmdName).Connected());
    ASSERT_TRUE(controller->Close());

    struct Case {
        const char* what;
        SimFaults faults;
    } table[] = {{"silent", SimFaults{.silent = true}},
                 {"broken frames", SimFaults{.corruptCrc = true}},
                 {"another command", SimFaults{.replyCommand = uint8_t(0x4A)}}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        sim.setFaults(c.faults);
        sim.clearLog();
        host->waits.clear();
        // Open still returns true although nothing answers properly.
        ASSERT_TRUE(controller->Open());
        // The port stays open (another address can be tried, or Close), but it is no connection.
        EXPECT_TRUE(R(cmdName).IsOpen());
        EXPECT_FALSE(AccessCOM(sim.commandPortPath().c_str()));
        EXPECT_EQ(R(cmdName).Link, lkSilent);
        EXPECT_FALSE(R(cmdName).Connected());
        EXPECT_FALSE(host->deviceActions.back());
        EXPECT_TRUE(host->closeButton);
        EXPECT_EQ(controller->Banner().Look, TBannerView::Bad);
        EXPECT_EQ(controller->Banner().Label39, QStringLiteral("No controller answered at address 0x01, 19200 baud"));
        EXPECT_FALSE(controller->Banner().Label39.contains(QStringLiteral("KR7700")));
        EXPECT_TRUE(controller->Banner().Label40.contains(cmdName));
        EXPECT_FALSE(controller->Banner().Connected);
        for (const auto& f : FramesSoFar())
            EXPECT_EQ(f.command, 0x05) << "nothing more is asked of a silent line";
        // Nothing read in the earlier connection is shown as device information.
        EXPECT_EQ(device.InfoText, QString());
        // -1 means no selection in the speed box.
        EXPECT_EQ(controller->Communication().BaudIndex, -1) << "no speed is shown that nobody reported";
        // The window said what it waited for, and stopped waiting.
        EXPECT_FALSE(host->waits.empty());
        // Waits were announced and the depth is back to 0, so every wait started was ended.
        EXPECT_EQ(host->waitDepth, 0);
        // The row change keeps the actions off for this open port.
        controller->RowChanged();
        EXPECT_FALSE(host->deviceActions.back());
        sim.clearFaults();
        ASSERT_TRUE(controller->Close());
        // Close sets Link back to lkNone, so the next case starts without a verdict.
        EXPECT_EQ(R(cmdName).Link, lkNone);
    }
}

TEST_F(PortControllerSim, AControllerThatAnswersOnlyAtFirstShowsWhatWasReadAndNamesTheRest)
{
    // The empty optional keeps the simulator silent on 0x4A while the other requests are answered.
    sim.setHandler(0x4A, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(); });
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    EXPECT_TRUE(R(cmdName).Connected());
    // The identity was read, so this is a connection; what is missing makes the look a Warning,
    // and the device actions stay on.
    EXPECT_EQ(controller->Banner().Look, TBannerView::Warning);
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("KR7700-2 #S01234-2024 (KR7700 v2.340)"));
    EXPECT_TRUE(controller->Banner().Label40.contains(
        QStringLiteral("not read: status, serial number, display settings, interface settings (no reply)")))
        << controller->Banner().Label40.toStdString();
    EXPECT_TRUE(host->deviceActions.back());
}

TEST_F(PortControllerSim, ALineThatGoesAwayIsNoticedAndNamed)
{
    MarkBoth();
    ASSERT_TRUE(controller->Open());
    ASSERT_TRUE(R(cmdName).Connected());
    // CheckLines returns true only when it finds a change.
    EXPECT_FALSE(controller->CheckLines()) << "a healthy line is left alone";

    // vanish takes the simulator's ports away under the open handles.
    sim.vanish();
    EXPECT_TRUE(controller->CheckLines());
    EXPECT_EQ(R(cmdName).Link, lkLost);
    EXPECT_TRUE(R(cmdName).IsOpen()) << "open but lost until Close";
    // The state column of the list reads "Lost" for the row.
    EXPECT_EQ(list->data(list->index(Row(cmdName), TSerialPortList::colState), Qt::DisplayRole).toString(),
              QStringLiteral("Lost"));
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("connection lost: the port is gone"));
    EXPECT_EQ(controller->Banner().Look, TBannerView::Bad);
    EXPECT_FALSE(host->deviceActions.back());
    EXPECT_FALSE(controller->CheckLines()) << "told once";

    // Apply on a lost line names the cause instead of sending.
    prompts.Forget();
    TCommunicationInput in;
    in.Address = 2;
    in.AdvAddressText = QStringLiteral("0200");
    in.BaudIndex = 1;
    // Apply returns false and its one box names the cause.
    EXPECT_FALSE(controller->CommunicationApply(in));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("the port is gone")));

    ASSERT_TRUE(controller->Close());
    EXPECT_FALSE(R(cmdName).IsOpen());

    // Opening the vanished port says why it failed.
    prompts.Forget();
    // The result is not checked: the Error box lists both marked ports that failed.
    controller->Open();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(cmdName + QStringLiteral(", ") + streamName +
                                                       QStringLiteral(" could not be opened: ")))
        << prompts.Questions()[0].text.toStdString();
    EXPECT_FALSE(R(cmdName).IsOpen());
}

TEST_F(PortControllerSim, AFailedDeviceActionNamesItsCause)
{
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    uint8_t raw[64] = {0};
    ASSERT_TRUE(device.ReadId(raw));
    EXPECT_EQ(controller->CommandFailed(), QString()) << "nothing failed";

    sim.setHandler(0x03, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(SimWithStatus({}, 0x0010)); });
    EXPECT_FALSE(device.ReadId(raw));
    // The status text carries the code and its meaning.
    EXPECT_EQ(controller->CommandFailed(), QStringLiteral("controller status 0x0010 (Error in parameters or command format)"));
    EXPECT_TRUE(R(cmdName).Connected()) << "a refusal is an answer";

    sim.setFaults({.silent = true});
    EXPECT_FALSE(device.ReadId(raw));
    EXPECT_EQ(controller->CommandFailed(), QStringLiteral("no reply"));
    // One unanswered request leaves the link connected.
    EXPECT_EQ(R(cmdName).Link, lkConnected) << "a controller that did not answer once is still there";
    // The banner is checked only after pending events are processed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->Banner().Label40.startsWith(QStringLiteral("no reply to 0x03 at ")));

    sim.vanish();
    EXPECT_FALSE(device.ReadId(raw));
    EXPECT_EQ(controller->CommandFailed(), QStringLiteral("the port is gone"));
}

// One cause, one wording: the status bar, the pages and the windows all name a failure with the
// words of the controller object, and a busy object reads the same in every box.
TEST_F(PortControllerSim, EachCauseOfAFailedRequestHasOneWording)
{
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    struct Case {
        const char* name;
        std::vector<const char*> faults;
        const char* words;
    };
    const Case cases[] = {
        {"refused", {"status-only", "status:0010"}, "controller status 0x0010 (Error in parameters or command format)"},
        {"reply to another command", {"command:04"}, "reply to another command"},
        {"reply too short", {"short:2"}, "reply too short or for another channel, input, program or line"},
        {"silent", {"silent"}, "no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ApplySimFault returns empty text on success; "clear" first so faults of the last case do
        // not stack.
        ASSERT_EQ(ApplySimFault(sim, "clear"), "");
        for (const char* fault : c.faults)
            ASSERT_EQ(ApplySimFault(sim, fault), "");
        uint16_t serial = 0;
        EXPECT_FALSE(device.ReadSerialNumber(&serial));
        // The object's own wording and the controller's are the same for each cause.
        EXPECT_EQ(CommandFailureText(device).toStdString(), c.words);
        EXPECT_EQ(controller->CommandFailed().toStdString(), c.words);
    }
    ASSERT_EQ(ApplySimFault(sim, "clear"), "");

    // A short wait so the refused Close below returns quickly.
    controller->SetCloseWait(std::chrono::milliseconds(100));
    LockHeldElsewhere held(device.Lock);
    uint16_t serial = 0;
    // The request fails because the lock is held.
    EXPECT_FALSE(device.ReadSerialNumber(&serial));
    const QString busy = CommandFailureText(device);
    const QString failed = controller->CommandFailed();
    prompts.Forget();
    EXPECT_FALSE(controller->Close());
    held.Release();
    EXPECT_EQ(busy.toStdString(), "the controller is busy with another transfer");
    EXPECT_EQ(failed.toStdString(), busy.toStdString());
    ASSERT_EQ(prompts.Count(), 1);
    // Close's box starts with the same words, capitalised.
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("The controller is busy with another transfer")))
        << prompts.Questions()[0].text.toStdString();
}

TEST_F(PortControllerSim, TheBannerFollowsTheLastExchangeOnTheCommandPort)
{
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    ASSERT_TRUE(controller->Open());
    QCoreApplication::processEvents();
    const TBannerView connected = controller->Banner();
    ASSERT_EQ(connected.Look, TBannerView::Good);
    ASSERT_TRUE(connected.Label40.startsWith(QStringLiteral("command interface RS232"))) << connected.Label40.toStdString();
    // It matches "no reply to 0x", two uppercase hex digits, a time as hh:mm:ss and the port name
    // in parentheses; the name is escaped so its characters match literally.
    const QRegularExpression noReply(QStringLiteral("^no reply to 0x([0-9A-F]{2}) at \\d\\d:\\d\\d:\\d\\d \\(%1\\)$")
                                         .arg(QRegularExpression::escape(cmdName)));
    uint16_t serial = 0;
    // Order matters: each step that gets an answer follows a warning step and must bring the
    // connected banner back.
    const struct {
        const char* name;
        SimFaults faults;
        bool onAWorker;              // the request comes from a worker thread
        std::function<void()> call;
        const char* command;         // named in the warning; nullptr: the banner is the connected one
    } steps[] = {
        {"no reply", {.silent = true}, false, [&] { device.SetTelemetryMask(10, 0); }, "40"},
        {"answered again", {}, false, [&] { device.ReadSerialNumber(&serial); }, nullptr},
        {"no reply on a worker", {.silent = true}, true, [&] { device.ReadSerialNumber(&serial); }, "08"},
        {"a refusal is an answer", {.statusOnly = true}, true, [&] { device.ReadSerialNumber(&serial); }, nullptr},
        {"the ping", {.silent = true}, false, [&] { device.Ping(); }, "03"},
        {"answered on a worker", {}, true, [&] { device.Ping(); }, nullptr},
        {"a raw table read without a first character", {.silent = true}, true,
         [&] { std::string table; device.ReadThermistorTableText(table); }, "1E"},
        {"a raw table read that came", {}, false, [&] { std::string table; device.ReadThermistorTableText(table); },
         nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        sim.setFaults(step.faults);
        host->deviceActions.clear();
        // A worker step runs the call on its own thread and joins it; processEvents then delivers
        // what it reported.
        if (step.onAWorker)
            std::thread(step.call).join();
        else
            step.call();
        QCoreApplication::processEvents();
        const TBannerView& b = controller->Banner();
        EXPECT_EQ(b.Label39, connected.Label39) << "the controller is still the one that was read";
        EXPECT_TRUE(b.Connected);
        EXPECT_EQ(R(cmdName).Link, lkConnected);
        // deviceActions is cleared for each step, so empty means no step switched them.
        EXPECT_TRUE(host->deviceActions.empty()) << "the device actions stay: they are how the user tries again";
        if (step.command) {
            EXPECT_EQ(b.Look, TBannerView::Warning);
            const QRegularExpressionMatch m = noReply.match(b.Label40);
            ASSERT_TRUE(m.hasMatch()) << b.Label40.toStdString();
            EXPECT_EQ(m.captured(1), QString::fromLatin1(step.command));
        } else {
            EXPECT_EQ(b.Look, connected.Look);
            EXPECT_EQ(b.Label40, connected.Label40);
        }
    }

    // A warning from before the port was opened again says nothing about the new connection.
    sim.setFaults({.silent = true});
    // A warning made just before Close and Open must not carry into the new connection.
    device.SetTelemetryMask(10, 0);
    sim.clearFaults();
    ASSERT_TRUE(controller->Close());
    ASSERT_TRUE(controller->Open());
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->Banner().Look, TBannerView::Good) << controller->Banner().Label40.toStdString();

    // A hang-up is not a pause: the banner says the port is gone, and stays so.
    sim.setFaults({.vanishOnRequest = true});
    device.ReadSerialNumber(&serial);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("connection lost: the port is gone"));
    EXPECT_EQ(controller->Banner().Look, TBannerView::Bad);
    ASSERT_FALSE(host->deviceActions.empty());
    EXPECT_FALSE(host->deviceActions.back());
    // A later ping does not bring the banner back.
    device.Ping();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->Banner().Label39, QStringLiteral("connection lost: the port is gone"));
}

TEST_F(RS485Sim, ConversionErrorsOfTheAddressChoiceGoToTheLog)
{
    std::vector<std::string> logged;
    // Conversion exceptions reach ReportError instead of a box.
    controller->ReportError = [&](const std::exception& e) { logged.push_back(e.what()); };
    list->SetCurrentRow(Row(cmdName));
    for (const char* answer : {"0", "128", "five"}) {
        prompts.AnswerText(QString::fromLatin1(answer));
        controller->SelectDeviceAddress();
    }
    // Each of the three answers logs one error; the third, "five", gives the text checked next.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2], "'five' is not a valid integer value");
    EXPECT_EQ(prompts.Count(), 3) << "the input boxes only: nothing is shown";

    // A terminal address that is no hexadecimal number ends the action before the input box.
    controller->SetEditAddress(QStringLiteral("zz-0200"));
    controller->SelectDeviceAddress();
    EXPECT_EQ(logged.size(), 4u);
    EXPECT_EQ(prompts.Count(), 3);
}

TEST_F(PortControllerSim, NoBoxIsShownWhileTheControllerObjectIsHeld)
{
    // A marked port of the group that cannot be opened, beside the command port.
    scan.ports.push_back(Scanned(QStringLiteral("ttyKRgone"), "Unknown", "{sim}"));
    // Build again so Rescan lists the added port.
    Build();
    LockWatchingPrompter watch(device.Lock);
    // The watching prompter replaces the fixture's for this test.
    controller->SetPrompter(&watch);
    list->CellClick(Row(cmdName), TSerialPortList::colSelected1);
    list->CellClick(Row(QStringLiteral("ttyKRgone")), TSerialPortList::colSelected2);

    struct Case {
        const char* name;
        std::function<void()> act;
        const char* caption;
    } cases[] = {
        {"a port of the group does not open", [&] { ASSERT_TRUE(controller->Open()); }, "Error"},
        {"the port refuses the time-outs (the command port, held by the object)",
         [&] {
             list->SetCurrentRow(Row(cmdName));
             // The port refuses these time-outs; the box must come only after the object's lock is
             // free.
             EXPECT_FALSE(controller->ApplyTimeouts({"4294967295", "4294967295", "4294967295", "0", "0"}));
         },
         "Error SetCommTimeouts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch.script.Forget();
        watch.lockFree.clear();
        c.act();
        ASSERT_EQ(watch.script.Count(), 1);
        EXPECT_EQ(watch.script.Questions()[0].caption, QString::fromLatin1(c.caption));
        // Exactly one box, and the lock was free while it was up.
        EXPECT_EQ(watch.lockFree, std::vector<bool>{true});
    }
    // Neither case closed the command port.
    EXPECT_TRUE(R(cmdName).IsOpen());
}
