// The identity read after a connection, by firmware branch, against the simulated controller;
// the texts and numbers it derives; and the small device actions.
#include <gtest/gtest.h>

#include <cstring>

#include "PortsTestSupport.h"
#include "app/ports/DeviceInfo.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimLink.h"

namespace {
// Gathers the command byte of each frame in the given snapshot, in the order the simulator logged
// them. The check above does not stop the test, so a late line still returns whatever frames were
// logged.
std::vector<uint8_t> Commands(const SimLineSoFar& line)
{
    EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
    std::vector<uint8_t> out;
    for (const auto& f : line.frames)
        out.push_back(f.command);
    return out;
}

// Every test here runs against a simulated TKR7700Adv link whose slot is opened at 38400 baud. The
// fixture's `dev` is the device the link was set up with.
class DeviceInfoSim : public SimLinkOf<TKR7700Adv> {
protected:
    // The slot's baud is one the older firmware rules turn into a baud index of their own.
    DeviceInfoSim() : SimLinkOf<TKR7700Adv>({}, 38400) {}
    void SetUp() override
    {
        PortsTestApp();
        // Saved before the base set-up and written back after it. Whatever that set-up stored in
        // FirmwareNumber is therefore gone before any read.
        const auto fresh = dev.FirmwareNumber.load();
        SimLinkOf<TKR7700Adv>::SetUp();
        dev.FirmwareNumber = fresh;   // the identity read finds the firmware number itself
    }
    // Shared by each read within a test. ReadDeviceInfo clears its board records before it sends
    // anything, as NothingIsSentWithoutACommandPort shows.
    TDeviceStatusSet status;
};
} // namespace

// The number is the digits after the last dot: "v2.340" gives 340, and a trailing "beta" is
// ignored. A letter among those digits ("v2.3x1"), no number at all, or an empty text gives 0.
TEST(DeviceInfoText, FirmwareNumber)
{
    struct Case {
        const char* text;
        int number;
    } table[] = {{"KR7700 v2.340", 340}, {"v1.333", 333}, {"334", 334}, {"KR7700 v2.341beta", 341},
                 {"v2.3x1", 0}, {"no number", 0}, {"", 0}};
    for (const Case& c : table)
        EXPECT_EQ(FirmwareNumberOf(QString::fromLatin1(c.text)), c.number) << c.text;
}

// Leading zeros are dropped, so "#S01234-2024" gives 1234. Non-digits after "#S" give 0, while a
// text with no "#S" at all gives no value. value_or(9999) makes a missing value fail visibly
// instead of matching 0.
TEST(DeviceInfoText, SerialNumberIsTheDigitsAfterHashSUpToTheNextDash)
{
    struct Case {
        const char* info;
        int serial;   // -1: no "#S"
    } table[] = {{"#S1234-KR7700", 1234}, {"KR7700-2 #S01234-2024", 1234}, {"KR7700 #S77", 77},
                 {"KR7700-2 #Sabc-1", 0}, {"KR7700-2", -1}};
    for (const Case& c : table) {
        const auto serial = SerialFromInfo(QString::fromLatin1(c.info));
        if (c.serial < 0)
            EXPECT_FALSE(serial.has_value()) << c.info;
        else
            EXPECT_EQ(serial.value_or(9999), c.serial) << c.info;
    }
}

// The third argument is the baud index: 1 gives 19200 and 4 gives 115200. The first two choose
// RS232/RS485 and WAKE-BIN/WAKE-SYM. In the error text, the last line is the second argument as
// four hex digits: 0 gives "0000", 0x12 gives "0012".
TEST(DeviceInfoText, ConnectionTextUnitsAndLastError)
{
    EXPECT_EQ(ConnectionTextOf(0, 0, 1), QStringLiteral("command interface RS232 WAKE-BIN 19200 baud"));
    EXPECT_EQ(ConnectionTextOf(1, 1, 4), QStringLiteral("command interface RS485 WAKE-SYM 115200 baud"));
    EXPECT_EQ(OffsetForUnits(0), 0.0);
    EXPECT_EQ(OffsetForUnits(1), -273.15);
    EXPECT_EQ(OffsetForUnits(2), 0.0) << "the offset is 0 or -273.15, nothing else";
    EXPECT_EQ(LastErrorText(0x80000, 0), QStringLiteral("Last errror (0x80000)\n0000"));
    EXPECT_EQ(LastErrorText(0x12, 0x0012), QStringLiteral("Last errror (0x0012)\n0012"));
}

