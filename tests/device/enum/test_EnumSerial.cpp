// Port listing: the naming rules as tables, the extra-port sources, and the probe against the
// simulated controller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "device/enum/EnumSerial.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimLineMarker.h"

namespace {

using namespace std::chrono_literals;

// A trailing "(...)" is cut only when the first "(" is not the first character and the first ")"
// is the last one. The text before that "(", trailing space included, is the description: "X(y)"
// gives "X", while "A (b) (c)" and "Port (a) x" stay whole.
TEST(EnumSerialNames, DescriptionFromFriendlyName)
{
    const struct {
        const char* friendly;
        const char* description;
    } cases[] = {
        {"USB Serial Port (COM3)", "USB Serial Port "},
        {"Communications Port (COM1)", "Communications Port "},
        {"FT232R USB UART (ttyUSB0)", "FT232R USB UART "},
        {"A (b) (c)", "A (b) (c)"},           // the first ")" is not the last character
        {"(COM1)", "(COM1)"},                 // "(" is the first character
        {"Port (a) x", "Port (a) x"},
        {"Name )", "Name )"},                 // no "(" at all
        {"X(y)", "X"},
        {"pts/3", "pts/3"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescriptionFromFriendlyName(c.friendly), c.description) << c.friendly;
}

// Builds the facts of a port whose parent is a usb-serial device: the node under /dev, one
// vendor:product pair shared by all, and an optional USB serial number that ContainerIdFor uses in
// a later test.
UdevPortFacts usbPort(const char* name, const char* driver, const char* usbPath, const char* serial = "")
{
    UdevPortFacts f;
    f.sysName = name;
    f.devNode = std::string("/dev/") + name;
    f.parentDriver = driver;
    f.subsystemOfParent = "usb-serial";
    f.usbDevicePath = usbPath;
    f.usbSerial = serial;
    f.usbVendorProduct = "0403:6001";
    return f;
}

// Each case gives the facts RecordFromUdev sees, whether the port is listed and, if it is, the
// friendly name and description it gets.
TEST(EnumSerialNames, RecordsFromUdevFacts)
{
    // Facts with no parent driver at all; the table expects this port left out.
    UdevPortFacts virtualTty;
    virtualTty.sysName = "tty5";
    virtualTty.devNode = "/dev/tty5";

    UdevPortFacts phantom;
    phantom.sysName = "ttyS7";
    phantom.devNode = "/dev/ttyS7";
    phantom.parentDriver = "serial8250";
    // With this driver and a UART type of "0" the port is left out; the copy below changes both
    // and is listed.
    phantom.uartType = "0";

    UdevPortFacts builtIn = phantom;
    builtIn.sysName = "ttyS0";
    builtIn.devNode = "/dev/ttyS0";
    builtIn.parentDriver = "serial";
    builtIn.uartType = "4";

    UdevPortFacts ftdi = usbPort("ttyUSB0", "ftdi_sio", "/devices/pci0000:00/usb1/1-2", "A50285BI");
    // Both model properties are set; the expected name shows that the database one is taken over
    // ID_MODEL.
    ftdi.properties["ID_MODEL_FROM_DATABASE"] = "FT232 Serial (UART) IC";
    ftdi.properties["ID_MODEL"] = "FT232R_USB_UART";

    UdevPortFacts encoded = usbPort("ttyUSB1", "cp210x", "/devices/pci0000:00/usb1/1-3");
    // Each space is written as \x20, and the value ends in two of them. The expected "CP2102 USB
    // to UART Bridge" shows them decoded, the trailing spaces dropped, and this value taken over
    // ID_MODEL.
    encoded.properties["ID_MODEL_ENC"] = "CP2102\\x20USB\\x20to\\x20UART\\x20Bridge\\x20\\x20";
    encoded.properties["ID_MODEL"] = "CP2102_USB_to_UART_Bridge";

    UdevPortFacts underscores = usbPort("ttyUSB2", "ch341", "/devices/pci0000:00/usb1/1-4");
    // With only ID_MODEL the underscores become spaces: "USB_Serial" is listed as "USB Serial".
    underscores.properties["ID_MODEL"] = "USB_Serial";

    // Neither adapter has a model. The cdc_acm one is named "USB Serial Device" and the pl2303 one
    // "USB Serial Port", each with an empty description.
    UdevPortFacts acm = usbPort("ttyACM0", "cdc_acm", "/devices/pci0000:00/usb1/1-5");
    UdevPortFacts bareUsb = usbPort("ttyUSB3", "pl2303", "/devices/pci0000:00/usb1/1-6");

    // The table holds references to the facts above, which live until the end of the test.
    const struct {
        const char* name;
        const UdevPortFacts& facts;
        bool listed;
        const char* friendly;
        const char* description;
    } cases[] = {
        {"virtual terminal", virtualTty, false, "", ""},
        {"serial-core port without a UART", phantom, false, "", ""},
        {"built-in UART", builtIn, true, "Communications Port (ttyS0)", ""},
        {"USB adapter known to the database", ftdi, true, "FT232 Serial (UART) IC (ttyUSB0)", "FT232 Serial (UART) IC"},
        {"model from the encoded USB string", encoded, true, "CP2102 USB to UART Bridge (ttyUSB1)", "CP2102 USB to UART Bridge"},
        {"model with underscores", underscores, true, "USB Serial (ttyUSB2)", "USB Serial"},
        {"CDC ACM without a model", acm, true, "USB Serial Device (ttyACM0)", ""},
        {"USB adapter without a model", bareUsb, true, "USB Serial Port (ttyUSB3)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSerInfo rec;
        // ASSERT stops at a wrong listing decision, so the field checks below run only on a record
        // RecordFromUdev filled.
        ASSERT_EQ(RecordFromUdev(c.facts, rec), c.listed);
        if (!c.listed)
            continue;
        // The device path is built as "/dev/" plus the sys name.
        EXPECT_STREQ(rec.strDevPath, (std::string("/dev/") + c.facts.sysName).c_str());
        EXPECT_STREQ(rec.strPortName, c.facts.sysName.c_str());
        EXPECT_STREQ(rec.strFriendlyName, c.friendly);
        EXPECT_STREQ(rec.strPortDesc, c.description);
        // Both container-id fields carry the same text.
        EXPECT_STREQ(rec.strContainerId, rec.strContainerIdCopy);
        // The id is a lowercase GUID in braces: groups of 8, 4, 4, 4 and 12 hex digits.
        EXPECT_TRUE(std::regex_match(rec.strContainerId, std::regex(R"(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})")))
            << rec.strContainerId;
        // RecordFromUdev fills neither a location nor a probe result; probing is left to
        // ListSerialPorts.
        EXPECT_STREQ(rec.strLocation, "");
        EXPECT_STREQ(rec.strProbe, "");
    }
}

// A USB serial number, when present, decides the container, so the same number under another USB
// path gives the same id. Without one, the USB path decides, so b and c differ.
TEST(EnumSerialNames, PortsOfOneUsbDeviceShareTheirContainer)
{
    const auto a0 = usbPort("ttyUSB0", "ftdi_sio", "/devices/pci0000:00/usb1/1-2", "FT4232H");
    const auto a1 = usbPort("ttyUSB1", "ftdi_sio", "/devices/pci0000:00/usb1/1-2", "FT4232H");
    const auto movedA = usbPort("ttyUSB4", "ftdi_sio", "/devices/pci0000:00/usb2/2-1", "FT4232H");
    const auto b = usbPort("ttyUSB2", "ftdi_sio", "/devices/pci0000:00/usb1/1-3");
    const auto c = usbPort("ttyUSB3", "ftdi_sio", "/devices/pci0000:00/usb1/1-4");
    EXPECT_EQ(ContainerIdFor(a0), ContainerIdFor(a1));
    EXPECT_EQ(ContainerIdFor(a0), ContainerIdFor(movedA)) << "a serial number follows the device to another socket";
    EXPECT_NE(ContainerIdFor(a0), ContainerIdFor(b));
    EXPECT_NE(ContainerIdFor(b), ContainerIdFor(c));
    UdevPortFacts builtIn0, builtIn1;
    builtIn0.sysName = "ttyS0";
    builtIn1.sysName = "ttyS1";
    // Facts with no USB data at all share one container.
    EXPECT_EQ(ContainerIdFor(builtIn0), ContainerIdFor(builtIn1));
}

// Every test here starts and ends with no extra-port variable, no settings file and
// KR7700_UDEV_SCAN at "0". The exact list sizes in the probe tests show that only the extra ports
// are then listed.
class EnumSerialEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KR7700_UDEV_SCAN", "0", 1);
        unsetenv("KR7700_EXTRA_PORTS");
        // A settings file left over from an earlier run would add its ports to every list.
        std::filesystem::remove(SettingsFilePath());
    }
    void TearDown() override
    {
        unsetenv("KR7700_EXTRA_PORTS");
        unsetenv("KR7700_UDEV_SCAN");
        std::filesystem::remove(SettingsFilePath());
    }
    static void writeSettings(const std::string& text)
    {
        const std::filesystem::path p = SettingsFilePath();
        // The settings folder may not exist yet on a fresh machine.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(EnumSerialEnv, ExtraPortsComeFromTheEnvironmentAndTheSettings)
{
    // With neither the variable nor a settings file there are no extra ports.
    EXPECT_TRUE(ExtraPortPaths().empty());
    // The value is split at ':'. The empty entry, " /dev/pts/7 ", "relative", "/tmp/fifo" and
    // "/dev/../etc/passwd" all end up absent from the result.
    setenv("KR7700_EXTRA_PORTS", "/dev/pts/7::/dev/pts/8: /dev/pts/7 :relative:/tmp/fifo:/dev/../etc/passwd", 1);
    // The file uses CRLF lines and lowercase section and key names. Its entries follow those of
    // the variable, "/dev/pts/8" appears once, and the key under [Other] is ignored.
    writeSettings("[programparams]\r\nextraports=/dev/pts/9:/dev/pts/8\r\n[Other]\r\nExtraPorts=/dev/pts/10\r\n");
    EXPECT_EQ(ExtraPortPaths(), (std::vector<std::string>{"/dev/pts/7", "/dev/pts/8", "/dev/pts/9"}));
    const std::string path = SettingsFilePath();
    // The default settings path ends in the program's own folder and .ini file.
    EXPECT_NE(path.find("/Ekvarn Engineering/KR7700 Yelstro/KR7700 Yelstro.ini"), std::string::npos);
}

class ProbeTest : public EnumSerialEnv {
protected:
    // A port that gave the probe no usable answer reads "Unknown".
    static bool Missed(const SSerInfo& rec) { return std::string(rec.strProbe) == "Unknown"; }
    std::vector<SSerInfo> listWith(const std::string& extra, bool removeBusy = false, int baud = 19200, uint8_t address = 1)
    {
        setenv("KR7700_EXTRA_PORTS", extra.c_str(), 1);
        // Three stale records show that ListSerialPorts replaces the vector's contents and does
        // not append to them.
        std::vector<SSerInfo> list(3);   // whatever was there is replaced
        ListSerialPorts(list, removeBusy, baud, address);
        return list;
    }
    // What `run` writes on stderr.
    static std::string Stderr(const std::function<void()>& run)
    {
        // fd 2 is sent into a file under HOME, or under /tmp when HOME is unset, while run
        // executes. It is then restored and the file is read back.
        const std::string errPath = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/enum-stderr.txt";
        // Flushing before the switch keeps earlier buffered output out of the file; flushing after
        // pushes run's own output in before fd 2 is restored.
        fflush(stderr);
        // The dup keeps the original stderr so that dup2 can put it back.
        const int saved = dup(2);
        const int file = ::open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(file, 0);
        dup2(file, 2);
        run();
        fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        ::close(file);
        std::ifstream in(errPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(ProbeTest, ThreeOutcomesAgainstTheSimulatedController)
{
    // Interface 0 answers the probe as "RS232" and interface 1 as "RS485 (network)"; a silenced
    // controller stays "Unknown" with address 0.
    SimController rs232(SimOptions{.address = 1, .interface = 0, .withStream = false});
    SimController rs485(SimOptions{.address = 1, .interface = 1, .withStream = false});
    SimController silent(SimOptions{.address = 1, .withStream = false});
    ASSERT_TRUE(rs232.start() && rs485.start() && silent.start());
    // Silence is switched on only after all three started.
    silent.setFaults({.silent = true});

    // The probe takes only a reply within 50 ms; a simulator on a busy machine may miss that now
    // and then, so a list that found one of the two controllers missing is taken again.
    std::vector<SSerInfo> list;
    for (int run = 0; run < 5; ++run) {
        // Records come in the order the paths are given, which the indices in the table below rely
        // on.
        list = listWith(rs232.commandPortPath() + ":" + rs485.commandPortPath() + ":" + silent.commandPortPath(), false, 38400);
        ASSERT_EQ(list.size(), 3u);
        // Only the two answering controllers decide a retry; the silent one is always "Unknown".
        if (!Missed(list[0]) && !Missed(list[1]))
            break;
    }
    const struct {
        const SSerInfo& rec;
        const SimController& sim;
        const char* probe;
        int address;
    } cases[] = {
        {list[0], rs232, "RS232", 1},
        {list[1], rs485, "RS485 (network)", 1},
        {list[2], silent, "Unknown", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim.commandPortPath());
        // An extra port without udev facts uses its port name as name, friendly name and
        // description.
        EXPECT_STREQ(c.rec.strDevPath, c.sim.commandPortPath().c_str());
        EXPECT_STREQ(c.rec.strPortName, c.sim.commandPortName().c_str());
        EXPECT_STREQ(c.rec.strFriendlyName, c.sim.commandPortName().c_str());
        EXPECT_STREQ(c.rec.strPortDesc, c.sim.commandPortName().c_str());
        EXPECT_STREQ(c.rec.strProbe, c.probe);
        EXPECT_EQ(c.rec.nAddress, c.address);
        // No other handle holds these ports, so none is busy.
        EXPECT_EQ(c.rec.bBusy, 0);
        EXPECT_EQ(c.sim.commandBaud(), 38400u) << "the probe's settings stay on the port";
        ASSERT_GE(c.sim.frameCount(), 1u);
        // The first frame each controller saw is the probe: command 0x4B to address 1 with data 02
        // 00.
        const auto f = c.sim.frames()[0];
        EXPECT_EQ(f.command, 0x4B);
        EXPECT_EQ(f.address, 1);
        EXPECT_EQ(f.data, (std::vector<uint8_t>{0x02, 0x00}));
    }
    // Even the silent controller's line keeps the probe's termios, parity checking included.
    const auto t = silent.commandTermios();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->c_iflag & INPCK) << "probe settings check parity";
}

TEST_F(ProbeTest, RepliesThatAreNotExactlyTenBytesAreUnknown)
{
    // A controller whose reply needs stuffing (CRC or data) puts eleven bytes on the line.
    uint8_t stuffedAddress = 0;
    // Searches addresses 1 to 127 for one whose encoded reply to 0x4B with data 0 0 1 0 0 is
    // eleven bytes long; the ASSERT fails the test if there is none.
    for (int a = 1; a < 128 && !stuffedAddress; ++a)
        if (SimWakeEncode(static_cast<uint8_t>(a), 0x4B, {0, 0, 1, 0, 0}).size() == 11)
            stuffedAddress = static_cast<uint8_t>(a);
    ASSERT_NE(stuffedAddress, 0);
    SimController stuffed(SimOptions{.address = stuffedAddress, .interface = 0, .withStream = false});
    SimController unaddressed(SimOptions{.address = 1, .withStream = false});
    SimController noisy(SimOptions{.address = 1, .withStream = false});
    ASSERT_TRUE(stuffed.start() && unaddressed.start() && noisy.start());
    noisy.setFaults({.noiseBeforeReply = {0x00}});

    // The probe asks at the stuffed address, so the reply is addressed to it but is eleven bytes
    // long.
    auto list = listWith(stuffed.commandPortPath(), false, 19200, stuffedAddress);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].strProbe, "Unknown");
    // An unknown port keeps address 0.
    EXPECT_EQ(list[0].nAddress, 0);

    list = listWith(unaddressed.commandPortPath(), false, 19200, 0);   // address 0: a nine-byte reply
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].strProbe, "Unknown");

    // The byte put ahead of the reply makes the line carry more than the ten bytes the probe
    // accepts.
    list = listWith(noisy.commandPortPath(), false, 19200, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].strProbe, "Unknown");
}

