#pragma once
// The program's one way to a KR7700 controller for typed commands: port slots, the request and
// reply packet, the single locked transaction every command runs, the error flags and status
// word of the last call, a cache of values some commands carry, streamed telemetry and the
// output-stage tuning.
//
// Thread use: commands may come from the GUI thread and from workers at the same time. Only
// one transaction runs at once; a second caller does not wait, it fails at once, sends nothing
// and leaves its outputs untouched. WasBusy() tells that caller why it failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/comm/Comm.h"
#include "platform/event/ManualResetEvent.h"

// One open port as the owner records it and hands it over with RegisterPorts.
struct TPortSlot {
    int32_t Number;          // slot number after construction; the port number once registered
    int32_t PortNumber;      // 3 for ttyS3 / COM3; informational
    int32_t Baud;
    HANDLE Handle;           // nullptr when none
    DCB Settings;            // what the port was opened with
    COMMTIMEOUTS Timeouts;
    uint8_t Open;            // 1 while the slot holds an open port
    uint8_t CommandInterface;// 1 when the port takes commands
    uint8_t WakeSymbolic;    // stored only: the object always sends binary frames
};
void InitPortSlot(TPortSlot& slot);

// One request and its reply. Data is sized for the largest request any command builds;
// ReplyData holds every byte a frame can carry plus a terminating zero.
struct TWakePacket {
    uint8_t Address;
    uint8_t Command;
    uint8_t Length;
    uint8_t Data[65];
    uint8_t* WritePos;
    uint8_t ReplyAddress;
    uint8_t ReplyCommand;
    uint8_t ReplyLength;
    uint8_t ReplyData[256];
    uint8_t* ReadPos;
    // Outcome of the transaction that used this packet, kept here as well as on the object so
    // the caller decides on its own call even when another thread runs the next one at once.
    bool Busy;
    uint32_t Flags;
    uint16_t Status;
    // What the caller will read from the reply, checked inside the transaction: a reply that
    // would be parsed but is shorter, or echoes another channel, input, program or line, fails
    // with kErrBadReply. Zeroed by InitPacket: every reply must then carry its status word.
    uint8_t ReplyNeed;           // data bytes before the status word
    uint8_t ReplyStatusOnlyOk;   // 1: the status word alone is a complete reply too (0x3E)
    uint32_t ParseMask;          // flags that forbid parsing; 0 means kErrMaskFatal
    uint8_t EchoCount;
    uint8_t EchoAt[2];           // reply data positions that must repeat the request...
    uint8_t EchoValue[2];        // ...with these values
};
void InitPacket(TWakePacket& packet);

// Telemetry mask bits (command 0x40) and the matching fields of TTelemetryData.
namespace TelemetryBit {
constexpr uint16_t SupplyVoltage = 1u << 0;
constexpr uint16_t TecVoltage1 = 1u << 1;
constexpr uint16_t TecVoltage2 = 1u << 2;
constexpr uint16_t TecCurrent1 = 1u << 3;
constexpr uint16_t TecCurrent2 = 1u << 4;
constexpr uint16_t Temperature1 = 1u << 5;
constexpr uint16_t Temperature2 = 1u << 6;
constexpr uint16_t Status1 = 1u << 8;
constexpr uint16_t Status2 = 1u << 9;
constexpr uint16_t DeviceStatus = 1u << 10;
constexpr uint16_t Setpoint1 = 1u << 12;
constexpr uint16_t Setpoint2 = 1u << 13;
constexpr uint16_t Stream = 1u << 15;   // samples go as text lines to the no-command port
}

struct TTelemetryData {
    int32_t Counter;
    float SupplyVoltage;
    float TecVoltage1;
    float TecVoltage2;
    float TecCurrent1;
    float TecCurrent2;
    float Temperature1;
    float Temperature2;
    float Setpoint1;
    float Setpoint2;
    uint8_t Status1;
    uint8_t Status2;
    uint16_t DeviceStatus;
};
// The float of mask bit 0..6 (supply voltage .. temperature 2); nullptr for other bits.
float* TelemetryValue(TTelemetryData& data, int bit);
const float* TelemetryValue(const TTelemetryData& data, int bit);