// Each firmware step adds one request. 333 adds 0x4B, the interface settings, so the baud index
// comes from the controller. 334 adds 0x08, the serial number. 340 adds 0x54, which sets the
// temperature units to 1.
TEST_F(DeviceInfoSim, IdentitySequencePerFirmwareBranch)
{
    struct Case {
        const char* firmware;
        std::vector<uint8_t> commands;
        int serial;
        uint8_t baudIndex;
        uint8_t units;
    } table[] = {
        // Below 333: serial number from the information text, baud index from the port's speed.
        {"KR7700 v2.332", {0x05, 0x04, 0x03, 0x4A}, 1234, 2, 0},
        {"KR7700 v2.333", {0x05, 0x04, 0x03, 0x4A, 0x4B}, 1234, 3, 0},
        {"KR7700 v2.334", {0x05, 0x04, 0x03, 0x4A, 0x08, 0x4B}, 4321, 3, 0},
        {"KR7700 v2.340", {0x05, 0x04, 0x03, 0x4A, 0x08, 0x54, 0x4B}, 4321, 3, 1},
    };
    // The two serial sources differ on purpose. The information text yields 1234 and the serial
    // command yields 4321, so the expected serial shows which source a branch used.
    commands->edit([](SimCommandState& s) {
        s.infoText = "KR7700-2 #S01234-2024";
        s.serialNumber = 4321;
        s.displayByte = 0x12;
    });
    // Baud index 3 differs from the slot's 38400, which is index 2. The expected index therefore
    // tells whether it was read from the controller (3) or derived from the port (2).
    sim.setInterfaceSettings({0, 0, 3});
    for (const Case& c : table) {
        SCOPED_TRACE(c.firmware);
        // A fresh device for each case, so nothing from the previous branch carries over. It uses
        // the port slot of `dev`.
        TKR7700Adv d;
        d.RegisterPorts(dev.GetPortSlot(0), nullptr);
        commands->edit([&](SimCommandState& s) { s.firmwareText = c.firmware; });
        sim.clearLog();
        EXPECT_TRUE(ReadDeviceInfo(d, status));
        EXPECT_EQ(Commands(SoFar()), c.commands);
        EXPECT_EQ(d.InfoText, QStringLiteral("KR7700-2 #S01234-2024"));
        EXPECT_EQ(d.FirmwareText, QString::fromLatin1(c.firmware));
        EXPECT_EQ(d.IdText, QStringLiteral("7700"));
        EXPECT_EQ(d.SerialNumber, c.serial);
        EXPECT_EQ(d.BaudIndex, c.baudIndex);
        EXPECT_EQ(d.TemperatureUnits, c.units);
        EXPECT_EQ(status.Board.isKR7707, 1);
        d.Ports[0].Handle = nullptr;   // the test's slot belongs to `dev`
        d.Ports[0].Open = 0;
    }
}

// A firmware text that does not end in a version (cut short on the line, or none at all) is a
// failed read: no firmware number, so no layout or firmware-dependent request is chosen from it,
// and the connection says the firmware was not read.
TEST_F(DeviceInfoSim, AFirmwareTextWithoutItsVersionIsNotRead)
{
    commands->edit([](SimCommandState& s) { s.infoText = "KR7700-2 #S01234-2024"; });
    for (const char* text : {"KR7700 v2.3", "KR7700 v2.34", "KR7700 v2.", "KR7700 old"}) {
        SCOPED_TRACE(text);
        TKR7700Adv d;
        d.RegisterPorts(dev.GetPortSlot(0), nullptr);
        // Preset so the test can show that a failed firmware read resets the number to 0 instead
        // of keeping the earlier one.
        d.FirmwareNumber = 340;   // from an earlier controller
        commands->edit([&](SimCommandState& s) { s.firmwareText = text; });
        sim.clearLog();
        TDeviceInfoReport report;
        EXPECT_TRUE(ReadDeviceInfo(d, status, {}, &report));
        // Only information (0x05) and firmware (0x04) go out. The sequence ends at the failed
        // firmware read, before the identifier request.
        EXPECT_EQ(Commands(SoFar()), (std::vector<uint8_t>{0x05, 0x04}));
        EXPECT_EQ(d.FirmwareText, QString());
        EXPECT_EQ(d.FirmwareNumber, 0);
        ASSERT_FALSE(report.NotRead.isEmpty());
        EXPECT_EQ(report.NotRead.first(), QStringLiteral("firmware version"));
        EXPECT_EQ(report.Cause, QStringLiteral("reply too short or for another channel, input, program or line"));
        EXPECT_FALSE(report.Complete);
        d.Ports[0].Handle = nullptr;   // the test's slot belongs to `dev`
        d.Ports[0].Open = 0;
    }
}

