#pragma once
// Holds the simulated controller's reply to one command until the test lets it go: a test that
// needs a transaction to be under way while it does something else orders the two this way,
// instead of guessing how long a reply delay covers on a busy machine. The reply then goes out
// at once, so the program's reply wait is met as long as the test lets go in time.
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "tests/sim/SimController.h"

class SimHeldReply {
public:
    SimHeldReply(SimController& sim, uint8_t command) : sim_(sim), command_(command), original_(sim.handler(command))
    {
        // The handler runs on the simulator's thread: it holds only copies, never this object.
        sim_.setHandler(command_, [original = original_, gate = gate_](const SimRequest& r)
                                      -> std::optional<std::vector<uint8_t>> {
            gate.wait_for(std::chrono::seconds(10));   // a test that never lets go cannot hang the simulator
            return original ? original(r) : std::nullopt;
        });
    }
    ~SimHeldReply()
    {
        Release();
        if (original_)
            sim_.setHandler(command_, original_);
        else
            sim_.removeHandler(command_);
    }
    SimHeldReply(const SimHeldReply&) = delete;
    SimHeldReply& operator=(const SimHeldReply&) = delete;

    void Release()
    {
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    SimController& sim_;
    uint8_t command_;
    SimHandler original_;
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
    bool released_ = false;
};
