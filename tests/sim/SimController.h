#pragma once
// A simulated KR7700 controller on pseudo-terminals, so the program and its tests can talk to
// "a controller" without hardware.
//
// The program opens the slave side of the command pty (commandPortPath()) like any serial port
// and exchanges WAKE frames with it; the simulator sits on the master side, decodes every frame
// with its own WAKE decoder (written independently of the program's frame layer, so a fault
// there cannot hide itself), answers through per-command handlers and can be told to misbehave.
// A second pty (streamPortPath()) carries the streamed telemetry text the controller sends on
// its no-command port.
//
// Threading: one worker thread owns the master sides. Handlers and the ticker run on that
// thread; every public member may be called from any thread, including from inside a handler.
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimRawTap.h"
#include "tests/sim/SimWake.h"

// One request as the controller sees it.
struct SimRequest {
    uint8_t address = 0;            // frame address without bit 7; 0 = no address byte (every controller answers)
    uint16_t advAddress = 0;        // extended address, the first two data bytes of an addressed request
    bool hasAdvAddress = false;     // address != 0 and at least two data bytes
    uint8_t command = 0;
    std::vector<uint8_t> payload;   // data after the extended address (all data when there is none)
    std::vector<uint8_t> data;      // every data byte of the frame as received
};

// Returns the reply data INCLUDING the trailing two-byte status word (high byte first);
// std::nullopt makes the controller stay silent.
using SimHandler = std::function<std::optional<std::vector<uint8_t>>(const SimRequest&)>;

// Ready-made status words (low byte = the controller's status bits).
constexpr uint16_t kSimStatusOk = 0x0000;
constexpr uint16_t kSimStatusUnknownCommand = 0x0002;
constexpr uint16_t kSimStatusBadParameters = 0x0010;

// Appends a status word, high byte first, to reply data.
std::vector<uint8_t> SimWithStatus(std::vector<uint8_t> data, uint16_t status = kSimStatusOk);

// Ways the simulated controller can misbehave. Applied to every reply while set.
struct SimFaults {
    bool silent = false;                          // never reply
    int silentNext = 0;                           // stay silent for the next N requests it would answer
    std::optional<uint8_t> replyCommand;          // reply with this command code instead of the request's
    uint16_t extraStatusBits = 0;                 // OR-ed into the status word (last two bytes) of every reply
    std::vector<uint8_t> noiseBeforeReply;        // raw bytes put on the line before each reply frame
    bool corruptCrc = false;                      // flip bit 0 of every reply's CRC
    size_t splitChunk = 0;                        // > 0: send the reply in pieces of this many bytes...
    std::chrono::milliseconds splitDelay{0};      // ...with this pause between the pieces
    std::chrono::milliseconds replyDelay{0};      // pause between request and reply
    std::optional<std::vector<uint8_t>> rawReply; // send exactly these bytes instead of the reply frame
    bool vanishOnRequest = false;                 // hang up the line instead of replying (unplugged)
    // Replies that do not carry what was asked (applied to handler replies, before the frame is built):
    bool statusOnly = false;                      // only the status word, no data
    size_t shortBy = 0;                           // this many data bytes left out before the status word
    size_t extraBytes = 0;                        // this many bytes (0xA5) added before the status word
    bool otherEcho = false;                       // the reply is about another channel, input, program or line:
    std::optional<size_t> echoByte;               // this data byte changed (bit 0 flipped); default byte 0,
                                                  // byte 1 (the program) for command 0x45
};

struct SimOptions {
    uint8_t address = 1;            // frame address 1..127
    uint16_t advAddress = 0x0200;   // extended address
    bool checkAdvAddress = true;    // addressed requests with another extended address get no reply
    uint8_t interface = 0;          // command 0x4B: 0 RS-232, 1 RS-485
    uint8_t wakeForm = 0;           // command 0x4B: 0 binary, 1 symbolic
    uint8_t baudIndex = 1;          // command 0x4B: 0 9600, 1 19200, 2 38400, 3 57600, 4 115200
    uint16_t deviceId = 0x7700;     // command 0x03: identifier word
    bool withStream = true;         // also create the telemetry stream pty
    bool installDefaultHandlers = true; // 0x03 and 0x4B
};

// One frame the controller received (also frames for other addresses and with a bad CRC).
struct SimFrameRecord {
    uint8_t address = 0;
    uint8_t command = 0;
    std::vector<uint8_t> data;
    bool crcOk = false;
    bool answered = false;          // a reply was put on the line for it
    std::chrono::steady_clock::time_point when;
    uint32_t baud = 0;              // the line's speed as the frame's last byte arrived (0 when unknown)
};

class SimController {
public:
    explicit SimController(SimOptions options = {});
    ~SimController();   // stops
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    // Creates the ptys and starts the worker; false (with errorText()) when a pty cannot be made.
    bool start();
    void stop();
    bool running() const;
    std::string errorText() const;

    // Slave sides for the program: "/dev/pts/N". The port name is the path without "/dev/".
    std::string commandPortPath() const;
    std::string streamPortPath() const;   // empty without the stream pty
    std::string commandPortName() const;
    std::string streamPortName() const;

    // Identity. Callable from handlers (e.g. a "set network address" handler).
    void setAddress(uint8_t address);
    uint8_t address() const;
    void setAdvAddress(uint16_t advAddress);
    uint16_t advAddress() const;