// Command 0x4A: peripherals on the controller's I2C bus, one flag each (0 or 1).
struct TDeviceStatus {
    int32_t isEEPROM;
    int32_t isPCF8574DataLcd;
    int32_t isPCF8574CntrlLcd;
    int32_t isRTCDS1307;
    int32_t isKR7707;            // the digital input-output extension board
};
// A channel status byte (command 0x4A and telemetry).
struct TChannelStatus {
    int32_t Running;
    int32_t TempInRange;
    int32_t Heating;
    int32_t ChlPresent;
    int32_t RunPRG;              // a stored program is running
    uint8_t Mode;                // TRegulationMode
};
TDeviceStatus DecodeDeviceStatus(uint8_t deviceByte);
TChannelStatus DecodeChannelStatus(uint8_t statusByte);

// Regulation mode (0x35), start mode (0x3B) and the mode bits of a channel status byte.
enum TRegulationMode : uint8_t {
    rmIdle = 0,              // stop
    rmProgram = 1,           // value: program number 0..15
    rmTRegulation = 2,       // relay type; value: setpoint K
    rmPid = 3,               // constant temperature; value: setpoint K
    rmConstantVoltage = 4,   // value: volts
};
// Output mode of command 0x30.
enum TDacMode : uint8_t { dmOff = 0, dmDirectVoltage = 2 };

// Baud rate by the baud index of command 0x4B; 0 for an index out of range.
int BaudFromIndex(int baudIndex);
int IndexFromBaud(int baud);   // -1 when the rate has no index

// Error flags besides the status word in bits 0..15.
// A reply that does not carry what the caller reads: shorter than its fields and the status
// word, over 64 data bytes, or echoing another channel, input, program or line than asked; and
// a writer's reply that gives the written value back as another one (the controller holds
// that one: the write is not done, HeldOtherValue() tells this case apart).
constexpr uint32_t kErrBadReply = 0x20000;
// The port hung up or is gone (a pulled converter, a closed pseudo-terminal): the transfer ended
// at the failed read or write, without waiting out the reply time-out and without more tries.
// Set instead of kErrNoReply: nothing was waited for.
constexpr uint32_t kErrPortGone = 0x10000;
constexpr uint32_t kErrWrongReplyCommand = 0x40000;
constexpr uint32_t kErrNoReply = 0x80000;
constexpr uint32_t kErrMaskFatal = 0xF0002;       // transport failure or unknown command
constexpr uint32_t kErrMaskTelemetry = 0xF0006;   // also "no ready data for telemetry"

// The words CKr7700Device::LastFailureText has for a busy object and for a gone port, for the
// callers that find either before or after a call of their own.
inline constexpr const char* kBusyText = "the controller is busy with another transfer";
inline constexpr const char* kPortGoneText = "the port is gone";

// The firmware number a firmware text (command 0x04) ends in: the part after its last "." (the
// whole text without one) when it is a decimal number of at least three digits, else the first
// three characters of that part when they are digits; 0 when the text ends in neither, as a
// reply cut short does ("KR7700 v2.3" of "KR7700 v2.340"): no version can be read from it.
uint16_t FirmwareNumberFromText(const std::string& text);

// What became of one request that went out on the command port: some frame came back (even a
// refusal or a reply to another command: something answers on the line), none came within the
// reply time-out, or the line hung up.
enum class TExchangeOutcome : uint8_t { Answered, NoReply, PortGone };

// Time source of the tuning's waits; tests put a clock here whose pauses pass at once.
struct TWaitClock {
    std::function<std::chrono::steady_clock::time_point()> Now;
    std::function<void(std::chrono::milliseconds)> Pause;
    static TWaitClock System();
};

class CKr7700Device {
public:
    // Lets the owner's event loop run while a wait of the tuning goes on, e.g.
    // [] { QCoreApplication::processEvents(); }. Empty: nothing to process.
    using ProcessPendingEvents = std::function<void()>;

    CKr7700Device();
    ~CKr7700Device();
    CKr7700Device(const CKr7700Device&) = delete;
    CKr7700Device& operator=(const CKr7700Device&) = delete;

    // ---- output-stage tuning state
    int16_t DacReference = -5000;
    float Dac1 = 0, Dac2 = 0, Dac3 = 0;
    // Whether Dac1..Dac3 are the coefficients the controller holds, as far as the last TuneDac
    // knows: read with command 0x24, Dac2 then written with a reply. False from the start of a
    // tuning until its read went through, and while a write of Dac2 got no answer.
    bool DacKnown = false;
    std::string TuneResult;
    ProcessPendingEvents Application;   // set by the owner right after construction
    TWaitClock WaitClock = TWaitClock::System();

