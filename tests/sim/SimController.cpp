/*
 * Simulates a controller on pseudo-terminals. start() opens a command pty, an optional stream pty
 * and a wake pipe, then a worker thread polls them. Command bytes go to a line owner, to the raw
 * tap, or to the WAKE decoder, which hands each complete frame to onFrame(). onFrame() logs the
 * frame, drops it on a bad CRC, a foreign address or a foreign extended address, then picks the
 * faults and the handler for its command; sendReply() encodes the answer and writes it with those
 * faults applied. mutex_ guards handlers, faults, logs, addresses and settings, while ioMutex_
 * serializes every write to a pty master and every close of one.
 */
#include "tests/sim/SimController.h"
#include "tests/sim/SimSymbolic.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// WAKE framing: a data byte equal to kFend or kFesc goes on the line as kFesc followed by kTfend
// or kTfesc respectively.
constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
// How long writeAll() keeps retrying a line that accepts nothing before it gives up on the whole
// write.
constexpr auto kWriteStall = std::chrono::milliseconds(1000);

// Flips bit 0 of the CRC of an encoded frame, keeping the stuffing right.
void corruptCrc(std::vector<uint8_t>& frame)
{
    uint8_t crc;
    // The CRC is the frame's last byte, or its last two when it was stuffed. For example, a CRC of
    // 0xC1 flipped becomes 0xC0, which must then be written as kFesc kTfend.
    if (frame.size() >= 2 && frame[frame.size() - 2] == kFesc) {
        crc = frame.back() == kTfend ? kFend : kFesc;
        frame.resize(frame.size() - 2);
    } else {
        crc = frame.back();
        frame.pop_back();
    }
    crc ^= 1;
    if (crc == kFend) {
        frame.push_back(kFesc);
        frame.push_back(kTfend);
    } else if (crc == kFesc) {
        frame.push_back(kFesc);
        frame.push_back(kTfesc);
    } else {
        frame.push_back(crc);
    }
}
} // namespace

// The status goes last, high byte first: 0x1234 appends 0x12, 0x34. sendReply() relies on the last
// two bytes being the status.
std::vector<uint8_t> SimWithStatus(std::vector<uint8_t> data, uint16_t status)
{
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status & 0xFF));
    return data;
}

SimController::SimController(SimOptions options)
    : options_(options),
      address_(options.address),
      advAddress_(options.advAddress),
      deviceId_(options.deviceId)
{
    iface_ = {options.interface, options.wakeForm, options.baudIndex};
    // The tap writes straight onto the command line and asks for the program's current baud rate.
    rawTap_ = std::make_unique<SimRawTap>([this](const uint8_t* p, size_t n) { return writeRawLine(p, n); },
                                          [this] { return commandBaud(); });
    if (options.installDefaultHandlers)
        installDefaults();
}

SimController::~SimController()
{
    stop();
}

// Fills handlers_ without taking mutex_; the constructor calls it before any worker thread exists.
void SimController::installDefaults()
{
    // Identifier query: the identifier word first, then the status.
    handlers_[0x03] = [this](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
        const uint16_t id = deviceId();
        return SimWithStatus({static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)});
    };
    // Interface settings: without arguments a read (interface, WAKE form, baud index),
    // with three a write in the same wire order.
    handlers_[0x4B] = [this](const SimRequest& r) -> std::optional<std::vector<uint8_t>> {
        if (r.payload.empty()) {
            const auto s = interfaceSettings();
            return SimWithStatus({s.interface, s.wakeForm, s.baudIndex});
        }
        // Accepted ranges are interface 0..1, WAKE form 0..1 and baud index 0..4. Any other length
        // or value answers bad parameters and changes nothing.
        if (r.payload.size() == 3 && r.payload[0] <= 1 && r.payload[1] <= 1 && r.payload[2] <= 4) {
            setInterfaceSettings({r.payload[0], r.payload[1], r.payload[2]});
            return SimWithStatus({});
        }
        return SimWithStatus({}, kSimStatusBadParameters);
    };
}