TEST_F(DeviceInfoSim, TextsStopAtTheFirstNulAndEveryConnectionStartsFromTheStartValues)
{
    sim.setHandler(0x05, [](const SimRequest&) {
        // The information reply has a NUL after "KR-1". The bytes after it must not reach
        // InfoText.
        std::vector<uint8_t> d = {'K', 'R', '-', '1', 0, 'x', 'y'};
        return SimWithStatus(d);
    });
    // What an earlier controller left behind is never shown for this one.
    dev.FirmwareText = QStringLiteral("previous");
    dev.IdText = QStringLiteral("1234");
    dev.InterfaceRs485 = 1;
    sim.removeHandler(0x04);   // unknown command: answered, but nothing to copy
    TDeviceInfoReport report;
    ASSERT_TRUE(ReadDeviceInfo(dev, status, {}, &report));
    EXPECT_TRUE(report.Answered);
    EXPECT_FALSE(report.Complete);
    EXPECT_EQ(report.NotRead, QStringList{QStringLiteral("firmware version")});
    // An unknown command still gets an answer, so the cause is the controller's status word rather
    // than "no reply".
    EXPECT_TRUE(report.Cause.startsWith(QStringLiteral("controller status 0x"))) << report.Cause.toStdString();
    EXPECT_EQ(dev.InfoText, QStringLiteral("KR-1"));
    EXPECT_EQ(dev.FirmwareText, QString());
    // Preset to "1234" above but read as "7700", so the identifier is asked again.
    EXPECT_EQ(dev.IdText, QStringLiteral("7700"));
    // RS232 despite the preset RS485. With the firmware unread, the speed shown is the slot's own
    // 38400.
    EXPECT_EQ(dev.ConnectionText, QStringLiteral("command interface RS232 WAKE-BIN 38400 baud"));
}

TEST_F(DeviceInfoSim, ASilentControllerIsAskedOnceAndNothingOfAnEarlierOneRemains)
{
    // First a controller that answers everything, then lines on which nothing answers the first
    // request in a form that counts.
    ASSERT_TRUE(ReadDeviceInfo(dev, status));
    ASSERT_EQ(dev.IdText, QStringLiteral("7700"));
    struct Case {
        const char* what;
        SimFaults faults;
        const char* cause;
    } table[] = {
        {"silent", SimFaults{.silent = true}, "no reply"},
        {"broken frames", SimFaults{.corruptCrc = true}, "no reply"},
        {"noise only", SimFaults{.rawReply = std::vector<uint8_t>{0x13, 0x37, 0x00, 0xFF}}, "no reply"},
        {"another command", SimFaults{.replyCommand = uint8_t(0x03)}, "reply to another command"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        sim.setFaults(c.faults);
        sim.clearLog();
        // Set again on every pass, so each case checks the clearing on its own.
        status.Board.isKR7707 = 1;
        TDeviceInfoReport report;
        EXPECT_FALSE(ReadDeviceInfo(dev, status, {}, &report));
        EXPECT_FALSE(report.Answered);
        EXPECT_EQ(report.Cause, QString::fromLatin1(c.cause));
        // A failed first request lists "information" first, and every later item as not read as
        // well, down to "interface settings".
        EXPECT_EQ(report.NotRead.first(), QStringLiteral("information"));
        EXPECT_TRUE(report.NotRead.contains(QStringLiteral("interface settings")));
        for (auto command : Commands(SoFar()))
            EXPECT_EQ(command, 0x05) << "the sequence stops at the first request";
        EXPECT_EQ(dev.InfoText, QString());
        EXPECT_EQ(dev.FirmwareText, QString());
        EXPECT_EQ(dev.IdText, QString());
        EXPECT_EQ(dev.ConnectionText, QString());
        EXPECT_EQ(dev.FirmwareNumber, 0);
        EXPECT_EQ(status.Board.isKR7707, 0);
    }
}

TEST_F(DeviceInfoSim, AControllerThatFallsSilentAfterTheFirstReplyShowsWhatWasRead)
{
    commands->edit([](SimCommandState& s) { s.firmwareText = "KR7700 v2.340"; });
    // An empty optional leaves 0x03 unanswered. The not-read list starting at "identifier" shows
    // that 0x03 is the identifier request, which follows information and firmware.
    sim.setHandler(0x03, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(); });
    TDeviceInfoReport report;
    EXPECT_TRUE(ReadDeviceInfo(dev, status, {}, &report));
    EXPECT_TRUE(report.Answered);
    EXPECT_EQ(report.Cause, QStringLiteral("no reply"));
    EXPECT_EQ(report.NotRead, (QStringList{QStringLiteral("identifier"), QStringLiteral("status"),
                                           QStringLiteral("serial number"), QStringLiteral("display settings"),
                                           QStringLiteral("interface settings")}));
    EXPECT_EQ(dev.FirmwareText, QStringLiteral("KR7700 v2.340"));
    EXPECT_TRUE(dev.ConnectionText.isEmpty()) << "no interface is claimed that was not read";
    for (auto command : Commands(SoFar()))
        EXPECT_NE(command, 0x4A) << "nothing is asked after the silence";
}