    // Interface settings answered and written by command 0x4B.
    struct InterfaceSettings { uint8_t interface = 0; uint8_t wakeForm = 0; uint8_t baudIndex = 1; };
    void setInterfaceSettings(InterfaceSettings s);
    InterfaceSettings interfaceSettings() const;
    void setDeviceId(uint16_t id);
    uint16_t deviceId() const;

    // Handlers by command code. A command without a handler is answered with the status word
    // "unknown command" (0x0002), as the controller does.
    void setHandler(uint8_t command, SimHandler handler);
    void removeHandler(uint8_t command);
    bool hasHandler(uint8_t command) const;
    // The handler of a command (empty when none), so a test can wrap it: misbehave for one
    // channel, input, program or line and answer the rest as before.
    SimHandler handler(uint8_t command) const;

    // Called on the worker thread about every `period` while running (e.g. to stream telemetry).
    void setTicker(std::function<void()> tick, std::chrono::milliseconds period);

    // Misbehaviour.
    void setFaults(SimFaults faults);
    SimFaults faults() const;
    void clearFaults();   // the faults for all commands and those of single commands
    // Faults of one command code: a command that has its own replaces the ones for all by them.
    void setCommandFaults(uint8_t command, SimFaults faults);
    std::optional<SimFaults> commandFaults(uint8_t command) const;
    void clearCommandFaults(uint8_t command);
    // Hangs up both lines at once, like a USB converter pulled out: the program's reads and
    // writes on the slave side fail from now on. The paths disappear, and their numbers are not
    // handed to another terminal before stop().
    void vanish();
    bool vanished() const;

    // Raw bytes to the program on the command line (unsolicited noise, hand-made frames).
    bool writeCommandRaw(const std::vector<uint8_t>& bytes);
    // Text or bytes on the telemetry stream; false when there is no stream pty or it is gone.
    // Bytes the program does not read are dropped once the pty buffer is full, never blocking.
    bool writeStream(const std::string& text);
    bool writeStream(const std::vector<uint8_t>& bytes);

    // What the controller received.
    std::vector<SimFrameRecord> frames() const;
    size_t frameCount() const;
    std::vector<uint8_t> rawReceived() const;          // every byte from the command line
    std::vector<uint8_t> rawStreamReceived() const;    // every byte the program wrote to the stream line
    void clearLog();
    // Waits until at least `count` frames are in the log; false on time-out.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;

    // The line settings the program made, read back from the master side.
    std::optional<termios> commandTermios() const;
    std::optional<termios> streamTermios() const;
    uint32_t commandBaud() const;   // 0 when unknown
    uint32_t streamBaud() const;

    // Builds the reply frame exactly as the controller puts it on the line for `request`
    // (address echoed, faults not applied).
    static std::vector<uint8_t> ReplyBytes(const SimRequest& request, const std::vector<uint8_t>& replyData);
    static uint32_t BaudOf(speed_t speed);

    // Raw characters outside frames (memory dump, thermistor table): the tap sees every byte from
    // the program before the WAKE decoder does. Handlers arm it and reply with no frame.
    SimRawTap& rawTap() { return *rawTap_; }
    // The bytes from the program that the tap took (outside frames), in arrival order.
    std::vector<uint8_t> rawOutsideFrames() const;

    // While set, every byte from the command line goes to `owner` (on the worker thread) instead
    // of the raw tap and the WAKE decoder: another peer, such as the boot loader, has the line.
    // An empty function gives the line back to the controller. Called off the worker, it returns
    // only once the worker no longer runs the old owner, so the owner may then be destroyed.
    using LineOwner = std::function<void(const uint8_t*, size_t)>;
    void setLineOwner(LineOwner owner);

private:
    struct Pty { int master = -1; int slaveKeep = -1; std::string path; };
    bool openPty(Pty& pty);
    void closePty(Pty& pty);
    void run();
    void onFrame(const SimWakeFrame& frame);
    void sendReply(const SimRequest& request, std::vector<uint8_t> data, SimFaults faults);
    bool writeAll(int fd, const uint8_t* p, size_t n);
    bool writeRawLine(const uint8_t* bytes, size_t n);
    void installDefaults();
    void hangUp();
    std::optional<termios> termiosOf(const Pty& pty) const;

    SimOptions options_;
    mutable std::mutex mutex_;                // guards everything below except the pty fds' use by the worker
    mutable std::condition_variable logChanged_;
    std::map<uint8_t, SimHandler> handlers_;
    SimFaults faults_;
    std::map<uint8_t, SimFaults> commandFaults_;
    InterfaceSettings iface_;
    uint8_t address_;
    uint16_t advAddress_;
    uint16_t deviceId_;
    std::vector<SimFrameRecord> frames_;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> rawStream_;
    std::function<void()> tick_;
    std::chrono::milliseconds tickPeriod_{0};
    std::string error_;
    bool vanishRequested_ = false;
    mutable std::mutex ioMutex_;              // guards the master descriptors against closing while in use

    Pty cmd_;
    Pty stream_;
    int wakePipe_[2] = {-1, -1};
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> vanished_{false};
    SimWakeDecoder decoder_;
    std::unique_ptr<SimRawTap> rawTap_;
    LineOwner lineOwner_;   // guarded by mutex_
    bool inLineOwner_ = false;                // guarded by mutex_: the worker runs an owner's copy
    std::condition_variable lineOwnerDone_;
    std::vector<uint8_t> rawOutside_;         // guarded by mutex_
};
