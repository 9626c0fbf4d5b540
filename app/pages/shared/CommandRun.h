#pragma once
// A page's run of controller commands: each step is one command; a failed step is noted with
// what it was for and why it failed, and the first step without a reply (or with the object
// busy, or the port gone) ends the run, because every later step would only wait out its own
// time-out or fail the same way.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "app/ports/CommandFailureText.h"

class CKr7700Device;

// The names of the status bits set in the low byte of a status word, lowest bit first.
QStringList StatusBitNames(uint8_t statusLow);

class TCommandRun {
public:
    explicit TCommandRun(CKr7700Device& device) : device_(device) {}

    // How a command's own result is judged.
    enum class Rule {
        S,   // the command's result says it all
        A,   // the result is true for some device errors too; a status low byte other than 0 is a refusal
    };
    // Runs `call` unless the run has stopped. True only when the command succeeded. A failure
    // adds "<what>: <cause>" to the problems; no reply, a gone port or a busy object stops the run.
    bool Step(const QString& what, const std::function<bool()>& call, Rule rule = Rule::S);
    // Adds a problem found by the caller (a read-back that differs, a reply for something else).
    void Problem(const QString& text) { problems_ << text; }

    bool Stopped() const { return stopped_; }
    // The step that stopped the run ("" while it runs).
    QString StoppedAt() const { return stoppedAt_; }
    const QStringList& Problems() const { return problems_; }
    bool Clean() const { return problems_.isEmpty() && !stopped_; }
    CKr7700Device& Device() { return device_; }

private:
    CKr7700Device& device_;
    bool stopped_ = false;
    QString stoppedAt_;
    QStringList problems_;
};

// The line a page shows for a run that stopped early.
QString StoppedText(const TCommandRun& run);