    int32_t NonFatalStatusCount = 0;
    std::atomic<uint16_t> FirmwareNumber{0};   // set by the owner; the streamed line length depends on it
    uint16_t SerialNumber = 0;

    // ---- cache of the last values some commands carried, by channel
    float Setpoint[2] = {0, 0};
    float ConstantVoltage[2] = {0, 0};
    float TempMax[2] = {0, 0};
    float TempMin[2] = {0, 0};
    uint16_t StartDelay[2] = {0, 0};
    uint8_t StartScreen = 0;
    uint8_t TemperatureUnits = 0;    // 1 Celsius, 0 kelvin

    // ---- link state
    uint8_t Address = 1;             // 0: no address byte and no extended address
    int32_t AdvAddress = 0x0200;     // its low 16 bits go into every addressed request
    std::atomic<uint16_t> TelemetryMask{0};
    std::atomic<uint8_t> Streaming{0};
    TPortSlot Ports[3];              // 0 command port, 1 stream port, 2 unused

    std::recursive_mutex Lock;       // entered with try_lock only: a busy object fails at once
    // Told after every request that went out on the command port (not one refused as busy, nor
    // one held back after an earlier request of its action got no reply): its command and what
    // became of it. Runs on the thread that made the request, with the object's lock held: it
    // must be short and send nothing. Set or cleared only under the lock.
    std::function<void(uint8_t command, TExchangeOutcome outcome)> ExchangeDone;
    // Tells ExchangeDone, when set, what became of a request that went out on the command port.
    // Transact does it for its own requests; a transfer that goes around it (the terminal's
    // frames, raw blocks) calls it itself, on its own thread, with the object's lock held.
    void NoteExchange(uint8_t command, TExchangeOutcome outcome);
    std::atomic<uint16_t> StatusWord{0};
    std::atomic<uint32_t> ErrorFlags{0};

    // ---- streamed telemetry
    std::thread ReaderThread;
    std::thread::id ReaderThreadId;
    TManualResetEvent StopEvent;     // asks the reader to end
    TManualResetEvent DataEvent;     // set by the reader on every new sample; readers of a sample reset it
    TTelemetryData Telemetry{};      // latest streamed sample: copy it only with CopyTelemetry
    std::atomic<uint64_t> ReaderLines{0};        // lines the reader parsed (all readers of this object)
    std::atomic<uint64_t> ReaderDroppedLines{0}; // lines it dropped as too long
    std::atomic<uint64_t> ReaderRejectedLines{0}; // whole lines that did not fit the mask: no sample
    std::atomic<uint64_t> ReaderSeenEpoch{0};     // the last discard the reader has carried out

    // ---- ports
    void InitLinkState();
    // Under the object's lock, tried without waiting: false (nothing changed, WasBusy() true)
    // while another thread is in a transaction.
    bool RegisterPorts(const TPortSlot* commandPort, const TPortSlot* streamPort);
    bool CloseAllPorts();
    TPortSlot* GetPortSlot(int n);
    void SetAddress(uint8_t address, int32_t advAddress);
    uint8_t GetAddress() const { return Address; }
    int32_t GetAdvAddress() const { return AdvAddress; }
    uint32_t GetErrorFlags() const { return ErrorFlags; }
    uint16_t GetStatusWord() const { return StatusWord; }
    uint16_t GetTelemetryMask() const { return TelemetryMask; }
    // True when this thread's last call on this object failed because another thread's
    // transaction was running (nothing was sent, outputs and flags untouched).
    bool WasBusy() const;
    // True when this thread's last call on this object wrote a value and the reply, otherwise
    // whole, gave another one back (kErrBadReply): the controller holds that one. The writer's
    // outputs then hold what came back.
    bool HeldOtherValue() const;
    // Why this thread's last call on this object failed, in words: kBusyText, kPortGoneText,
    // "no reply", not sent after an earlier request of the same
    // action got none (TFirstNoReplyEnds), "reply to another command", "the controller holds
    // another value: <held>, not <written>", a short reply, or the status bits the controller
    // reported by name.
    std::string LastFailureText() const;
    // The names of the status bits set in a status low byte, lowest bit first, ", " between.
    static std::string StatusBitNamesText(uint8_t statusLow);