bool SimController::openPty(Pty& pty)
{
    // The master is non-blocking, so reads in run() never stall and writes see EAGAIN, which
    // writeAll() waits out.
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    // On any failure, the descriptors opened so far stay in pty; start() closes them with
    // closePty().
    if (ptsname_r(pty.master, name, sizeof name) != 0) {
        error_ = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    pty.path = name;
    // Holding the slave open keeps the master readable while the program has the port closed
    // (otherwise the master reports a hang-up between the program's opens), and lets the line
    // start raw, as a serial line does, instead of with the terminal's echo.
    pty.slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slaveKeep < 0) {
        error_ = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    // Starts the line raw at 9600 baud. If tcgetattr fails, this step is skipped and the pty keeps
    // its defaults.
    termios t{};
    if (tcgetattr(pty.slaveKeep, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(pty.slaveKeep, TCSANOW, &t);
    }
    return true;
}

// Closes only open descriptors and marks both as -1, so a second call does nothing.
void SimController::closePty(Pty& pty)
{
    if (pty.master >= 0)
        ::close(pty.master);
    if (pty.slaveKeep >= 0)
        ::close(pty.slaveKeep);
    pty.master = pty.slaveKeep = -1;
}

bool SimController::start()
{
    if (running_)
        return true;
    {
        // error_ is cleared under mutex_ because errorText() reads it from other threads.
        std::lock_guard lk(mutex_);
        error_.clear();
    }
    vanished_ = false;
    // Drops any half-received frame from an earlier run, so it cannot join the first new frame.
    decoder_.reset();
    // Evaluated left to right: the stream pty opens only when withStream is set, and the wake pipe
    // opens last.
    bool ok = openPty(cmd_) && (!options_.withStream || openPty(stream_)) && pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!ok) {
        closePty(cmd_);
        closePty(stream_);
        for (int& fd : wakePipe_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        return false;
    }
    // Set before the thread starts, so the loop in run() does not end at once.
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

// The tap is disarmed first. running_ is then cleared and a byte is written to the wake pipe, so
// the worker's poll returns at once rather than after its timeout. The lines are closed only after
// join(), so the worker never uses a closed descriptor.
void SimController::stop()
{
    if (!worker_.joinable())
        return;
    rawTap_->disarm();
    running_ = false;
    const char c = 's';
    (void)!::write(wakePipe_[1], &c, 1);
    worker_.join();
    std::lock_guard io(ioMutex_);
    closePty(cmd_);
    closePty(stream_);
    for (int& fd : wakePipe_) {
        ::close(fd);
        fd = -1;
    }
}

bool SimController::running() const { return running_; }

std::string SimController::errorText() const
{
    std::lock_guard lk(mutex_);
    return error_;
}

std::string SimController::commandPortPath() const { return cmd_.path; }
std::string SimController::streamPortPath() const { return stream_.path; }

static std::string nameOf(const std::string& path)
{
    // "/dev/pts/3" becomes "pts/3"; any path not under /dev/ is returned unchanged.
    return path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
}

std::string SimController::commandPortName() const { return nameOf(cmd_.path); }
std::string SimController::streamPortName() const { return nameOf(stream_.path); }

void SimController::setAddress(uint8_t address)
{
    std::lock_guard lk(mutex_);
    // Only seven bits are kept: 0x85 is stored as 0x05.
    address_ = address & 0x7F;
}

uint8_t SimController::address() const
{
    std::lock_guard lk(mutex_);
    return address_;
}

void SimController::setAdvAddress(uint16_t advAddress)
{
    std::lock_guard lk(mutex_);
    advAddress_ = advAddress;
}

uint16_t SimController::advAddress() const
{
    std::lock_guard lk(mutex_);
    return advAddress_;
}

void SimController::setInterfaceSettings(InterfaceSettings s)
{
    std::lock_guard lk(mutex_);
    iface_ = s;
}

SimController::InterfaceSettings SimController::interfaceSettings() const
{
    std::lock_guard lk(mutex_);
    return iface_;
}

void SimController::setDeviceId(uint16_t id)
{
    std::lock_guard lk(mutex_);
    deviceId_ = id;
}

uint16_t SimController::deviceId() const
{
    std::lock_guard lk(mutex_);
    return deviceId_;
}

void SimController::setHandler(uint8_t command, SimHandler handler)
{
    std::lock_guard lk(mutex_);
    handlers_[command] = std::move(handler);
}

void SimController::removeHandler(uint8_t command)
{
    std::lock_guard lk(mutex_);
    handlers_.erase(command);
}

bool SimController::hasHandler(uint8_t command) const
{
    std::lock_guard lk(mutex_);
    return handlers_.count(command) != 0;
}

SimHandler SimController::handler(uint8_t command) const
{
    std::lock_guard lk(mutex_);
    const auto it = handlers_.find(command);
    // An empty SimHandler means no handler is registered for the command.
    return it == handlers_.end() ? SimHandler() : it->second;
}

// Called while running, the byte on the wake pipe makes run() pick up the new tick and period at
// once, instead of after up to 200 ms.
void SimController::setTicker(std::function<void()> tick, std::chrono::milliseconds period)
{
    {
        std::lock_guard lk(mutex_);
        tick_ = std::move(tick);
        tickPeriod_ = period;
    }
    if (running_) {
        const char c = 't';
        (void)!::write(wakePipe_[1], &c, 1);
    }
}

void SimController::setFaults(SimFaults faults)
{
    std::lock_guard lk(mutex_);
    faults_ = std::move(faults);
}

SimFaults SimController::faults() const
{
    std::lock_guard lk(mutex_);
    return faults_;
}

// Clears the global faults and every per-command entry together.
void SimController::clearFaults()
{
    std::lock_guard lk(mutex_);
    faults_ = {};
    commandFaults_.clear();
}

void SimController::setCommandFaults(uint8_t command, SimFaults faults)
{
    std::lock_guard lk(mutex_);
    commandFaults_[command] = std::move(faults);
}

// nullopt means this command falls back to the global faults.
std::optional<SimFaults> SimController::commandFaults(uint8_t command) const
{
    std::lock_guard lk(mutex_);
    auto it = commandFaults_.find(command);
    if (it == commandFaults_.end())
        return std::nullopt;
    return it->second;
}

void SimController::clearCommandFaults(uint8_t command)
{
    std::lock_guard lk(mutex_);
    commandFaults_.erase(command);
}

// On the worker thread the hang-up happens directly: waiting there would never end, because only
// the worker carries out a requested hang-up. Any other thread sets the request, wakes the worker
// and waits for vanished_.
void SimController::vanish()
{
    // Nothing to do when the simulator is not running or the lines are already gone.
    if (!running_ || vanished_)
        return;
    if (std::this_thread::get_id() == worker_.get_id()) {
        hangUp();
        return;
    }
    std::unique_lock lk(mutex_);
    vanishRequested_ = true;
    const char c = 'v';
    (void)!::write(wakePipe_[1], &c, 1);
    // Returns after five seconds at most, even if the hang-up has not happened.
    logChanged_.wait_for(lk, std::chrono::seconds(5), [this] { return vanished_.load(); });
    lk.unlock();
    std::lock_guard io(ioMutex_);   // the hang-up holds it until both lines are closed
}

void SimController::hangUp()
{
    {
        // Flag first: whoever sees the line drop must already find the controller gone.
        std::lock_guard io(ioMutex_);
        vanished_ = true;
        // Only the controller's ends close: that hangs the lines up and takes their paths away.
        // The simulator's own hold on each terminal stays until stop(), so the kernel does not
        // give its number to another test's line while a test may still try the vanished path.
        for (Pty* pty : {&cmd_, &stream_}) {
            if (pty->master >= 0)
                ::close(pty->master);
            pty->master = -1;
        }
    }
    { std::lock_guard lk(mutex_); }   // a waiter in vanish() is either asleep or will see the flag
    logChanged_.notify_all();
}

bool SimController::vanished() const { return vanished_; }

// Repeats partial writes until all n bytes are out. On EAGAIN, or on a write of 0, it polls up to
// 10 ms for room and tries again until kWriteStall has passed since the call began. Any other
// error returns false at once.
bool SimController::writeAll(int fd, const uint8_t* p, size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteStall;
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 10);
    }
    return true;
}

bool SimController::writeCommandRaw(const std::vector<uint8_t>& bytes)
{
    // Holding ioMutex_ keeps these bytes from interleaving with a reply from sendReply(). The
    // result is false once the line has vanished, because the master is then -1.
    std::lock_guard io(ioMutex_);
    return cmd_.master >= 0 && writeAll(cmd_.master, bytes.data(), bytes.size());
}

bool SimController::writeRawLine(const uint8_t* bytes, size_t n)
{
    std::lock_guard io(ioMutex_);
    return cmd_.master >= 0 && writeAll(cmd_.master, bytes, n);
}

// The result is true when a write stops on EAGAIN, even though the remaining bytes are dropped. It
// is false when the line is closed, a write returns 0, or any other error occurs.
bool SimController::writeStream(const std::vector<uint8_t>& bytes)
{
    std::lock_guard io(ioMutex_);
    if (stream_.master < 0)
        return false;
    // Never block on a reader that is not there: what does not fit is lost, as on a real line.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(stream_.master, bytes.data() + done, bytes.size() - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            return w < 0 && errno == EAGAIN;
    }
    return true;
}

