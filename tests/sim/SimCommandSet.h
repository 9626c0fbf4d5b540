#pragma once
// The controller's whole typed command set on top of SimController: every value a command can
// read or write is kept here, replies follow the controller's layouts with the status word,
// telemetry streams as text lines on the stream pty while mask bit 15 is set, and a small but
// consistent model of each channel's output stage and temperature lets the output-stage tuning
// pass or fail on purpose.
//
// Threading: handlers and the stream ticker run on the simulator's worker thread; tests read
// and change the state from their own thread through edit() / snapshot().
#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/SimController.h"

struct SimChannelState {
    // Regulation (0x34, 0x35, 0x49, 0x3C/0x3D, 0x3B).
    float setpoint = 300.0f;
    float deviation = 0.5f;
    uint8_t d1 = 10, d2 = 10;
    uint8_t mode = 0;               // current regulation mode 0..4
    float modeValue = 0.0f;
    uint8_t bootMode = 0;
    float bootValue = 0.0f;
    uint16_t startDelay = 0;
    float tmin = 253.15f, tmax = 353.15f;
    uint8_t timeLimit = 30;
    float kp = 10.0f, ki = 0.5f, kd = 1.0f;
    bool autoPid = false;
    uint8_t currentSource = 1;
    uint8_t rangeLine = 0;
    float regulationVoltage = 1.0f;  // 0x26

    // Output stage (0x21..0x25, 0x30). The controller turns a voltage into a code with its
    // coefficients (code = dac1 + volts * dac2); the stage really puts out
    // (code - trueOffset) / trueGain volts. Tuning finds dac2 == trueGain.
    float dac1 = 5400.0f;
    float dac2 = -12000.0f;
    float voltageLimit = 6.0f;       // dac3, 0x25
    uint8_t dacMode = 0;             // 0 off, 2 direct voltage
    float code = 0.0f;               // code last applied to the stage
    float trueOffset = 5400.0f;
    float trueGain = -10000.0f;
    bool tecPresent = true;
    float residualVoltage = 0.0f;    // TEC voltage with the output off (not yet settled when > 0.02)
    float tecResistance = 2.0f;      // ohms, for the current

    // Channel board fitted (status bit 4; an absent channel still answers its commands); a stored
    // program marked running (status bit 3) in whatever mode the channel is.
    bool present = true;
    bool programRunning = false;

    // Thermal model: the temperature follows the setpoint while regulating.
    float temperature = 295.15f;

    // Sensor settings (0x1A/0x1B; selector 5/6 is this channel).
    uint8_t conversionType = 3;
    std::array<float, 6> coefficients{1.129148e-3f, 2.34125e-4f, 8.76741e-8f, 0, 0, 0};

    // Z-meter (0x37, 0x38, 0x3E, 0x3F).
    float zR = 1.95f, zZ = 2.6e-3f, zTau = 12.5f;
    float refR = 2.0f, refZ = 2.5e-3f, refTau = 12.0f;
    bool refErased = false;          // 0x3F answers FF FF FF FF for each value (never stored)

    // AUTO-PID (0x51): what the tuning ends with.
    float autoKp = 14.0f, autoKi = 0.8f, autoKd = 2.5f, autoSetpoint = 305.15f;
};

// Ways the memory dump exchange (0x41 read, 0x42 write) can go wrong.
struct SimDumpFaults {
    SimRawSendFaults send;              // read: silent after the trigger, only N characters, a pause at K
    std::optional<size_t> changeByte;   // write: data byte K is stored changed
    std::optional<size_t> cutWriteAt;   // write: only the first N characters are taken
};

struct SimCommandState {
    std::string firmwareText = "KR7700 v2.340";
    std::string infoText = "KR7700-2 #S01234-2024";
    uint16_t serialNumber = 1234;

    std::array<SimChannelState, 2> channel{};
    uint8_t deviceByte = 0x1F;       // EEPROM, both LCD expanders, RTC, KR7707 board
    uint8_t displayByte = 0x10;      // Celsius, both channels on screen
    uint8_t adcChannelMask = 0x63;
    std::array<uint8_t, 8> adcGain{1, 1, 1, 1, 1, 1, 1, 1};          // by input code
    std::array<uint8_t, 8> adcCalibrationStep{};
    std::array<float, 8> calibrationResistance{};
    uint8_t digitalOutput = 0;
    std::array<uint8_t, 2> digitalInputPrograms{0x21, 0x43};
    std::map<uint8_t, std::vector<uint8_t>> memory;  // bank -> 64 KiB, made on first use
    std::array<uint8_t, 16> programStatus{};          // 0 valid start, 255 none
    float supplyVoltage = 12.0f;