TEST_F(ProbeTest, AnAddressGivenWithBit7IsProbedUnderACrcTheControllerAccepts)
{
    SimController sim(SimOptions{.address = 1, .interface = 1, .withStream = false});
    ASSERT_TRUE(sim.start());
    // comm::CreateFile gives nullptr when the port cannot be opened, which the ASSERT relies on.
    HANDLE h = comm::CreateFile(sim.commandPortPath().c_str());
    ASSERT_NE(h, nullptr);
    // Asked again when the reply missed the probe's 50 ms (a busy machine); every request went
    // out under a CRC the controller takes.
    std::string probe;
    size_t tries = 0;
    do {
        // 0x81 is address 1 with bit 7 set.
        probe = ProbePort(h, 19200, 0x81);
        ++tries;
    } while (probe == "Unknown" && tries < 5);
    EXPECT_EQ(probe, "RS485 (network)");
    // One frame per try: each probe sends a single request.
    ASSERT_EQ(sim.frameCount(), tries);
    for (const auto& frame : sim.frames())
        EXPECT_TRUE(frame.crcOk);
    comm::CloseHandle(h);
}

// A speed the port refuses is not probed at all: the query would go out at the speed the port had
// before, and the controller would be listed under a speed it was never asked at.
TEST_F(ProbeTest, ASpeedThePortRefusesIsNotProbedAndIsSaid)
{
    SimController sim(SimOptions{.address = 1, .interface = 0, .withStream = false});
    ASSERT_TRUE(sim.start());
    const std::string path = sim.commandPortPath();
    // The line at a speed the controller answers at first, so a query that slipped through would be answered.
    HANDLE h = comm::CreateFile(path.c_str());
    ASSERT_NE(h, nullptr);
    // The port runs at 38400 before the test, so a query that slipped out at the old speed would
    // reach a controller that answers it.
    ASSERT_TRUE(SetProbePortState(h, 38400, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE));
    comm::CloseHandle(h);
    // The simulator sees 38400 on its side of the line.
    ASSERT_EQ(sim.commandBaud(), 38400u);

    // 12345 baud has no setting on a serial line: the comm layer refuses it as a port refuses a
    // speed its adapter cannot run at.
    const struct {
        const char* what;
        std::function<std::string()> probe;
        const char* said;
    } cases[] = {
        {"in the port list",
         [&] {
             // The refused port is still listed, as unknown, with address 0 and not busy.
             const auto list = listWith(path, false, 12345);
             EXPECT_EQ(list.size(), 1u);
             EXPECT_EQ(list.empty() ? -1 : list[0].nAddress, 0);
             EXPECT_EQ(list.empty() ? 1 : list[0].bBusy, 0);
             // A missing record yields an empty probe text, which then fails the "Unknown" check.
             return list.empty() ? std::string() : std::string(list[0].strProbe);
         },
         "kr7700: setting PATH to 12345 baud failed: the port does not take this setting (error 87), so it was not "
         "probed.\n"},
        {"one port on its own",
         [&] {
             HANDLE port = comm::CreateFile(path.c_str());
             EXPECT_NE(port, nullptr);
             const std::string probe = ProbePort(port, 12345, 1);
             comm::CloseHandle(port);
             return probe;
         },
         "kr7700: setting the port to 12345 baud failed: the port does not take this setting (error 87), so it was "
         "not probed.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log keeps the first case's traffic out of the second case's checks.
        sim.clearLog();
        std::string probe;
        // Only what is written to stderr during the probe is compared.
        const std::string said = Stderr([&] { probe = c.probe(); });
        EXPECT_EQ(probe, "Unknown");
        std::string expected = c.said;
        // The list case's message holds the port's real path where "PATH" stands.
        if (const size_t at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, path);
        EXPECT_EQ(said, expected);
        // Nothing reached the controller, at the old speed or any other.
        EXPECT_FALSE(sim.waitForFrames(1, 500ms));
        EXPECT_TRUE(sim.rawReceived().empty());
        EXPECT_EQ(sim.commandBaud(), 38400u) << "the port keeps the speed it had";
    }
}

TEST_F(ProbeTest, BusyPortsAreFlaggedOrRemoved)
{
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start());
    // Holding the port open makes it busy to the lister.
    HANDLE held = comm::CreateFile(sim.commandPortPath().c_str());
    ASSERT_NE(held, nullptr);

    auto list = listWith(sim.commandPortPath(), false);
    ASSERT_EQ(list.size(), 1u);
    // A busy port is flagged and not probed: no probe text and address 0, but it is still named.
    EXPECT_EQ(list[0].bBusy, 1);
    EXPECT_STREQ(list[0].strProbe, "");
    EXPECT_EQ(list[0].nAddress, 0);
    EXPECT_STREQ(list[0].strFriendlyName, sim.commandPortName().c_str());
    // The read through the held handle must be marked and hold no raw bytes, since the lister sent
    // nothing to the busy port.
    const SimLineSoFar line = SimReadSoFar(sim, held);
    ASSERT_TRUE(line.marked);
    EXPECT_TRUE(line.raw.empty());

    // With removeBusy the busy port is dropped, and so is a path that does not exist, which leaves
    // nothing.
    list = listWith(sim.commandPortPath() + ":/dev/pts/999999", true);
    EXPECT_TRUE(list.empty());
    // The handle is closed only after both lists, so the port stays busy throughout.
    comm::CloseHandle(held);
}

