/*
 * Builds the serial port list. A udev scan of the tty subsystem turns each tty with a hardware
 * parent into an SSerInfo record, with names and a container id in the style Windows uses. Paths
 * from KR7700_EXTRA_PORTS and from the ExtraPorts setting are then appended when they are
 * terminals not already listed. ListSerialPorts next opens each port and sends a WAKE read of
 * command 0x4B to the given address. Depending on the outcome it marks the port busy, drops it, or
 * records the interface the reply names. ListSerialPortsUnprobed only tests whether each port
 * opens.
 */
#include "device/enum/EnumSerial.h"
#include "device/serial/LineSetup.h"
#include "device/serial/WakeEncode.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The settings file is 8-bit text read as written: no character conversion.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// These texts go into strProbe. ProbeListedPorts compares it with kUnknown to decide whether the
// address answered.
constexpr const char* kRs232 = "RS232";
constexpr const char* kRs485 = "RS485 (network)";
constexpr const char* kUnknown = "Unknown";
constexpr const char* kDevPrefix = "/dev/";
// Windows puts every device built into the computer into this one container.
constexpr const char* kComputerContainer = "{00000000-0000-0000-ffff-ffffffffffff}";

// Copies at most N - 1 bytes and always terminates, so over-long text is cut without notice.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Throws a std::string, not an exception type. The code is printed in hex: errno 12 appears as
// "err=c".
[[noreturn]] void throwWithCode(const char* what, long code)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (err=%lx)", what, static_cast<unsigned long>(code));
    throw std::string(buf);
}

// Succeeds only when the whole frame went out in one write call. A short write counts as failure.
bool probeTxFrame(HANDLE h, uint8_t address, uint8_t command, uint8_t length, const uint8_t* data)
{
    uint8_t buf[wake::kMaxFrameBytes];
    const size_t n = wake::BuildWakeFrame(address, command, length, data, buf);
    DWORD written = 0;
    return comm::WriteFile(h, buf, static_cast<DWORD>(n), &written) && written == n;
}

// ProbePort returns a pointer into this per-thread buffer, so the text stays valid only until the
// same thread probes again.
thread_local char t_probeResult[64];

// Read as the Windows COMMTIMEOUTS layout, the values allow 30 ms between bytes and a constant
// read total of 50 ms, with no write limits. The caller chooses the DTR and RTS modes.
TLineSetUp setUpProbeLine(HANDLE handle, int baud, int dtrControl, int rtsControl)
{
    const DCB dcb = LineDcb(static_cast<DWORD>(baud), static_cast<DWORD>(rtsControl), static_cast<DWORD>(dtrControl));
    const COMMTIMEOUTS timeouts{30, 0, 50, 0, 0};
    return SetUpLine(handle, dcb, timeouts);
}

// ProbePort, naming the port by `path` (when given) in what it says on stderr.
const char* probeAt(HANDLE handle, int baud, uint8_t address, const char* path)
{
    // Set first so that every early return reports kUnknown.
    std::snprintf(t_probeResult, sizeof t_probeResult, "%s", kUnknown);
    // A query on a line the port did not set up as asked would go out at the speed the port had
    // before, and an answer would list the controller under a speed it was never asked at.
    const TLineSetUp setUp = setUpProbeLine(handle, baud, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE);
    if (!setUp.Done()) {
        const std::string port = path ? path : "the port";
        if (setUp.StateError != ERROR_SUCCESS)
            std::fprintf(stderr, "kr7700: setting %s to %d baud failed: %s, so it was not probed.\n", port.c_str(), baud,
                         LineErrorText(setUp.StateError).c_str());
        else
            std::fprintf(stderr, "kr7700: setting the time-outs of %s failed: %s, so it was not probed.\n",
                         port.c_str(), LineErrorText(setUp.TimeoutsError).c_str());
        return t_probeResult;
    }
    static const uint8_t query[] = {0x02, 0x00};   // extended address 0x0200, nothing more: a read
    // A failed or short write leaves the result at Unknown.
    if (!probeTxFrame(handle, address, 0x4B, sizeof query, query))
        return t_probeResult;
    // Only one read is made, so only the bytes that call delivers are judged.
    uint8_t reply[64];
    DWORD got = 0;
    if (!comm::ReadFile(handle, reply, sizeof reply, &got))
        return t_probeResult;
    // An addressed reply with three data bytes and the status is exactly ten bytes; byte 4 is the
    // interface. Anything else (stuffed, unaddressed, garbled) is not taken as an answer.
    if (got == 10 && reply[0] == 0xC0)
        std::snprintf(t_probeResult, sizeof t_probeResult, "%s", reply[4] == 0 ? kRs232 : kRs485);
    return t_probeResult;
}