TEST_F(DeviceInfoSim, NothingIsSentWithoutACommandPort)
{
    TKR7700Adv idle;
    status.Board.isKR7707 = 1;
    // This device has no registered ports. The read fails before sending, but it still clears the
    // status records.
    EXPECT_FALSE(ReadDeviceInfo(idle, status));
    EXPECT_EQ(status.Board.isKR7707, 0) << "the records are cleared first";
    EXPECT_TRUE(Commands(SoFar()).empty());
}

TEST_F(DeviceInfoSim, DeviceActions)
{
    const TMemoLine id = DeviceIdentifierLine(dev);
    EXPECT_EQ(id.Value, QStringLiteral("7700"));
    EXPECT_EQ(id.Note, QString());
    EXPECT_EQ(DeviceFirmwareLine(dev)->Value, QStringLiteral("KR7700 v2.340"));
    EXPECT_EQ(DeviceInformationLine(dev)->Prefix, QStringLiteral("Device Information: "));

    // 200 does not fit a signed byte. It prints as 200 - 256 = -56.
    commands->edit([](SimCommandState& s) { s.channel[1].setpoint = 310.5f; s.channel[1].d1 = 200; });
    const QStringList lines = GetAllDevicesStatus(dev, status, true);
    // The lines checked below include index 7 and the last line, so at least 17 lines are
    // required.
    ASSERT_GE(lines.size(), 17);
    EXPECT_EQ(lines[1], QStringLiteral("Presence of devices on bus I2C:"));
    EXPECT_EQ(lines[2], QStringLiteral("\t\tisEEPROM \t\t\t= 1"));
    EXPECT_EQ(lines[7], QStringLiteral("TEC1 channel status:"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("ChN:1; TSet:    310.50;"))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("d1:-56"))) << "d1 and d2 print as signed bytes";
    EXPECT_FLOAT_EQ(status.Setpoint[1], 310.5f);

    // Silent: no lines, the setpoints are still read.
    commands->edit([](SimCommandState& s) { s.channel[0].setpoint = 280.0f; });
    // With false, no lines are produced, but the setpoints are still stored in `status`.
    EXPECT_TRUE(GetAllDevicesStatus(dev, status, false).isEmpty());
    EXPECT_FLOAT_EQ(status.Setpoint[0], 280.0f);

    // From here the controller answers nothing. Each action then shows its fallback: identifier
    // "0000" with a note, no firmware line, and an error flag word whose text starts with 0x80000.
    sim.setFaults({.silent = true});
    const TMemoLine none = DeviceIdentifierLine(dev);
    EXPECT_EQ(none.Value, QStringLiteral("0000")) << "the line keeps its four digits";
    EXPECT_EQ(none.Note, QStringLiteral(" (not read: command 03h failed: no reply)"));
    EXPECT_FALSE(DeviceFirmwareLine(dev).has_value());
    EXPECT_EQ(LastErrorText(dev.GetErrorFlags(), dev.GetStatusWord()).left(20), QStringLiteral("Last errror (0x80000"));
    // With no answer, the full status comes down to this single error line.
    EXPECT_EQ(GetAllDevicesStatus(dev, status, true), QStringList{QStringLiteral("---------------------ERROR-----------------------")});
}