    // Telemetry (0x40, 0x46, stream).
    uint16_t telemetryMask = 0;
    uint8_t telemetryPeriod = 10;    // units of 10 ms
    int32_t counter = 0;
    bool streamPattern = false;      // stream values derived from the counter (torn-record checks):
                                     // float of bit b = counter % 100 + 0.25 * (b % 4), setpoints
                                     // + 0.5 and + 0.75, status bytes counter and counter + 1
    bool noReadyData = false;        // 0x46 answers "no ready data" (status bit 2)
    uint64_t linesStreamed = 0;

    // Z measurement under way: until then the controller does not answer at all.
    std::chrono::milliseconds zDuration{300};
    std::optional<std::chrono::steady_clock::time_point> zBusyUntil;
    bool zResultReady = false;
    uint8_t zChannel = 0;
    uint8_t zLastParameter = 0, zLastKind = 0;

    // What 0x37 answers; any status with a non-zero low byte starts no measurement.
    uint16_t zStartStatus = kSimStatusOk;
    // 0x3E: data bytes actually sent of a ready result (13 = channel and three floats).
    size_t zResultBytes = 13;

    // AUTO-PID: how long the tuning runs, how 0x05 answers meanwhile, whether 0x51 is refused.
    enum class AutoPidQuiet { Silent, EmptyText };
    std::chrono::milliseconds autoPidDuration{300};
    bool autoPidEndless = false;
    AutoPidQuiet autoPidQuiet = AutoPidQuiet::Silent;
    bool refuseAutoPid = false;
    std::optional<std::chrono::steady_clock::time_point> autoPidUntil;
    uint8_t autoPidChannel = 0;
    int autoPidStarts = 0;

    bool resetRequested = false;

    // Parameter memory dump per layout (the firmware text decides which one the controller
    // uses); empty: built from this state, with a right checksum, whenever it is read.
    std::string dump333;
    std::string dump334;
    SimDumpFaults dumpFaults;
    uint32_t dumpWrites = 0;                           // writes stored
    std::function<void(const std::string&)> onDumpStored;   // after each stored write
    // The regulation modes last set per channel, in order (0x35), for tests that follow them.
    std::vector<std::pair<uint8_t, uint8_t>> modeLog;
};

class SimCommandSet : public std::enable_shared_from_this<SimCommandSet> {
public:
    explicit SimCommandSet(SimController& sim);

    // Puts every handler of the command set on the simulator; 0x4B stays the simulator's own,
    // 0x03 is replaced by one that keeps silent during a Z measurement. Before or after start().
    void install();

    template <typename F>
    auto edit(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }
    SimCommandState snapshot() const;

    // One streamed line as the controller sends it for the current state, without advancing
    // the counter ("<fields>;\r\n").
    std::string streamLine();
    // The stage's output voltage of a channel as the TEC voltage input measures it.
    float measuredTecVoltage(int channel);
    // The dump the controller would send now, in its layout.
    std::string currentDump();

private:
    using Reply = std::optional<std::vector<uint8_t>>;
    Reply handle(const SimRequest& r);
    Reply dispatch(const SimRequest& r);
    void tick();
    void advanceThermal();
    float outputVolts(const SimChannelState& c) const;
    uint8_t channelStatus(const SimChannelState& c) const;
    std::vector<uint8_t>& bank(uint8_t b);
    std::string lineLocked(int32_t counter);
    void installDump();
    std::string dumpLocked();
    void storeDump(const std::string& received, int layout);

    SimController& sim_;
    mutable std::mutex mutex_;
    SimCommandState state_;
    std::chrono::steady_clock::time_point lastThermal_ = std::chrono::steady_clock::now();
    uint16_t streamingPeriodMs_ = 0;
};

// Installs the whole command set on `sim`; the returned object holds the state (the handlers
// keep it alive as long as the simulator has them).
std::shared_ptr<SimCommandSet> InstallCommandSet(SimController& sim);
