#pragma once
// kr7700-sim's control FIFO: lines written to it ("silent on", "delay:500@34", "clear") change the
// simulator's faults while a program is connected to it.
#include <string>
#include <vector>

class SimControlChannel {
public:
    SimControlChannel() = default;
    ~SimControlChannel();
    SimControlChannel(const SimControlChannel&) = delete;
    SimControlChannel& operator=(const SimControlChannel&) = delete;

    // Makes the FIFO when `path` does not exist, or takes an existing FIFO; anything else at the
    // path (a file, a folder) is refused and left alone. False with the reason in *error.
    bool Open(const std::string& path, std::string* error);
    int Descriptor() const { return readFd_; }
    // The complete lines that have arrived since the last call (without their line ends).
    std::vector<std::string> TakeLines();

private:
    std::string path_;
    bool created_ = false;
    int readFd_ = -1;
    int keepFd_ = -1;   // a writer of our own, so the FIFO never reads end-of-file between writers
    std::string pending_;
};
