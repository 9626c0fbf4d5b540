#pragma once
// Setting a controller's serial interface from outside, when its present speed and framing are
// unknown: the line is set up, then one set of frames goes out at each speed the interface can
// run at, nothing read back. The program's interface switch and the firmware-update library's
// interface reset both send through here; each brings its own port, frames and pauses.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comm/Comm.h"

class TStoppableWorker;

// The speeds command 0x4B numbers 0 to 4, in the order the frame sets go out.
inline constexpr int kInterfaceSpeeds[5] = {9600, 19200, 38400, 57600, 115200};
// The index command 0x4B takes for a speed; 1 (19200) for a speed without one.
int InterfaceSpeedIndex(int baud);
// The interface access code the frames carry is 4 printable ASCII characters.
bool ValidInterfaceAccessCode(std::string_view code);

// The port the frames go out on: the serial port in the program, a stand-in in tests.
class TInterfaceLine {
public:
    virtual ~TInterfaceLine() = default;
    // Drops what is waiting in both directions, unsent output included.
    virtual void Purge() = 0;
    // Applies the settings and the time-outs; false, with the cause, when the port refused either.
    virtual bool Setup(const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& cause) = 0;
    // The same settings at another speed; false, with the cause, when the port refused it.
    virtual bool SetSpeed(const DCB& dcb, std::string& cause) = 0;
};
// The serial port's side of Setup and SetSpeed, on an open handle.
bool SetUpInterfaceLine(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& cause);
bool SetInterfaceLineSpeed(HANDLE port, const DCB& dcb, std::string& cause);
void PurgeInterfaceLine(HANDLE port);

// A window's port interface (`Line`, a TInterfaceLine) on a serial port handle it owns: the line
// part done, the handle closed with the object. The window's class opens `Handle` and writes.
template <class Line>
class TSerialInterfaceLine : public Line {
public:
    ~TSerialInterfaceLine() override { CloseLine(); }
    void Purge() override { PurgeInterfaceLine(Handle); }
    bool Setup(const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& cause) override
    {
        return SetUpInterfaceLine(Handle, dcb, timeouts, cause);
    }
    bool SetSpeed(const DCB& dcb, std::string& cause) override { return SetInterfaceLineSpeed(Handle, dcb, cause); }

protected:
    void CloseLine()
    {
        if (Handle)
            comm::CloseHandle(Handle);
        Handle = nullptr;
    }
    HANDLE Handle = nullptr;
};

// One frame of the set: the pause before it, and the earlier frame of the set it is sent after
// only (a settings frame goes out only when its access frame did); -1 when it goes out anyway.
struct TFrameStep {
    std::chrono::milliseconds Pause;
    int After = -1;
};

// How a run of frame sets ended.
struct TFrameSetsSent {
    int WholeSets = 0;     // speeds at which every frame of the set went out
    bool AnySent = false;  // some frame went out
    int RefusedSpeed = 0;  // the speed the port refused, where the run ended; 0 when it took all
    std::string Cause;     // why the port refused it
};

// Where the last run ended, kept by its worker thread for the window to read at the end.
class TFrameSetsRecord {
public:
    void Keep(const TFrameSetsSent& sent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_ = sent;
    }
    TFrameSetsSent Last() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    TFrameSetsSent sent_;
};

// The frame sets of one run: the line purged and set up with `dcb` (its speed the first one) and
// `timeouts`, then at each of kInterfaceSpeeds the line set to that speed and the frames written
// in order, each after its pause, `pauseAfter` after the last. `write` puts frame i of the set on
// the line and tells whether it went out whole; `atSpeed`, when given, hears of each speed and
// its pass (1 to 5) before the line is set to it. Pauses and stop requests are the worker's.
// A stop request ends the run before the next speed. A speed the port refuses ends it there:
// frames sent at a speed the port did not take reach the controller as noise.
TFrameSetsSent SendAtEverySpeed(TInterfaceLine& line, TStoppableWorker& worker, DCB dcb,
                                const COMMTIMEOUTS& timeouts, const std::vector<TFrameStep>& steps,
                                std::chrono::milliseconds pauseAfter, const std::function<bool(size_t)>& write,
                                const std::function<void(int speed, int pass)>& atSpeed = {});