bool SimController::writeStream(const std::string& text)
{
    return writeStream(std::vector<uint8_t>(text.begin(), text.end()));
}

// Returns a copy, so the caller can read it while the worker keeps appending.
std::vector<SimFrameRecord> SimController::frames() const
{
    std::lock_guard lk(mutex_);
    return frames_;
}

size_t SimController::frameCount() const
{
    std::lock_guard lk(mutex_);
    return frames_.size();
}

std::vector<uint8_t> SimController::rawReceived() const
{
    std::lock_guard lk(mutex_);
    return raw_;
}

std::vector<uint8_t> SimController::rawStreamReceived() const
{
    std::lock_guard lk(mutex_);
    return rawStream_;
}

void SimController::clearLog()
{
    std::lock_guard lk(mutex_);
    frames_.clear();
    raw_.clear();
    rawStream_.clear();
    rawOutside_.clear();
}

std::vector<uint8_t> SimController::rawOutsideFrames() const
{
    std::lock_guard lk(mutex_);
    return rawOutside_;
}

// onFrame() notifies logChanged_ after each logged frame. count is compared with all frames since
// the last clearLog(), and the result is false on timeout.
bool SimController::waitForFrames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lk(mutex_);
    return logChanged_.wait_for(lk, timeout, [&] { return frames_.size() >= count; });
}