// Turns udev's \xNN escapes back into bytes, so "USB\x20Serial" becomes "USB Serial", then strips
// trailing padding spaces. The test i + 3 < size makes sure both hex digits are present.
std::string decodeUdevEnc(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A missing key reads as empty. The model chain in RecordFromUdev takes an empty result as a cue
// to try the next source.
std::string prop(const UdevPortFacts& f, const char* key)
{
    auto it = f.properties.find(key);
    return it == f.properties.end() ? std::string() : it->second;
}

// 64-bit FNV-1a, twice with different seeds, for a stable GUID-shaped identifier.
uint64_t fnv1a(const std::string& s, uint64_t seed)
{
    uint64_t h = seed;
    for (unsigned char c : s) {
        h ^= c;
        // 0x100000001b3 is the 64-bit FNV prime.
        h *= 0x100000001b3ULL;
    }
    return h;
}

// One deleter serves all three udev handle types, so each reference is dropped on scope exit, also
// when ScanUdevPorts throws.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// udev getters return null for absent values. Mapping null to empty keeps every test below a plain
// string comparison.
std::string str(const char* s) { return s ? std::string(s) : std::string(); }

UdevPortFacts factsOf(udev_device* dev)
{
    UdevPortFacts f;
    f.sysName = str(udev_device_get_sysname(dev));
    f.devNode = str(udev_device_get_devnode(dev));
    // A sysfs type of "0" marks a ttyS placeholder, which RecordFromUdev rejects.
    f.uartType = str(udev_device_get_sysattr_value(dev, "type"));
    for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e))
        f.properties[str(udev_list_entry_get_name(e))] = str(udev_list_entry_get_value(e));
    // Parents are owned by the child: no unref for them.
    for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
        // Walking upward, the first ancestor with a driver supplies parentDriver and its
        // subsystem. Higher ancestors never overwrite them.
        if (f.parentDriver.empty() && udev_device_get_driver(p)) {
            f.parentDriver = str(udev_device_get_driver(p));
            f.subsystemOfParent = str(udev_device_get_subsystem(p));
        }
        // The nearest usb_device ancestor supplies the path, serial and vendor:product that
        // ContainerIdFor hashes.
        if (f.usbDevicePath.empty() && str(udev_device_get_subsystem(p)) == "usb" &&
            str(udev_device_get_devtype(p)) == "usb_device") {
            f.usbDevicePath = str(udev_device_get_devpath(p));
            f.usbSerial = str(udev_device_get_sysattr_value(p, "serial"));
            // Absent attributes give ":" rather than an empty string.
            f.usbVendorProduct = str(udev_device_get_sysattr_value(p, "idVendor")) + ":" +
                                 str(udev_device_get_sysattr_value(p, "idProduct"));
            for (udev_list_entry* e = udev_device_get_properties_list_entry(p); e; e = udev_list_entry_get_next(e)) {
                // The USB device's database names, where the tty itself has none.
                const std::string k = str(udev_list_entry_get_name(e));
                // rfind at position 0 is a starts-with test. ID_ properties the tty already has
                // take precedence over the USB device's.
                if (k.rfind("ID_", 0) == 0 && !f.properties.count(k))
                    f.properties[k] = str(udev_list_entry_get_value(e));
            }
        }
    }
    return f;
}

} // namespace

