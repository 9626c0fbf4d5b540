/*
 * Lets the simulator's incoming bytes be taken over for raw text transfers outside the framing.
 * take gets each byte. When armed to send, a '0' starts a thread that writes the text at the
 * line's pace through writer_, while a frame-start byte cancels the send. When armed to receive,
 * bytes gather until cutAt_ or until poll finds the line idle past idleLimit_, and then the done
 * callback gets them. All state lives under mutex_, and changed_ wakes the sender to stop and
 * waiters for the end of sending. Every arm disarms first.
 */
#include "tests/sim/SimRawTap.h"

#include <algorithm>

namespace {
constexpr uint8_t kFrameStart = 0xC0;
constexpr uint32_t kDefaultBaud = 19200;
}

SimRawTap::SimRawTap(Writer writer, BaudSource baud) : writer_(std::move(writer)), baud_(std::move(baud)) {}

SimRawTap::~SimRawTap()
{
    disarm();
}

void SimRawTap::stopSender()
{
    {
        std::lock_guard lk(mutex_);
        stopSending_ = true;
    }
    changed_.notify_all();
    // Joining from the sender thread itself would throw, so that case is skipped.
    if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id())
        sender_.join();
    std::lock_guard lk(mutex_);
    stopSending_ = false;
    sending_ = false;
}

void SimRawTap::armSend(std::string text, SimRawSendFaults faults)
{
    disarm();
    std::lock_guard lk(mutex_);
    mode_ = Mode::WaitTrigger;
    text_ = std::move(text);
    faults_ = faults;
}

void SimRawTap::armReceive(size_t count, ReceiveDone done, size_t cutAt)
{
    disarm();
    std::lock_guard lk(mutex_);
    mode_ = Mode::Receiving;
    expected_ = count;
    // A smaller cut ends early: count 548 with cutAt 100 ends after 100 bytes, reported
    // incomplete.
    cutAt_ = std::min(count, cutAt);
    received_.clear();
    done_ = std::move(done);
    lastByte_ = std::chrono::steady_clock::now();
}

void SimRawTap::disarm()
{
    stopSender();
    std::unique_lock lk(mutex_);
    // An open receive is handed to its callback as incomplete.
    if (mode_ == Mode::Receiving)
        endReceive(lk, false);
    mode_ = Mode::Idle;
}

bool SimRawTap::armed() const
{
    std::lock_guard lk(mutex_);
    return mode_ != Mode::Idle || sending_;
}

bool SimRawTap::waitSent(std::chrono::milliseconds timeout) const
{
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, timeout, [this] { return !sending_; });
}

size_t SimRawTap::sentCount() const
{
    std::lock_guard lk(mutex_);
    return sent_;
}

size_t SimRawTap::triggers() const
{
    std::lock_guard lk(mutex_);
    return triggers_;
}

size_t SimRawTap::receives() const
{
    std::lock_guard lk(mutex_);
    return receives_;
}

void SimRawTap::setIdleLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lk(mutex_);
    idleLimit_ = limit;
}

void SimRawTap::endReceive(std::unique_lock<std::mutex>& lk, bool complete)
{
    mode_ = Mode::Idle;
    ++receives_;
    // State is reset and the lock released before the callback, so the callback can call into the
    // tap without deadlock.
    auto done = std::move(done_);
    done_ = nullptr;
    const std::string got = std::move(received_);
    received_.clear();
    lk.unlock();
    if (done)
        done(got, complete);
    lk.lock();
}

bool SimRawTap::take(uint8_t byte)
{
    std::unique_lock lk(mutex_);
    switch (mode_) {
    case Mode::Idle:
        return false;
    case Mode::WaitTrigger:
        // A framed command came instead: waiting ends without sending and the byte stays with
        // normal framing.
        if (byte == kFrameStart) {
            mode_ = Mode::Idle;
            return false;
        }
        // Other bytes pass on untouched while the tap keeps waiting.
        if (byte != '0')
            return false;
        mode_ = Mode::Idle;
        ++triggers_;
        if (sender_.joinable()) {
            // An earlier text has ended (disarm joined any that ran): just reap its thread.
            lk.unlock();
            sender_.join();
            lk.lock();
        }
        sending_ = true;
        sent_ = 0;
        sender_ = std::thread([this, text = text_, faults = faults_] { sendLoop(text, faults); });
        return true;
    case Mode::Receiving:
        received_.push_back(static_cast<char>(byte));
        lastByte_ = std::chrono::steady_clock::now();
        // Ends at cutAt_; it is complete only if the expected count was reached.
        if (received_.size() >= cutAt_)
            endReceive(lk, received_.size() >= expected_);
        return true;
    }
    return false;
}

void SimRawTap::poll()
{
    std::unique_lock lk(mutex_);
    if (mode_ == Mode::Receiving && std::chrono::steady_clock::now() - lastByte_ > idleLimit_)
        endReceive(lk, false);
}

void SimRawTap::sendLoop(std::string text, SimRawSendFaults faults)
{
    using namespace std::chrono;
    // Faults apply in order: one byte replaced, extra appended, silent sends nothing, onlyChars
    // caps the count.
    if (faults.badAt && *faults.badAt < text.size())
        text[*faults.badAt] = static_cast<char>(faults.badByte);
    text += faults.extra;
    size_t n = text.size();
    if (faults.silent)
        n = 0;
    if (faults.onlyChars)
        n = std::min(n, *faults.onlyChars);
    uint32_t baud = baud_ ? baud_() : 0;
    if (!baud)
        baud = kDefaultBaud;
    // Ten bit times per character, e.g. 19200 baud gives 520833 ns, about 0.52 ms.
    const auto charTime = nanoseconds(10'000'000'000LL / baud);
    const auto start = steady_clock::now();
    auto due = [&](size_t i) {
        auto t = start + charTime * static_cast<int64_t>(i);
        // The pause delays every character from pauseAt on.
        if (faults.pauseAt && i >= *faults.pauseAt)
            t += faults.pause;
        return t;
    };
    size_t at = 0;
    while (at < n) {
        {
            std::unique_lock lk(mutex_);
            // The wait returns true when stopSending_ is set, ending the send early.
            if (changed_.wait_until(lk, due(at), [this] { return stopSending_; }))
                break;
        }
        // Everything due by now goes in one write, so the pace holds even with coarse sleeps.
        const auto now = steady_clock::now();
        size_t end = at + 1;
        while (end < n && due(end) <= now)
            ++end;
        // A failed write ends the send.
        if (!writer_(reinterpret_cast<const uint8_t*>(text.data()) + at, end - at))
            break;
        at = end;
        std::lock_guard lk(mutex_);
        sent_ = at;
    }
    {
        std::lock_guard lk(mutex_);
        // Cleared and notified even after a stop or a failed write, so waitSent returns.
        sending_ = false;
    }
    changed_.notify_all();
}