std::optional<termios> SimController::termiosOf(const Pty& pty) const
{
    // ioMutex_ keeps hangUp() or stop() from closing the master during the query.
    std::lock_guard io(ioMutex_);
    termios t{};
    // Terminal-mode requests on a pty master act on its slave: this is what the program set.
    if (pty.master < 0 || tcgetattr(pty.master, &t) != 0)
        return std::nullopt;
    return t;
}

std::optional<termios> SimController::commandTermios() const { return termiosOf(cmd_); }
std::optional<termios> SimController::streamTermios() const { return termiosOf(stream_); }

uint32_t SimController::BaudOf(speed_t speed)
{
    // Any speed not listed gives 0.
    switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    default: return 0;
    }
}

uint32_t SimController::commandBaud() const
{
    const auto t = commandTermios();
    // 0 when the line is gone or its speed is not one BaudOf() knows.
    return t ? BaudOf(cfgetospeed(&*t)) : 0;
}

uint32_t SimController::streamBaud() const
{
    const auto t = streamTermios();
    return t ? BaudOf(cfgetospeed(&*t)) : 0;
}

std::vector<uint8_t> SimController::ReplyBytes(const SimRequest& request, const std::vector<uint8_t>& replyData)
{
    // The reply carries the request's own address and command code.
    return SimWakeEncode(request.address, request.command, replyData);
}