// Every text field starts zero-filled, so an unset field reads as empty, and the listing functions
// fill empty names later.
SSerInfo::SSerInfo()
    : strDevPath{}, strPortName{}, strFriendlyName{}, strPortDesc{}, strContainerId{}, strLocation{},
      strContainerIdCopy{}, strProbe{}, bBusy(0), nAddress(0)
{
}

// Strips a trailing parenthesised suffix: "USB Serial Port (ttyUSB0)" gives "USB Serial Port "
// with the space kept. The first ')' must be the last character and a '(' must appear after
// position 0; otherwise the name comes back whole.
std::string DescriptionFromFriendlyName(const std::string& friendlyName)
{
    const size_t close = friendlyName.find(')');
    const size_t open = friendlyName.find('(');
    if (close != std::string::npos && close == friendlyName.size() - 1 && open != std::string::npos && open != 0)
        return friendlyName.substr(0, open);
    return friendlyName;
}

// Ports with no USB ancestor share the fixed computer container. A USB port hashes
// vendor:product/serial when a serial exists, else its device path. Hash a fills the first three
// groups; the top 16 and low 48 bits of b fill the last two.
std::string ContainerIdFor(const UdevPortFacts& facts)
{
    if (facts.usbDevicePath.empty())
        return kComputerContainer;
    // A device with a serial number keeps its container wherever it is plugged in, as on Windows.
    const std::string key = facts.usbSerial.empty() ? facts.usbDevicePath : facts.usbVendorProduct + "/" + facts.usbSerial;
    const uint64_t a = fnv1a(key, 0xcbf29ce484222325ULL);
    const uint64_t b = fnv1a(key, 0x84222325cbf29ce4ULL);
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
}

// Rejects ttys that are not usable ports. Otherwise it resets out and fills its names and
// container ids.
bool RecordFromUdev(const UdevPortFacts& f, SSerInfo& out)
{
    // Virtual terminals, consoles and pseudo-terminals have no hardware parent.
    if (f.parentDriver.empty() || f.devNode.empty() || f.sysName.empty())
        return false;
    // Serial-core reserves ttyS ports that have no UART behind them; they can never open usefully.
    if (f.uartType == "0")
        return false;

    // Model sources are tried in order: the database name, then the decoded encoded name, then the
    // raw ID_MODEL with underscores turned into spaces.
    std::string model = prop(f, "ID_MODEL_FROM_DATABASE");
    if (model.empty())
        model = decodeUdevEnc(prop(f, "ID_MODEL_ENC"));
    if (model.empty()) {
        model = prop(f, "ID_MODEL");
        std::replace(model.begin(), model.end(), '_', ' ');
    }
    // The description keeps only a model the hardware reported, and it may be empty. The friendly
    // name always gets a model, using one of the fallback names below when needed.
    const std::string description = model;
    if (model.empty()) {
        // The names Windows gives these ports when the hardware tells none.
        if (f.parentDriver == "cdc_acm")
            model = "USB Serial Device";
        else if (!f.usbDevicePath.empty())
            model = "USB Serial Port";
        else
            model = "Communications Port";
    }
    // Resetting out first means fields from an earlier use of the record never survive.
    out = SSerInfo();
    setText(out.strDevPath, f.devNode);
    setText(out.strPortName, f.sysName);
    // The result has the form "USB Serial Port (ttyUSB0)", which DescriptionFromFriendlyName can
    // strip back.
    setText(out.strFriendlyName, model + " (" + f.sysName + ")");
    setText(out.strPortDesc, description);
    const std::string container = ContainerIdFor(f);
    setText(out.strContainerId, container);
    setText(out.strContainerIdCopy, container);
    return true;
}

namespace {
// Guards g_settingsPath, which SetSettingsFilePath writes and SettingsFilePath reads, possibly on
// other threads.
std::mutex g_settingsPathMutex;
std::string g_settingsPath;
}

void SetSettingsFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_settingsPathMutex);
    g_settingsPath = path;
}

