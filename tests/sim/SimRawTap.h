#pragma once
// Raw characters outside WAKE frames, as the controller exchanges its parameter memory dump and
// its thermistor table: after a request frame the controller either waits for the trigger
// character "0" and then sends a text raw at line pace, or takes the next N characters raw.
// The tap sits ahead of the WAKE decoder: the bytes it takes never reach the decoder.
//
// A handler arms the tap (armSend / armReceive) and replies with no frame. Faults make the text
// stop, pause or come short, and a receive stop early, so the program's bounds can be seen.
//
// Threading: take() and poll() run on the simulator's worker; arming may come from any thread.
// The text goes out on a sender thread of its own, so a paced or paused text never holds up the
// worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct SimRawSendFaults {
    bool silent = false;                       // nothing goes out after the trigger
    std::optional<size_t> onlyChars;           // only the first N characters go out
    std::optional<size_t> pauseAt;             // a pause before character K (0-based) ...
    std::chrono::milliseconds pause{1000};     // ... this long
    std::optional<size_t> badAt;               // character K (0-based) goes out as `badByte` ...
    uint8_t badByte = 0x00;                    // ... (a disturbed line: 0x00 or 0xFF)
    std::string extra;                         // sent right after the text
};

class SimRawTap {
public:
    // Puts bytes on the command line; the line's baud rate as the program set it (0 unknown).
    using Writer = std::function<bool(const uint8_t*, size_t)>;
    using BaudSource = std::function<uint32_t()>;
    // Called with what a receive took: `complete` when all N came, else it was cut or stalled.
    using ReceiveDone = std::function<void(const std::string& received, bool complete)>;

    SimRawTap(Writer writer, BaudSource baud);
    ~SimRawTap();
    SimRawTap(const SimRawTap&) = delete;
    SimRawTap& operator=(const SimRawTap&) = delete;

    // The next "0" starts `text` raw at line pace (10 bits a character). A frame start (0xC0)
    // before the trigger disarms: the program gave up and sends something else.
    void armSend(std::string text, SimRawSendFaults faults = {});
    // The next `count` raw characters are taken; with `cutAt` only that many, the rest go to the
    // decoder. A receive that gets no character for `idleLimit` ends incomplete.
    void armReceive(size_t count, ReceiveDone done, size_t cutAt = std::numeric_limits<size_t>::max());
    // Ends what is armed or going out (a receive under way ends incomplete).
    void disarm();
    bool armed() const;
    // Waits until a text that is going out has gone (or was stopped); false on time-out.
    bool waitSent(std::chrono::milliseconds timeout) const;
    // Characters of the last text put on the line.
    size_t sentCount() const;
    // How many texts were triggered and how many receives ended, since construction.
    size_t triggers() const;
    size_t receives() const;
    void setIdleLimit(std::chrono::milliseconds limit);

    // Worker side: true when `byte` belongs to the raw exchange.
    bool take(uint8_t byte);
    // Worker side, now and then: ends a receive that stalled.
    void poll();

private:
    enum class Mode { Idle, WaitTrigger, Receiving };
    void stopSender();
    void sendLoop(std::string text, SimRawSendFaults faults);
    void endReceive(std::unique_lock<std::mutex>& lk, bool complete);

    Writer writer_;
    BaudSource baud_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_ = Mode::Idle;
    std::string text_;
    SimRawSendFaults faults_;
    size_t expected_ = 0;
    size_t cutAt_ = 0;
    std::string received_;
    ReceiveDone done_;
    std::chrono::steady_clock::time_point lastByte_;
    std::chrono::milliseconds idleLimit_{2000};
    std::thread sender_;
    bool sending_ = false;
    bool stopSending_ = false;
    size_t sent_ = 0;
    size_t triggers_ = 0;
    size_t receives_ = 0;
};