void SimController::run()
{
    // Starting at now makes the first tick run on the first pass.
    auto nextTick = std::chrono::steady_clock::now();
    uint8_t buf[4096];
    while (running_) {
        std::function<void()> tick;
        std::chrono::milliseconds period{0};
        bool doVanish = false;
        {
            std::lock_guard lk(mutex_);
            // Copies are taken under mutex_ so that the tick runs without it and may lock mutex_
            // itself.
            tick = tick_;
            period = tickPeriod_;
            doVanish = vanishRequested_;
            vanishRequested_ = false;
        }
        // A hang-up asked for by vanish() on another thread is carried out here, on the worker.
        if (doVanish && !vanished_)
            hangUp();

        // Without a ticker, poll waits at most 200 ms, which bounds how late the loop notices
        // running_ turning false. With a 100 ms period and 30 ms left, poll waits 30 ms; an
        // overdue tick gives 0.
        int timeout = 200;
        if (tick && period.count() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextTick) {
                tick();
                // The next tick is timed from now, so missed periods are not caught up: a tick run
                // 250 ms late with a 100 ms period is followed by one 100 ms later.
                nextTick = now + period;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout, left.count())));
        }

        pollfd pfd[3] = {{wakePipe_[0], POLLIN, 0}, {cmd_.master, POLLIN, 0}, {stream_.master, POLLIN, 0}};
        // A negative descriptor is skipped by poll: a vanished or absent line simply drops out.
        if (::poll(pfd, 3, timeout) < 0 && errno != EINTR)
            break;
        if (pfd[0].revents & POLLIN) {
            // Empties the non-blocking pipe; which byte woke the loop does not matter.
            while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
        }
        if (cmd_.master >= 0 && (pfd[1].revents & POLLIN)) {
            const ssize_t n = ::read(cmd_.master, buf, sizeof buf);
            if (n > 0) {
                LineOwner owner;
                {
                    std::lock_guard lk(mutex_);
                    raw_.insert(raw_.end(), buf, buf + n);
                    owner = lineOwner_;
                    // Setting inLineOwner_ lets setLineOwner() on another thread wait until this
                    // call to the owner returns.
                    inLineOwner_ = bool(owner);
                }
                // Byte by byte: a frame's handler may arm the tap for the bytes right behind it.
                const SimWakeDecoder::Sink sink = [this](const SimWakeFrame& f) { onFrame(f); };
                // While an owner is set, it receives every byte of the read, and neither the tap
                // nor the decoder sees any of them.
                if (owner) {
                    owner(buf, size_t(n));
                    std::lock_guard lk(mutex_);
                    inLineOwner_ = false;
                    lineOwnerDone_.notify_all();
                }
                for (ssize_t i = 0; !owner && i < n; ++i) {
                    // The tap gets first claim on each byte. A byte it takes is logged in
                    // rawOutside_ and never reaches the decoder.
                    if (!rawTap_->take(buf[i])) {
                        decoder_.feed(buf + i, 1, sink);
                    } else {
                        std::lock_guard lk(mutex_);
                        rawOutside_.push_back(buf[i]);
                    }
                }
            }
        }
        rawTap_->poll();
        // What the program writes to the stream line is only recorded.
        if (stream_.master >= 0 && (pfd[2].revents & POLLIN)) {
            const ssize_t n = ::read(stream_.master, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lk(mutex_);
                rawStream_.insert(rawStream_.end(), buf, buf + n);
            }
        }
    }
}

namespace {
// Command 0x46 at the extended address 0300 is the controller's fixed telemetry reply
// (counter, four floats, status), answered whatever the controller's own extended address.
bool IsTelemetryDecodeRequest(const SimRequest& request)
{
    return request.command == 0x46 && request.hasAdvAddress && request.advAddress == 0x0300;
}
} // namespace