// Accepts a path only if it exists, is a character device, and either answers tcgetattr or refuses
// to open because it is busy or not permitted. It opens non-blocking and without O_NOCTTY's
// takeover, so the check neither waits for carrier nor becomes the controlling terminal.
bool ExtraPortIsTerminal(const std::string& path, std::string* reason)
{
    auto no = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return no(errno == ENOENT ? "missing" : std::strerror(errno));
    if (!S_ISCHR(st.st_mode))
        return no("not a character device");
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Held by another program: a port all the same, which the probe then shows as busy.
        if (errno == EBUSY || errno == EACCES || errno == EPERM)
            return true;
        return no(std::string("cannot be opened: ") + std::strerror(errno));
    }
    termios t{};
    const bool terminal = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return terminal ? true : no("not a terminal");
}

// A path set with SetSettingsFilePath wins. Otherwise an absolute XDG_DATA_HOME is used, else
// HOME/.local/share. With HOME unset the result begins at "/.local/share".
std::string SettingsFilePath()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsPathMutex);
        if (!g_settingsPath.empty())
            return g_settingsPath;
    }
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/share";
    }
    return base + "/Ekvarn Engineering/KR7700 Yelstro/KR7700 Yelstro.ini";
}

// Reads colon-separated lists, first from the environment and then from the settings file, keeping
// order and dropping duplicates. Entries are trimmed and accepted only when longer than "/dev/",
// starting with it and free of "/../". The loop runs while at <= size, so a trailing colon yields
// one empty item, which the length test discards.
std::vector<std::string> ExtraPortPaths()
{
    std::vector<std::string> out;
    auto add = [&](const std::string& list) {
        size_t at = 0;
        while (at <= list.size()) {
            size_t end = list.find(':', at);
            if (end == std::string::npos)
                end = list.size();
            std::string path = list.substr(at, end - at);
            while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r'))
                path.pop_back();
            while (!path.empty() && (path.front() == ' ' || path.front() == '\t'))
                path.erase(0, 1);
            // Only device nodes: a port's path is "/dev/" + its name everywhere in the program.
            if (path.size() > 5 && path.rfind(kDevPrefix, 0) == 0 && path.find("/../") == std::string::npos &&
                std::find(out.begin(), out.end(), path) == out.end())
                out.push_back(path);
            at = end + 1;
        }
    };
    if (const char* env = std::getenv("KR7700_EXTRA_PORTS"))
        add(env);
    // A negative load result, such as for a missing file, just skips this source.
    CSimpleIniA ini;
    if (ini.LoadFile(SettingsFilePath().c_str()) >= 0)
        add(str(ini.GetValue("ProgramParams", "ExtraPorts", "")));
    return out;
}

// Throws a std::string when udev cannot be set up or scanned. The enumerate calls return negative
// errno values, hence -r.
std::vector<SSerInfo> ScanUdevPorts()
{
    std::vector<SSerInfo> list;
    std::unique_ptr<udev, UdevDeleter> u(udev_new());
    if (!u)
        throwWithCode("Could not get the serial port list.", errno);
    std::unique_ptr<udev_enumerate, UdevDeleter> en(udev_enumerate_new(u.get()));
    if (!en)
        throwWithCode("Could not get the serial port list.", errno);
    int r = udev_enumerate_add_match_subsystem(en.get(), "tty");
    if (r >= 0)
        r = udev_enumerate_scan_devices(en.get());
    if (r < 0)
        throwWithCode("Could not get the serial port list.", -r);
    for (udev_list_entry* e = udev_enumerate_get_list_entry(en.get()); e; e = udev_list_entry_get_next(e)) {
        std::unique_ptr<udev_device, UdevDeleter> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(e)));
        if (!dev)
            continue;   // gone between listing and reading: not a failure
        SSerInfo rec;
        if (RecordFromUdev(factsOf(dev.get()), rec))
            list.push_back(rec);
    }
    return list;
}