    // ---- one action a person waits on
    // While one lives, the requests this thread makes on `device` go out with one try each, and
    // once one of them got no reply (or found the port gone) the later ones are not sent at all:
    // they fail at once with that request's flags, and LastFailureText says they were not sent
    // (or, after a hang-up, that the port is gone).
    // A silent controller thus holds the window's thread one reply time-out per action, not one
    // per try and request. On a line that answers, every byte is the same as without it; other
    // threads are not affected. Scopes nest: an inner one shares its outer one's verdict.
    class TFirstNoReplyEnds {
    public:
        explicit TFirstNoReplyEnds(CKr7700Device& device);
        ~TFirstNoReplyEnds();
        TFirstNoReplyEnds(const TFirstNoReplyEnds&) = delete;
        TFirstNoReplyEnds& operator=(const TFirstNoReplyEnds&) = delete;
        // A request got no reply: nothing more goes out while the scope lives.
        bool Ended() const { return root_->endedFlags_ != 0; }

    private:
        friend class CKr7700Device;
        // This thread's innermost scope for `device`, nullptr when none.
        static TFirstNoReplyEnds* For(const CKr7700Device& device);
        const CKr7700Device& device_;
        TFirstNoReplyEnds* outer_;
        TFirstNoReplyEnds* root_;
        uint32_t endedFlags_ = 0;
        uint8_t endedCommand_ = 0;
    };
    // ---- a wait through which the controller answers nothing by design
    // While one lives, a request this thread makes (on any object) that gets no reply is not
    // told to ExchangeDone: the controller is busy with work of its own (a Z measurement,
    // AUTO-PID) and the wait probes it expecting that silence. An answer and a hang-up are told
    // as always. Every byte on the line is the same as without it; other threads are not
    // affected.
    class TSilenceExpected {
    public:
        TSilenceExpected();
        ~TSilenceExpected();
        TSilenceExpected(const TSilenceExpected&) = delete;
        TSilenceExpected& operator=(const TSilenceExpected&) = delete;
        // The wait ended without the answer it waited for: the last silence held back (if no
        // answer came after it) is told now, as a no-reply to its command. Not told while
        // another thread holds the object: that thread's own request is told instead.
        void NoteNoReply();

    private:
        friend class CKr7700Device;
        TSilenceExpected* outer_;
        CKr7700Device* device_ = nullptr;   // whose request got no reply last, nullptr when none
        uint8_t command_ = 0;
    };
    // This thread's action on this object has had its request without a reply (or found the port
    // gone): why nothing more goes out, in LastFailureText's words; nullopt while requests may
    // still go out. For the transfers that go around Transact (raw blocks), which belong to the
    // action all the same.
    std::optional<std::string> ActionEndedText() const;
    // A transfer of this thread's action that went around Transact (a raw block, run on a worker)
    // got no reply to `command`, or found the port gone: the action ends as after a request of its
    // own. Nothing happens outside an action, or once it has ended.
    void EndActionAfter(uint8_t command, bool portGone);

    // ---- the object's lock, for everyone who touches the port slots or the command port
    // Tried without waiting: owns_lock() is false while another thread is in a transaction (and
    // WasBusy() then says so). Hold it for a whole transfer of raw frames on the command port,
    // and around every change of the slots or direct use of the registered ports (time-outs,
    // purges). Re-entrant: the object's own calls work while the caller holds it.
    std::unique_lock<std::recursive_mutex> TryLock();
    // Runs `work` under the lock; false (nothing run) when the object is busy.
    bool WithLock(const std::function<void()>& work);
    // Empties slot n (handle and open flag cleared; the port itself is not closed) under the
    // lock; false when busy or n is not a slot.
    bool ReleasePortSlot(int n);
    // A copy of slot n taken under the lock; false when busy or n is not a slot.
    bool CopyPortSlot(int n, TPortSlot& out);

