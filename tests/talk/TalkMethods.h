#pragma once
// The methods kr7700-talk can run: name, arguments, and how to call the protocol object and
// print what came back.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/protocol/CKr7700Device.h"
#include "device/transfer/RawBlock.h"

// A bad argument: the tool prints the text and exits with 2.
struct TalkUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TalkArgs {
public:
    TalkArgs(std::string method, std::vector<std::string> args) : method_(std::move(method)), args_(std::move(args)) {}
    size_t size() const { return args_.size(); }
    // Integers take decimal or 0x-hexadecimal; each must lie within [lo, hi].
    long integer(size_t i, long lo, long hi) const;
    uint8_t byte(size_t i) const { return uint8_t(integer(i, 0, 255)); }
    uint8_t channel(size_t i) const { return uint8_t(integer(i, 0, 1)); }
    uint16_t word(size_t i) const { return uint16_t(integer(i, 0, 65535)); }
    float real(size_t i) const;
    const std::string& text(size_t i) const { return args_.at(i); }

private:
    std::string method_;
    std::vector<std::string> args_;
};

// Collects the name=value lines of one call.
class TalkOutput {
public:
    void put(const std::string& name, const std::string& value) { lines_.push_back(name + "=" + value); }
    void putInt(const std::string& name, long long v) { put(name, std::to_string(v)); }
    void putHex(const std::string& name, unsigned long v, int digits);
    void putFloat(const std::string& name, float v);
    void putText(const std::string& name, const uint8_t* raw, size_t n);
    void putBytes(const std::string& name, const uint8_t* raw, size_t n);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

struct TalkContext {
    CKr7700Device& dev;
    const TalkArgs& args;
    TalkOutput& out;
    bool streamPortOpen = false;
    // --raw-wait: the limit for a raw text's first character and for each gap in it, in place of
    // the program's own (a table: 1 s and 300 ms; a dump: 2 s and 500 ms).
    std::optional<std::chrono::milliseconds> rawWait;
};

// The raw text limits `base` with --raw-wait applied.
inline TRawBlockLimits TalkRawLimits(const TalkContext& c, TRawBlockLimits base)
{
    if (c.rawWait)
        base.FirstChar = base.Gap = *c.rawWait;
    return base;
}

struct TalkMethod {
    const char* name;
    const char* argHelp;   // "CH VOLTS"; empty for none
    size_t minArgs;
    size_t maxArgs;
    std::function<bool(TalkContext&)> run;
};

const std::vector<TalkMethod>& TalkMethods();
const TalkMethod* FindTalkMethod(const std::string& name);