// Resets each record's address and probe text before probing. A port that will not open is erased
// when removeBusy is set and otherwise marked busy. An open port is probed, and it gets nAddress
// only when the probe result is not kUnknown. Afterwards an empty friendly name falls back to the
// port name, and an empty description to the friendly name without its suffix.
void ProbeListedPorts(std::vector<SSerInfo>& list, bool removeBusy, int baud, uint8_t address)
{
    for (auto it = list.begin(); it != list.end();) {
        it->nAddress = 0;
        it->strProbe[0] = '\0';
        HANDLE h = comm::CreateFile(it->strDevPath);
        if (!h) {
            if (removeBusy) {
                // erase returns the next element, so the increment below is skipped.
                it = list.erase(it);
                continue;
            }
            it->bBusy = 1;
        } else {
            it->bBusy = 0;
            setText(it->strProbe, probeAt(h, baud, address, it->strDevPath));
            if (std::strcmp(it->strProbe, kUnknown) != 0)
                it->nAddress = address;
            comm::CloseHandle(h);   // the probe's settings stay on the port
        }
        ++it;
    }
    for (auto& rec : list) {
        if (!rec.strFriendlyName[0])
            setText(rec.strFriendlyName, rec.strPortName);
        if (!rec.strPortDesc[0])
            setText(rec.strPortDesc, DescriptionFromFriendlyName(rec.strFriendlyName));
    }
}

static void collectPortList(std::vector<SSerInfo>& list)
{
    list.clear();
    // The scan of the hardware can be switched off for hermetic runs (tests, the simulator).
    const char* scan = std::getenv("KR7700_UDEV_SCAN");
    // Only the exact value "0" turns the scan off; an unset variable or any other value scans.
    if (!(scan && std::strcmp(scan, "0") == 0))
        list = ScanUdevPorts();
    for (const auto& path : ExtraPortPaths()) {
        // Extra ports the scan already listed are skipped without a message.
        const bool listed = std::any_of(list.begin(), list.end(), [&](const SSerInfo& r) { return path == r.strDevPath; });
        if (listed)
            continue;
        std::string why;
        if (!ExtraPortIsTerminal(path, &why)) {
            std::fprintf(stderr, "kr7700: extra port %s left out: %s\n", path.c_str(), why.c_str());
            continue;
        }
        SSerInfo rec;
        setText(rec.strDevPath, path);
        // ExtraPortPaths guarantees the "/dev/" prefix, so /dev/ttyV0 becomes ttyV0. The names
        // left empty here are filled in after probing.
        setText(rec.strPortName, path.substr(std::strlen(kDevPrefix)));
        list.push_back(rec);
    }
}

void ListSerialPorts(std::vector<SSerInfo>& list, bool removeBusy, int baud, uint8_t address)
{
    collectPortList(list);
    ProbeListedPorts(list, removeBusy, baud, address);
}

void ListSerialPortsUnprobed(std::vector<SSerInfo>& list)
{
    collectPortList(list);
    for (auto& rec : list) {
        // Opening and closing tells whether the port is busy without disturbing a peer on it.
        HANDLE h = comm::CreateFile(rec.strDevPath);
        rec.bBusy = h ? 0 : 1;
        if (h)
            comm::CloseHandle(h);
        if (!rec.strFriendlyName[0])
            setText(rec.strFriendlyName, rec.strPortName);
        if (!rec.strPortDesc[0])
            setText(rec.strPortDesc, DescriptionFromFriendlyName(rec.strFriendlyName));
    }
}

// Applies the same line set-up as the probe, with caller-chosen DTR and RTS modes. Success is
// judged by TimeoutsError alone.
bool SetProbePortState(HANDLE handle, int baud, int dtrControl, int rtsControl)
{
    return setUpProbeLine(handle, baud, dtrControl, rtsControl).TimeoutsError == ERROR_SUCCESS;
}

// Without a path, failure messages refer to "the port".
const char* ProbePort(HANDLE handle, int baud, uint8_t address) { return probeAt(handle, baud, address, nullptr); }