    // ---- requests and replies
    void BeginFrame(TWakePacket& packet);
    // Append one value big-endian; the size written, 0 when the request area is full.
    int PutValue(TWakePacket& packet, char value);
    int PutValue(TWakePacket& packet, uint8_t value);
    int PutValue(TWakePacket& packet, uint16_t value);
    int PutValue(TWakePacket& packet, float value);
    // Read one value big-endian at ReadPos; the size read (the caller advances ReadPos), 0 when
    // it would leave the reply area (the variable is then untouched).
    int GetValue(TWakePacket& packet, char& value);
    int GetValue(TWakePacket& packet, uint8_t& value);
    int GetValue(TWakePacket& packet, uint16_t& value);
    int GetValue(TWakePacket& packet, int32_t& value);
    int GetValue(TWakePacket& packet, uint32_t& value);
    int GetValue(TWakePacket& packet, float& value);
    bool Transact(TWakePacket& packet, int tries);
    bool ParseStatus(TWakePacket& packet);
    // Appends one line per set status bit; false when a fatal bit (0, 3, 7) is set.
    bool StatusText(std::string& text, uint8_t statusLow);
    static void ReverseBytes(void* value, int size);

    // ---- command set (result rule S or A per command; outputs filled only when the reply may
    // be parsed: not busy, and no bit of kErrMaskFatal on a failed call)
    bool ReadId(uint8_t* raw64, uint16_t* id = nullptr);
    bool ReadIdRaw(TWakePacket& packet, uint8_t* raw64 = nullptr);
    bool Ping();
    bool ReadFirmware(uint8_t* raw64);
    bool ReadInfo(uint8_t* raw64);
    bool SetNetworkAddress(uint8_t address);
    bool ReadSerialNumber(uint16_t* serial);
    bool WriteAdcCalibrationStep(uint8_t input, uint8_t step);
    bool WriteCalibrationResistance(uint8_t input, float resistance);
    bool ReadAdcSettings(uint8_t input, float* value, uint8_t* byteValue, uint8_t* gainCode);
    bool MeasureInput(uint8_t input, uint32_t* rawCode, float* value, float* temperature);
    bool ReadAdcChannelMask(uint8_t* mask);
    bool WriteAdcChannelMask(uint8_t mask);
    bool WriteAdcGain(uint8_t input, uint8_t gainCode);
    bool WriteConversionType(uint8_t channel, uint8_t conversionType);
    bool WriteConversionCoefficient(uint8_t channel, uint8_t index, float coefficient);
    bool ReadThermistorSettings(uint8_t channel, uint8_t index, uint8_t* conversionType, float* coefficient);
    bool WriteRangeLine(uint8_t channel, uint8_t lineCode);
    bool SetOutputVoltage(uint8_t channel, float volts);
    bool SetDacCode(uint8_t channel, uint16_t code);
    bool WriteDacCoefficients(uint8_t channel, float dac1, float dac2);
    bool ReadDacCoefficients(uint8_t channel, float* dac1, float* dac2, float* dac3);
    bool WriteVoltageLimit(uint8_t channel, float volts);
    bool WriteRegulationVoltage(uint8_t channel, float volts);
    bool ReadRegulationVoltage(uint8_t channel, float* volts);
    bool SetDacMode(uint8_t channel, uint8_t mode);
    bool WritePidCoefficients(uint8_t channel, float kp, float ki, float kd);
    bool ReadPidCoefficients(uint8_t channel, float* kp, float* ki, float* kd);
    bool ReadCurrentSource(uint8_t channel, uint8_t* code);
    bool WriteCurrentSource(uint8_t channel, uint8_t code);
    bool ReadRegulation(uint8_t channel, float* setpoint, float* deviation, uint8_t* d1, uint8_t* d2);
    // Sends *setpoint; the reply is written back into all four (the setpoint included).
    bool WriteSetpoint(uint8_t channel, float* setpoint, float* deviation, uint8_t* d1, uint8_t* d2);
    bool SetRegulationMode(uint8_t channel, uint8_t mode, float value, int tries);
    bool StartZMeasurement(uint8_t channel, uint8_t parameter, uint8_t kind);
    bool StoreZReference();
    bool ReadBootMode(uint8_t channel, uint8_t* mode, float* value, uint16_t* delay);
    bool WriteBootMode(uint8_t channel, uint8_t mode, float value, uint16_t delay);
    bool WriteTemperatureLimits(uint8_t channel, float tmin, float tmax, uint8_t timeLimit);
    bool ReadTemperatureLimits(uint8_t channel, float* tmin, float* tmax, uint8_t* timeLimit);
    bool ReadZResult(uint8_t* channel, float* r, float* z, float* tau);
    bool ReadZReference(uint8_t channel, float* r, float* z, float* tau);
    bool SetTelemetryMask(uint8_t period, uint16_t mask);
    bool WriteMemoryByte(uint8_t bank, uint16_t address, uint8_t value);
    bool ReadMemoryByte(uint8_t bank, uint16_t address, uint8_t* value);
    // All seven fields go out and come back (operations and line model: program manager).
    bool ProgramLine(uint8_t* operation, uint8_t* program, uint8_t* line, float* value, uint16_t* value16,
                     uint8_t* b1, uint8_t* b2);
    bool WriteSignalCriterion(uint8_t channel, uint8_t d1, uint8_t d2, float deviation);
    bool ReadDeviceStatus(TDeviceStatus* device, TChannelStatus* channel1, TChannelStatus* channel2);
    bool WriteInterfaceSettings(uint8_t interfaceKind, uint8_t baudIndex, uint8_t wakeForm);
    bool ReadInterfaceSettings(uint8_t* interfaceKind, uint8_t* baudIndex, uint8_t* wakeForm);
    // Sends *enable; the reply is written back into it. A reply with another value fails the
    // call (HeldOtherValue), as for WriteSetpoint, WriteDisplaySettings and the writing
    // operations 0 and 2 of ProgramLine.
    bool WriteDigitalOutput(uint8_t* enable);
    bool ReadDigitalOutput(uint8_t* enable);
    bool WriteDigitalInput(uint8_t input, uint8_t programNibbles);
    bool ReadDigitalInput(uint8_t* input, uint8_t* programNibbles);
    bool StartAutoPid(uint8_t channel);
    bool ResetDevice();
    bool WriteDisplaySettings(uint8_t display, uint8_t* replied = nullptr);
    bool ReadDisplaySettings(uint8_t* display);
    // 0x3E with a verdict on the reply's shape: *complete is true only when the reply carried
    // the channel byte and all three values; the outputs are written only then.
    bool ReadZResult(uint8_t* channel, float* r, float* z, float* tau, bool* complete);