void SimController::onFrame(const SimWakeFrame& frame)
{
    size_t index;
    SimHandler handler;
    SimFaults faults;
    SimRequest request;
    bool hasHandler = false;
    bool badFormat = false;
    std::optional<SimSymbolicRequest> symbolic;
    // The line speed is sampled once per frame and kept in that frame's record.
    const uint32_t baud = commandBaud();
    {
        std::lock_guard lk(mutex_);
        // The index is kept so the frame can be marked answered later, after more frames have been
        // appended.
        index = frames_.size();
        // Every frame is logged before any filtering, including ones with a bad CRC and ones for
        // other addresses.
        frames_.push_back({frame.address, frame.command, frame.data, frame.crcOk, false, std::chrono::steady_clock::now()});
        frames_.back().baud = baud;
        logChanged_.notify_all();

        // A controller ignores what it cannot trust and what is meant for another controller.
        if (!frame.crcOk || (frame.address != 0 && frame.address != address_))
            return;
        request.address = frame.address;
        request.command = frame.command;
        request.data = frame.data;
        // In the symbolic WAKE form a request of printable text carries its extended address
        // and numbers as text; binary requests are still understood.
        if (iface_.wakeForm == 1)
            symbolic = SimParseSymbolic(frame.data);
        if (symbolic) {
            request.hasAdvAddress = true;
            request.advAddress = symbolic->advAddress;
            if (auto payload = SimSymbolicPayload(frame.command, symbolic->fields))
                request.payload = std::move(*payload);
            else
                badFormat = true;
            // The extended address is checked only with checkAdvAddress set, and the telemetry
            // request at 0300 passes either way.
            if (options_.checkAdvAddress && request.advAddress != advAddress_ && !IsTelemetryDecodeRequest(request))
                return;
        } else if (frame.address != 0) {
            if (frame.data.size() >= 2) {
                request.hasAdvAddress = true;
                // The first two data bytes are the extended address, high byte first: data 03 00
                // 05 gives advAddress 0x0300 and payload {05}.
                request.advAddress = static_cast<uint16_t>(frame.data[0] << 8 | frame.data[1]);
                request.payload.assign(frame.data.begin() + 2, frame.data.end());
                if (options_.checkAdvAddress && request.advAddress != advAddress_ &&
                    !IsTelemetryDecodeRequest(request))
                    return;
            } else {
                badFormat = true;   // addressed request without its extended address
            }
        } else {
            // A request to address 0 has no extended address; all of its data is the payload.
            request.payload = frame.data;
        }
        auto own = commandFaults_.find(frame.command);
        // A command's own faults replace the global ones entirely rather than merging with them.
        // silentNext is counted down in the stored entry, so the count spans successive requests.
        SimFaults& active = own != commandFaults_.end() ? own->second : faults_;
        if (active.silent)
            return;
        if (active.silentNext > 0) {
            --active.silentNext;
            return;
        }
        // The faults are copied so that the handler and sendReply() run without mutex_ and with
        // the faults as they stood at this frame.
        faults = active;
        auto it = handlers_.find(frame.command);
        if (it != handlers_.end()) {
            handler = it->second;
            hasHandler = true;
        }
    }
    if (faults.vanishOnRequest) {
        hangUp();
        return;
    }
    std::optional<std::vector<uint8_t>> reply;
    // A bad format takes precedence over an unknown command, and neither calls the handler. A
    // handler returning nullopt sends nothing.
    if (badFormat)
        reply = SimWithStatus({}, kSimStatusBadParameters);
    else if (!hasHandler)
        reply = SimWithStatus({}, kSimStatusUnknownCommand);
    else
        reply = handler(request);
    if (!reply)
        return;
    if (symbolic) {
        // In the symbolic form, the extra status bits go into the binary status before the text is
        // made. They are then zeroed, so sendReply() does not OR them into the text bytes.
        if (faults.extraStatusBits && reply->size() >= 2) {
            (*reply)[reply->size() - 2] |= static_cast<uint8_t>(faults.extraStatusBits >> 8);
            (*reply)[reply->size() - 1] |= static_cast<uint8_t>(faults.extraStatusBits & 0xFF);
        }
        faults.extraStatusBits = 0;
        const std::string text = SimSymbolicReply(request.command, *reply);
        reply = std::vector<uint8_t>(text.begin(), text.end());
    }
    // Sent after mutex_ is released, so delays and split writes never block setters or other
    // threads' queries.
    sendReply(request, std::move(*reply), faults);
    std::lock_guard lk(mutex_);
    // The index check covers a clearLog() that emptied the log while the reply was being sent.
    if (index < frames_.size())
        frames_[index].answered = true;
}

