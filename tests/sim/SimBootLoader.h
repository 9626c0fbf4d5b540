#pragma once
// The controller's microcontroller boot loader on the simulated command line, as it answers while
// the programming jumper is in: a text dialogue of short commands of fixed length without a
// terminator, then Intel HEX records, one acknowledgement each.
//
//   carriage return   -> "Boot Loader Ver: 2.03\r\n" (wakes it; commands before it are ignored)
//   "RR" + reg        -> "<reg>=<value>\r\n"          register read (two hex digits each)
//   "RW" + reg + val  -> "<reg>=<value>\r\n"          register write
//   "M" + 4 hex       -> "M=<address>\r\n"            address
//   "E"               -> "Erased\r\n"                 the whole 64 KiB flash to FF
//   "L"               -> (nothing)                    records follow, one per line
//   a data record     -> "."                          written into the flash image
//   the end record    -> "T"                          back to commands
//   a bad record      -> "ERR <why>\r\n"
// Other bytes are ignored, a WAKE frame (the program's port probe) as a whole.
//
// The flash starts with an "old firmware" pattern, so a record written without an erase shows.
// Every command and record is logged with the line's speed as the program set it.
//
// Threading: the bytes are handled on the simulator's worker; the accessors may be called from
// any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SimController;

struct SimBootLoaderOptions {
    std::string version = "Boot Loader Ver: 2.03";   // the answer to a carriage return
    bool silent = false;                 // answers nothing at all
    int noReplyToCommand = 0;            // k > 0: the k-th command after the wake-up gets no reply
    int errorAtLine = 0;                 // k > 0: record k (from 1) is answered with an error text:
    std::string errorText = "ERR flash write\r\n";   // this one
    int hangUpAtLine = 0;                // k > 0: the line hangs up when record k comes
    bool dotAtEnd = false;               // the end record is answered "." instead of "T"
    std::chrono::milliseconds replyDelay{0};   // before each command's reply
    std::chrono::milliseconds eraseDelay{0};   // how long the erase takes
    std::chrono::milliseconds lineDelay{0};    // before each record's reply
    bool pace = false;                   // bytes take their time on the line at the line's speed
};

struct SimLoaderEvent {
    std::string what;    // "CR", "RREA", "RWFB0A", "M0000", "E", "L", a record, or "ignored XX ..."
    std::string reply;   // what went back, "" for nothing
    uint32_t baud = 0;   // the line's speed when it came
    std::chrono::steady_clock::time_point when;
};

class SimBootLoader {
public:
    static constexpr size_t kFlashSize = 64 * 1024;
    static constexpr uint8_t kOldFirmware = 0x5A;

    // Takes the controller's command line over until restartAsController() or destruction.
    explicit SimBootLoader(SimController& line, SimBootLoaderOptions options = {});
    ~SimBootLoader();
    SimBootLoader(const SimBootLoader&) = delete;
    SimBootLoader& operator=(const SimBootLoader&) = delete;

    void setOptions(SimBootLoaderOptions options);
    // The jumper is removed and the controller restarted: the line is the controller's again.
    void restartAsController();
    bool active() const;

    std::vector<uint8_t> flash() const;
    bool erased() const;
    std::map<std::string, std::string> registers() const;   // "FB" -> "0A"
    std::vector<SimLoaderEvent> events() const;
    size_t recordsWritten() const;   // data records taken since the last erase
    bool ended() const;              // the end record has come since the last "L"
    // Waits until the end record has come; false on time-out.
    bool waitForEnd(std::chrono::milliseconds timeout) const;
    // Called on the worker with the flash image when the end record has come.
    void setOnEnd(std::function<void(const std::vector<uint8_t>&)> onEnd);

private:
    enum class Mode { Commands, FrameSkip, Records };
    void take(const uint8_t* bytes, size_t n);
    void onByte(uint8_t byte, std::chrono::steady_clock::time_point arrived);
    void command(const std::string& text, std::chrono::steady_clock::time_point arrived);
    void record(const std::string& text, std::chrono::steady_clock::time_point arrived);
    std::string writeRecord(const std::string& text, bool& end);
    void reply(const std::string& what, const std::string& text, std::chrono::steady_clock::time_point arrived,
               std::chrono::milliseconds delay);
    void skipFrameByte(uint8_t byte);

    SimController& line_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SimBootLoaderOptions options_;
    bool active_ = true;
    std::vector<uint8_t> flash_;
    std::map<std::string, std::string> registers_;
    std::vector<SimLoaderEvent> events_;
    bool erased_ = false;
    bool ended_ = false;
    size_t recordsWritten_ = 0;
    std::function<void(const std::vector<uint8_t>&)> onEnd_;

    // Worker side only.
    Mode mode_ = Mode::Commands;
    bool awake_ = false;
    int commandCount_ = 0;
    int recordCount_ = 0;
    std::string pending_;
    std::string ignored_;
    uint32_t base_ = 0;
    uint32_t baud_ = 0;
    std::chrono::steady_clock::time_point lineFreeAt_{};
    std::chrono::nanoseconds byteTime_{0};
    // A WAKE frame being skipped: its bytes so far (unstuffed) and a pending escape.
    std::string frame_;
    bool frameEscape_ = false;
};