    // ---- telemetry
    // tries: attempts of the polled request (0x46); a caller that polls again at once anyway
    // (the PID run's 10 ms steps) asks for one, so a silent line holds it one reply time-out.
    bool ReadTelemetry(TTelemetryData* data, int tries = 2);
    bool StartTelemetry();
    void StopTelemetry(bool wait);
    static int ExpectedLineLength(uint16_t mask, uint16_t firmwareNumber);
    // Fills the fields of one line (text after the line feed, up to the ";"); tokens that do
    // not scan leave their field unchanged; never reads past `length`.
    static void ParseTelemetryLine(const char* line, size_t length, uint16_t mask, TTelemetryData* data);
    static void ParseTelemetryLine(const char* line, uint16_t mask, TTelemetryData* data);
    // As ParseTelemetryLine; true when at least one token scanned into its field (a line that
    // gives nothing is no sample).
    static bool ParseTelemetryFields(const char* line, size_t length, uint16_t mask, TTelemetryData* data);
    // A streamed line as the reader takes it: true, with the fields of the mask written into
    // *data, only when the line holds exactly the counter and one token per field of the mask,
    // each of its field's form (a decimal counter, a number, one or two hexadecimal digits for a
    // status byte, at most four for the device status). Anything else (a line cut, spliced from
    // two lines, or sent under another mask) is no sample, and *data is left as it was.
    static bool ParseTelemetrySample(const char* line, size_t length, uint16_t mask, TTelemetryData* data);
    // Data bytes of a polled telemetry reply (0x46) before the status word, for a mask.
    static int PolledReplyLength(uint16_t mask);
    // A consistent copy of the latest streamed sample (the reader may be writing it).
    void CopyTelemetry(TTelemetryData* data);
    // Takes the oldest streamed sample not yet taken, without waiting: true, with a copy in
    // *data, when there is one. The reader keeps the samples in order (up to
    // kTelemetryBacklog; older ones are dropped and counted in ReaderDroppedSamples), so a taker
    // that falls behind for a while still gets every sample once. DataEvent is reset under
    // the record's lock when the last one is taken. With the queue empty but DataEvent set (a
    // polled record, or one handed back as pending) the latest record is taken. Sets the main
    // window's ready event like ReadTelemetry.
    // *droppedBefore, when given, gets the number of samples dropped unread between the sample
    // taken before and this one (0 when none), so a taker can say that its record has a gap.
    bool TakeTelemetry(TTelemetryData* data, uint64_t* droppedBefore = nullptr);
    // Streamed samples waiting to be taken.
    size_t TelemetryBacklogSize();
    // Forgets the samples not yet taken, the pending mark (a new start of the taker), and
    // everything still on its way from the stream port: bytes waiting there and the line the
    // reader is in the middle of. Call it once the controller took a new mask, so that no line
    // sent before reaches the new start.
    void DiscardTelemetryBacklog();
    // Several seconds of the fastest stream (about 7 s at 300 lines a second, 20 s at period 1),
    // so that a window held by an action under the busy cursor loses nothing; about 100 KB at
    // most. When lines still come faster than the taker takes them, the newest ones win.
    static constexpr size_t kTelemetryBacklog = 2048;
    std::atomic<uint64_t> ReaderDroppedSamples{0};
    // The main window's event, set by every successful ReadTelemetry; owned by the caller,
    // nullptr to detach. Must outlive the object or be detached first.
    void SetTelemetryReadyEvent(TManualResetEvent* event) { TelemetryReadyEvent.store(event); }
    TManualResetEvent* GetTelemetryReadyEvent() const { return TelemetryReadyEvent.load(); }