// The faults apply in this order: delay, body changes, status bits, substitute command, encoding,
// CRC corruption, then noise in front. rawReply replaces everything except the delay, the noise
// and the splitting.
void SimController::sendReply(const SimRequest& request, std::vector<uint8_t> data, SimFaults faults)
{
    // Long pauses end early when the simulator stops: a slow fault must never hold up stop().
    auto pause = [this](std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (running_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    };
    if (faults.replyDelay.count() > 0)
        pause(faults.replyDelay);
    std::vector<uint8_t> bytes;
    if (faults.rawReply) {
        bytes = *faults.rawReply;
    } else {
        // A reply shorter than two bytes has no status, so the body faults are skipped.
        if (data.size() >= 2) {
            std::vector<uint8_t> body(data.begin(), data.end() - 2);
            const std::vector<uint8_t> status(data.end() - 2, data.end());
            // The echoed byte defaults to index 1 for 0x45 and to index 0 otherwise. otherEcho
            // flips bit 0 of that byte when the body has it.
            const size_t echo = faults.echoByte ? *faults.echoByte : (request.command == 0x45 ? 1 : 0);
            if (faults.otherEcho && echo < body.size())
                body[echo] ^= 0x01;
            if (faults.statusOnly)
                body.clear();
            // shortBy trims from the body's end, never past its start: a 5-byte body with shortBy
            // 7 becomes empty. extraBytes then appends that many 0xA5 bytes before the status.
            body.resize(body.size() - std::min(faults.shortBy, body.size()));
            body.insert(body.end(), faults.extraBytes, 0xA5);
            body.insert(body.end(), status.begin(), status.end());
            data = std::move(body);
        }
        if (faults.extraStatusBits && data.size() >= 2) {
            data[data.size() - 2] |= static_cast<uint8_t>(faults.extraStatusBits >> 8);
            data[data.size() - 1] |= static_cast<uint8_t>(faults.extraStatusBits & 0xFF);
        }
        const uint8_t command = faults.replyCommand ? *faults.replyCommand : request.command;
        bytes = SimWakeEncode(request.address, command, data);
        if (faults.corruptCrc)
            corruptCrc(bytes);
    }
    // Noise bytes precede the frame unencoded, so a reader must skip them before finding the frame
    // start.
    bytes.insert(bytes.begin(), faults.noiseBeforeReply.begin(), faults.noiseBeforeReply.end());

    std::lock_guard io(ioMutex_);
    if (cmd_.master < 0)
        return;
    if (faults.splitChunk == 0) {
        writeAll(cmd_.master, bytes.data(), bytes.size());
        return;
    }
    // Chunks go out with a pause between them, and sending ends early when the simulator stops.
    // For example, 10 bytes with splitChunk 4 are written as 4, 4 and 2.
    for (size_t at = 0; at < bytes.size() && running_; at += faults.splitChunk) {
        if (at > 0 && faults.splitDelay.count() > 0)
            pause(faults.splitDelay);
        writeAll(cmd_.master, bytes.data() + at, std::min(faults.splitChunk, bytes.size() - at));
    }
}

// An empty owner hands the command line back to the tap and the WAKE decoder from the next read
// on.
void SimController::setLineOwner(LineOwner owner)
{
    std::unique_lock lk(mutex_);
    lineOwner_ = std::move(owner);
    // The worker calls a copy taken before this change; the old owner (a boot loader in the
    // middle of a reply, say) must not be destroyed under it.
    if (std::this_thread::get_id() != worker_.get_id())
        lineOwnerDone_.wait(lk, [this] { return !inLineOwner_; });
}
