/*
 * Plays the boot loader on the simulated command line. take() receives each chunk the line
 * delivers, gives every byte an arrival time, and hands it to onByte(), which routes it by mode_
 * to command parsing, WAKE-frame skipping or Intel HEX record collection. Complete commands go to
 * command(), and complete records go to record() and writeRecord(). Every outcome passes through
 * reply(), which logs an event and writes any answer back after the configured delay. State read
 * by the accessors is kept under mutex_, while parsing fields are touched only from take() and the
 * calls it makes. The end record sets ended_, runs onEnd_ with the image and wakes waitForEnd().
 */
#include "tests/sim/SimBootLoader.h"

#include <cstdio>
#include <thread>

#include "tests/sim/SimController.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Returns 0–15 for a digit in either letter case and -1 for anything else; allHex and the record
// parser treat a negative value as rejection.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// An empty tail, or from at or past the end, counts as all hex, so a command holding only its
// letters passes.
bool allHex(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); ++i)
        if (hexValue(text[i]) < 0)
            return false;
    return true;
}

// Formats one byte as a space and two upper-case digits, e.g. 0xC0 becomes " C0". The "ignored
// ..." event text is built from these pieces.
std::string shown(uint8_t byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, " %02X", byte);
    return buf;
}

} // namespace

// Every flash byte starts at kOldFirmware. The callback installed on the line delivers each
// incoming chunk to take().
SimBootLoader::SimBootLoader(SimController& line, SimBootLoaderOptions options)
    : line_(line), options_(std::move(options)), flash_(kFlashSize, kOldFirmware)
{
    // Registers missing from this map read back as "00" in command() without being stored.
    registers_ = {{"EA", "15"}, {"FB", "00"}, {"FC", "00"}, {"FD", "00"}, {"EF", "00"}, {"FE", "00"}};
    line_.setLineOwner([this](const uint8_t* bytes, size_t n) { take(bytes, n); });
}

// Handing the line back here keeps the owner callback, which captures this, from outliving the
// object.
SimBootLoader::~SimBootLoader() { restartAsController(); }

void SimBootLoader::setOptions(SimBootLoaderOptions options)
{
    std::lock_guard lk(mutex_);
    options_ = std::move(options);
}

void SimBootLoader::restartAsController()
{
    {
        std::lock_guard lk(mutex_);
        // Clearing active_ under the lock makes a repeated call, such as the destructor's after an
        // explicit restart, return here.
        if (!active_)
            return;
        active_ = false;
    }
    line_.setLineOwner({});
}

bool SimBootLoader::active() const
{
    std::lock_guard lk(mutex_);
    return active_;
}

std::vector<uint8_t> SimBootLoader::flash() const
{
    std::lock_guard lk(mutex_);
    return flash_;
}

bool SimBootLoader::erased() const
{
    std::lock_guard lk(mutex_);
    return erased_;
}

std::map<std::string, std::string> SimBootLoader::registers() const
{
    std::lock_guard lk(mutex_);
    return registers_;
}

std::vector<SimLoaderEvent> SimBootLoader::events() const
{
    std::lock_guard lk(mutex_);
    return events_;
}

size_t SimBootLoader::recordsWritten() const
{
    std::lock_guard lk(mutex_);
    return recordsWritten_;
}

bool SimBootLoader::ended() const
{
    std::lock_guard lk(mutex_);
    return ended_;
}

// The predicate returns at once if the end record has already come and covers spurious wake-ups.
// The result is the predicate's value, so false means the time ran out with no end record.
// record() notifies.
bool SimBootLoader::waitForEnd(std::chrono::milliseconds timeout) const
{
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, timeout, [this] { return ended_; });
}

// record() copies the callback out under the lock and calls it outside the lock with the image.
void SimBootLoader::setOnEnd(std::function<void(const std::vector<uint8_t>&)> onEnd)
{
    std::lock_guard lk(mutex_);
    onEnd_ = std::move(onEnd);
}

