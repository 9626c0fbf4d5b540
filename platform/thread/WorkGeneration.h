#pragma once
// Which run of a background worker may still hand its results over. A worker's results reach
// the window's thread by queued calls, and a call already queued is still delivered after its
// owner stopped the worker and joined it, possibly after the page, the window or the controller
// object it would write into has gone. So every run takes a ticket when it starts; each queued
// hand-over carries it and does nothing unless it is still current. Stopping (a cancel before
// shutdown, the window closing) moves the generation on, and whatever that run had queued is
// dropped when it arrives.
//
// Begin, Drop and Current belong to the owner's thread (the one the hand-overs run on); the
// counter is atomic so that a worker may also ask Current between its steps.
#include <atomic>

class TWorkGeneration {
public:
    using Ticket = unsigned;

    // A new run: the ticket its hand-overs carry. Earlier runs' hand-overs are dropped.
    Ticket Begin() { return ++generation_; }
    // The runs so far deliver nothing more.
    void Drop() { ++generation_; }
    // The run with this ticket may still hand over its results.
    bool Current(Ticket ticket) const { return ticket == generation_.load(); }

private:
    std::atomic<Ticket> generation_{0};
};