TEST_F(ProbeTest, VanishedPortIsLeftOutAsMissingNotAHang)
{
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start());
    const std::string path = sim.commandPortPath();
    // vanish removes the port before it is listed; the listing must still return.
    sim.vanish();
    const auto list = listWith(path, false);
    // Pseudo-terminal numbers are reused at once: another run's new pty may already stand at
    // the path. Only while nothing is there must it be left out.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        EXPECT_TRUE(list.empty());
}

// Extra ports are taken only when they are terminals; what is left out is said on stderr, with
// the reason.
TEST_F(ProbeTest, ExtraPortsThatAreNoTerminalsAreLeftOutAndSaidSo)
{
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start());
    struct Case {
        std::string path;
        const char* reason;   // nullptr: listed
    };
    // One real pty and three paths that are not terminals, each with the reason expected on
    // stderr.
    const Case cases[] = {
        {sim.commandPortPath(), nullptr},
        {"/dev/null", "not a terminal"},
        {"/dev/kr7700-no-such-port", "missing"},
        {"/dev/shm", "not a character device"},
    };
    std::string extra;
    // Paths are joined with ':' in table order, with no leading separator.
    for (const Case& c : cases)
        extra += (extra.empty() ? "" : ":") + c.path;

    std::vector<SSerInfo> list;
    const std::string said = Stderr([&] { list = listWith(extra); });

    // Only the simulator's pty survives; stderr is printed on failure to show why.
    ASSERT_EQ(list.size(), 1u) << said;
    EXPECT_STREQ(list[0].strDevPath, sim.commandPortPath().c_str());
    // The listed pty is probed, and its controller answers as RS232.
    EXPECT_STREQ(list[0].strProbe, "RS232");
    for (const Case& c : cases) {
        if (!c.reason)
            continue;
        // Each left-out path is reported as "<path> left out: <reason>".
        EXPECT_NE(said.find(c.path + " left out: " + c.reason), std::string::npos) << said;
    }
}