    // ---- output-stage tuning
    // Every request of the tuning goes out with one try, and the first one that fails ends it;
    // after a request without a reply only the output is switched off (once), and only when it
    // may still be driven. Run it outside a TFirstNoReplyEnds scope of the caller's: that scope
    // would keep the switch-off from going out.
    bool TuneDac(int channel);

protected:
    static void TelemetryReader(CKr7700Device* device);
    // Runs one command: packet built by the caller; tries; the verdict of rule S.
    bool Exchange(TWakePacket& packet, int tries) { return Transact(packet, tries); }
    // Whether the reply of this call may be read (parsing rule).
    static bool MayParse(const TWakePacket& packet, bool result, uint32_t mask = kErrMaskFatal);
    // Rule A verdict of the call.
    static bool RuleA(const TWakePacket& packet, bool result) { return MayParse(packet, result); }
    // Rule A for a writer: also false when the controller refused this very request (status
    // bit 4, error in parameters or command format).
    static bool RuleAWrite(const TWakePacket& packet, bool result);
    // Whether a reply that matched the request's command carries what the caller reads.
    static bool ReplyCarriesRequest(const TWakePacket& packet, bool result);
    // What the reader takes from the reply (see TWakePacket); set after StartPacket.
    static void ExpectReply(TWakePacket& packet, int dataBytes) { packet.ReplyNeed = uint8_t(dataBytes); }
    static void ExpectEcho(TWakePacket& packet, int at, uint8_t value);
    // A writer's reply gave the written value back as another one: flags the call (kErrBadReply)
    // and keeps the two values for LastFailureText; false, the call's verdict.
    bool HoldsOtherValue(TWakePacket& packet, const std::string& held, const std::string& written);
    void StartPacket(TWakePacket& packet, uint8_t command);
    void CopyRaw(const TWakePacket& packet, uint8_t* raw64);
    void WaitMs(int ms);
    void ProcessPending();

    void MarkBusy();
    void ClearBusy();

private:
    // False (nothing kept) when the stream was discarded since `epoch` was taken.
    bool PublishTelemetry(const TTelemetryData& sample, uint64_t epoch);
    std::atomic<uint64_t> StreamEpoch_{0};   // counts DiscardTelemetryBacklog calls
    uint64_t ReaderStartEpoch_ = 0;          // StreamEpoch_ when the running reader was started
    std::mutex TelemetryLock_;
    std::deque<TTelemetryData> Backlog_;   // streamed samples not yet taken, oldest first
    uint64_t DroppedUntaken_ = 0;          // samples dropped since the last take (under the lock)
    std::atomic<bool> ReaderRunning_{false};                       // guards Telemetry and the DataEvent hand-over
    std::atomic<TManualResetEvent*> TelemetryReadyEvent{nullptr};
};