// Feeds a chunk's bytes to onByte() in order, each stamped with the time it reaches the loader,
// then logs all bytes dropped in this chunk as one "ignored" event.
void SimBootLoader::take(const uint8_t* bytes, size_t n)
{
    const auto now = SteadyClock::now();
    bool pace = false;
    {
        std::lock_guard lk(mutex_);
        pace = options_.pace;
    }
    // The speed is re-read for every chunk, so a speed change by the program applies to the next
    // chunk's timing and events.
    baud_ = line_.commandBaud();
    // Paced, the bytes reach the loader one character time (10 bits) after another, behind what
    // is still on its way; unpaced, all of them now.
    byteTime_ = pace && baud_ ? std::chrono::nanoseconds(10'000'000'000LL / baud_) : std::chrono::nanoseconds(0);
    // A chunk queues behind bytes still on the line: if the line is busy until lineFreeAt_, the
    // first byte starts from there instead of from now.
    const auto start = std::max(now, lineFreeAt_);
    for (size_t i = 0; i < n; ++i)
        onByte(bytes[i], start + byteTime_ * int64_t(i + 1));
    // The line stays busy until the last byte of this chunk has arrived.
    lineFreeAt_ = start + byteTime_ * int64_t(n);
    if (!ignored_.empty()) {
        std::lock_guard lk(mutex_);
        events_.push_back({"ignored" + ignored_, "", baud_, now});
        ignored_.clear();
    }
}

void SimBootLoader::onByte(uint8_t byte, SteadyClock::time_point arrived)
{
    switch (mode_) {
    case Mode::FrameSkip:
        skipFrameByte(byte);
        return;
    case Mode::Records:
        // A CR or LF ends a record. An empty line, such as the LF behind a CR, is dropped.
        if (byte == '\r' || byte == '\n') {
            if (!pending_.empty())
                record(pending_, arrived);
            pending_.clear();
        } else if (!pending_.empty() || byte == ':') {
            if (pending_.size() < 600)
                pending_ += char(byte);
        } else {
            ignored_ += shown(byte);
        }
        return;
    case Mode::Commands:
        break;
    }
    // Nothing collected yet, so this byte decides the path.
    if (pending_.empty()) {
        // A 0xC0 opens a WAKE frame, which is skipped as a whole and logged as ignored, starting
        // with this byte.
        if (byte == 0xC0) {
            mode_ = Mode::FrameSkip;
            frame_.clear();
            frameEscape_ = false;
            ignored_ += shown(byte);
            return;
        }
        if (byte == '\r') {
            command("CR", arrived);
            return;
        }
        if (byte == '\n')
            return;   // the line feed behind the end record
        // Until the first CR only CR is heard. R and M begin a multi-byte command, while E and L
        // are complete on their own.
        if (awake_ && (byte == 'R' || byte == 'M' || byte == 'E' || byte == 'L')) {
            pending_ = char(byte);
            if (byte == 'E' || byte == 'L') {
                command(pending_, arrived);
                pending_.clear();
            }
            return;
        }
        ignored_ += shown(byte);
        return;
    }
    // A command under way: fixed length by its first letters; anything out of shape drops it.
    pending_ += char(byte);
    // Lengths include the letters: "M1234" is 5, "RREA" is 4 and "RWFB0A" is 6. Length stays 0
    // while only the 'R' has come.
    const bool read = pending_.size() >= 2 && pending_[1] == 'R';
    const bool write = pending_.size() >= 2 && pending_[1] == 'W';
    const size_t length = pending_[0] == 'M' ? 5 : read ? 4 : write ? 6 : 0;
    // After M every character must be hex. After R the second character must be R or W, or still
    // missing, and the rest must be hex.
    const bool shapeOk = pending_[0] == 'M' ? allHex(pending_, 1) : (pending_.size() < 2 || read || write) && allHex(pending_, 2);
    // A rejected command's bytes, its letters included, go to the ignored log, and the next byte
    // starts afresh.
    if (!shapeOk || (pending_[0] == 'R' && pending_.size() >= 2 && length == 0)) {
        for (char c : pending_)
            ignored_ += shown(uint8_t(c));
        pending_.clear();
        return;
    }
    // With length 0, meaning only the first letter so far, collecting goes on.
    if (length && pending_.size() == length) {
        command(pending_, arrived);
        pending_.clear();
    }
}

// Follows a frame byte by byte, undoing escapes, until its declared size has come, then returns to
// command mode. Every received byte, escape bytes included, is logged as ignored.
void SimBootLoader::skipFrameByte(uint8_t byte)
{
    ignored_ += shown(byte);
    if (byte == 0xC0) {   // a new frame begins: the last one was cut
        frame_.clear();
        frameEscape_ = false;
        return;
    }
    // A 0xDB marks the next byte as escaped: 0xDC then stands for 0xC0 and 0xDD for 0xDB. Any
    // other byte after it is taken as it is.
    if (byte == 0xDB && !frameEscape_) {
        frameEscape_ = true;
        return;
    }
    if (frameEscape_)
        byte = byte == 0xDC ? 0xC0 : byte == 0xDD ? 0xDB : byte;
    frameEscape_ = false;
    frame_ += char(byte);
    // frame_[0] is the first byte after the 0xC0. With its top bit set, the header has one more
    // byte.
    const size_t header = (uint8_t(frame_[0]) & 0x80) ? 3 : 2;   // [address,] command, length
    // Complete at header + length byte + 1 more byte: first byte 0x05 and length 0x02 give 2 + 2 +
    // 1 = 5 bytes.
    if (frame_.size() >= header && frame_.size() == header + uint8_t(frame_[header - 1]) + 1)
        mode_ = Mode::Commands;
}

void SimBootLoader::command(const std::string& text, SteadyClock::time_point arrived)
{
    // Options are copied once, so a concurrent setOptions() cannot change them halfway through one
    // answer.
    SimBootLoaderOptions o;
    {
        std::lock_guard lk(mutex_);
        o = options_;
    }
    if (text == "CR") {
        // Silent, the CR is logged with no reply and does not wake the loader. CR never counts
        // toward commandCount_.
        if (o.silent) {
            reply(text, "", arrived, {});
            return;
        }
        awake_ = true;
        reply(text, o.version + "\r\n", arrived, o.replyDelay);
        return;
    }
    // commandCount_ is never reset, and silent or unanswered commands count too. noReplyToCommand
    // = 2 drops the second command after the first wake-up, and 0 never matches.
    ++commandCount_;
    if (o.silent || commandCount_ == o.noReplyToCommand) {
        reply(text, "", arrived, {});
        return;
    }
    std::string answer;
    std::chrono::milliseconds delay = o.replyDelay;
    {
        std::lock_guard lk(mutex_);
        // A read of an unknown register answers "00" without storing it.
        if (text[0] == 'R' && text[1] == 'R') {
            const std::string reg = text.substr(2, 2);
            answer = reg + "=" + (registers_.count(reg) ? registers_[reg] : std::string("00")) + "\r\n";
        } else if (text[0] == 'R') {
            const std::string reg = text.substr(2, 2);
            registers_[reg] = text.substr(4, 2);
            answer = reg + "=" + registers_[reg] + "\r\n";
        } else if (text[0] == 'M') {
            // The address is only echoed and changes no state.
            answer = "M=" + text.substr(1) + "\r\n";
        } else if (text == "E") {
            std::fill(flash_.begin(), flash_.end(), uint8_t(0xFF));
            erased_ = true;
            recordsWritten_ = 0;
            answer = "Erased\r\n";
            delay += o.eraseDelay;
        } else if (text == "L") {
            mode_ = Mode::Records;
            ended_ = false;
            base_ = 0;
            recordCount_ = 0;
        }
    }
    reply(text, answer, arrived, delay);
}

void SimBootLoader::record(const std::string& text, SteadyClock::time_point arrived)
{
    SimBootLoaderOptions o;
    {
        std::lock_guard lk(mutex_);
        o = options_;
    }
    ++recordCount_;
    // A hang-up logs "(hang-up)", drops the line and sends no reply. mode_ stays Records.
    if (recordCount_ == o.hangUpAtLine) {
        {
            std::lock_guard lk(mutex_);
            events_.push_back({text, "(hang-up)", baud_, SteadyClock::now()});
        }
        line_.vanish();
        return;
    }
    if (o.silent) {
        reply(text, "", arrived, {});
        return;
    }
    // The error text goes back without touching the flash. As with the hang-up, the record is
    // counted but not written.
    if (recordCount_ == o.errorAtLine) {
        reply(text, o.errorText, arrived, o.lineDelay);
        return;
    }
    bool end = false;
    std::string answer;
    std::function<void(const std::vector<uint8_t>&)> onEnd;
    std::vector<uint8_t> image;
    {
        std::lock_guard lk(mutex_);
        // writeRecord() runs under the lock because flash_ and recordsWritten_ are read by the
        // accessors.
        answer = writeRecord(text, end);
        if (end) {
            ended_ = true;
            onEnd = onEnd_;
            image = flash_;
        }
    }
    if (end) {
        // mode_ is parser state, so it is set outside the lock.
        mode_ = Mode::Commands;
        if (o.dotAtEnd)
            answer = ".";
    }
    // The image is handed on before "T" goes out: whoever sees the end can read it.
    if (end && onEnd)
        onEnd(image);
    reply(text, answer, arrived, o.lineDelay);
    // ended_ was already set under the lock, so woken waiters find their predicate true.
    if (end)
        changed_.notify_all();
}

// The loader's own reading of one record (mutex_ held).
std::string SimBootLoader::writeRecord(const std::string& text, bool& end)
{
    // The shortest record is ':' plus ten digits for count, address, type and checksum. The digits
    // after the colon must come in pairs.
    if (text.size() < 11 || text[0] != ':' || (text.size() - 1) % 2 != 0 || !allHex(text, 1))
        return "ERR record\r\n";
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
    // All bytes, checksum included, must add to 0 mod 256. For ":00000001FF", 00 + 00 + 00 + 01 +
    // FF = 0x100, which leaves 0.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    if (sum != 0)
        return "ERR checksum\r\n";
    const size_t count = bytes[0];
    // The byte count is the count byte itself, 2 address bytes, 1 type byte, the data and 1
    // checksum byte, i.e. count + 5.
    if (bytes.size() != count + 5)
        return "ERR length\r\n";
    const uint32_t address = uint32_t(bytes[1]) << 8 | bytes[2];
    const uint8_t type = bytes[3];
    const uint8_t* data = bytes.data() + 4;
    switch (type) {
    case 0x00:
        // Each data byte must fall inside the 64 KiB image and still be FF. A failure stops
        // partway, leaving earlier bytes of the record written and the record uncounted.
        for (size_t i = 0; i < count; ++i) {
            const uint32_t at = base_ + address + uint32_t(i);
            if (at >= kFlashSize)
                return "ERR address\r\n";
            if (flash_[at] != 0xFF)
                return "ERR not erased\r\n";
            flash_[at] = data[i];
        }
        ++recordsWritten_;
        return ".";
    case 0x01:
        end = true;
        return "T";
    case 0x02:
        if (count != 2)
            return "ERR length\r\n";
        // A segment base is multiplied by 16: 0x1000 gives 0x10000, which is past the image, so
        // later data records fail the address check.
        base_ = (uint32_t(data[0]) << 8 | data[1]) << 4;
        return ".";
    case 0x04:
        if (count != 2)
            return "ERR length\r\n";
        // The value gives the upper 16 bits: 0x0001 gives 0x10000.
        base_ = (uint32_t(data[0]) << 8 | data[1]) << 16;
        return ".";
    default:
        return "ERR type\r\n";
    }
}

// Logs the event with the current time, then, unless the answer is empty, waits and writes it. The
// wait runs inside take(), so later bytes of the same chunk are handled only afterwards.
void SimBootLoader::reply(const std::string& what, const std::string& text, SteadyClock::time_point arrived,
                          std::chrono::milliseconds delay)
{
    {
        std::lock_guard lk(mutex_);
        events_.push_back({what, text, baud_, SteadyClock::now()});
    }
    if (text.empty())
        return;
    // The first character reaches the program one character time after it goes out.
    const auto at = arrived + delay + byteTime_;
    // Slept most of the way, then looked at closely: a sleep alone can overshoot by a good part
    // of a character time.
    if (at - std::chrono::microseconds(300) > SteadyClock::now())
        std::this_thread::sleep_until(at - std::chrono::microseconds(300));
    // The last 300 µs are spun with yields, to hit the time closely.
    while (SteadyClock::now() < at)
        std::this_thread::yield();
    line_.writeCommandRaw(std::vector<uint8_t>(text.begin(), text.end()));
}