TEST_F(EnumSerialEnv, TheProgramsOwnSettingsFileNamesTheExtraPorts)
{
    // A settings file of the program's own, under HOME or /tmp.
    const std::string own = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/Other Company.ini";
    // The default file names /dev/pts/40 and this one /dev/pts/41, so the result shows which file
    // was read.
    std::ofstream(own) << "[ProgramParams]\r\nExtraPorts=/dev/pts/41\r\n";
    writeSettings("[ProgramParams]\r\nExtraPorts=/dev/pts/40\r\n");
    // SetSettingsFilePath replaces the default path; an empty path brings the default back.
    SetSettingsFilePath(own);
    EXPECT_EQ(SettingsFilePath(), own);
    EXPECT_EQ(ExtraPortPaths(), (std::vector<std::string>{"/dev/pts/41"}));
    SetSettingsFilePath("");
    EXPECT_EQ(ExtraPortPaths(), (std::vector<std::string>{"/dev/pts/40"}));
    std::filesystem::remove(own);
}

// The whole scan of this machine, udev included, always with something to check: a simulated
// controller's pty given as an extra port is listed once, probed, and every record keeps the
// shape the port list relies on.
TEST(EnumSerialUdev, ScanOfThisMachineListsOnlyOpenablePaths)
{
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start());
    // Without the fixture's "0", the scan covers the machine's own ports as well.
    unsetenv("KR7700_UDEV_SCAN");
    // The same pty is given twice; it must be listed only once.
    setenv("KR7700_EXTRA_PORTS", (sim.commandPortPath() + ":" + sim.commandPortPath()).c_str(), 1);
    std::vector<SSerInfo> list;
    ASSERT_NO_THROW(ListSerialPorts(list, false, 19200, 1));
    // This test has no fixture, so it unsets the variable itself as soon as the list is taken.
    unsetenv("KR7700_EXTRA_PORTS");
    int found = 0;
    for (const auto& rec : list) {
        SCOPED_TRACE(rec.strDevPath);
        // Every record, udev's and the extra one alike, keeps its device path equal to "/dev/"
        // plus its port name.
        EXPECT_EQ(std::string(rec.strDevPath), std::string("/dev/") + rec.strPortName);
        EXPECT_NE(rec.strFriendlyName[0], '\0');
        if (rec.strDevPath == sim.commandPortPath()) {
            ++found;
            EXPECT_STREQ(rec.strProbe, "RS232");
            EXPECT_EQ(rec.bBusy, 0);
        } else {
            // Any other record came from udev and so carries a braced container id.
            EXPECT_EQ(rec.strContainerId[0], '{') << "a port udev knows";
        }
    }
    // Exactly one record is expected for the pty that was given twice.
    EXPECT_EQ(found, 1);
}

} // namespace
