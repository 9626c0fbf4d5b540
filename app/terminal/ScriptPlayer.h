#pragma once
// Plays the open command script: every checked row with a command sets the wait condition,
// goes through the terminal's send, then waits its TIME or until the Device Monitor signals
// the condition. A state machine on the event loop (no nested loop): the window stays live,
// and Stop ends the run, also in the middle of a wait. A row whose command could not go out at
// all (the port closed, the terminal or the controller busy with something else) ends the run:
// the rows after it may rely on it.
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

class TScriptModel;

// What became of a row's command line when the player handed it over.
struct TRowSend {
    enum Kind {
        Started,   // the exchange runs; ExchangeFinished() follows
        Refused,   // the request could not be made (its log line was given); the run goes on
        NotSent,   // nothing could go out: the run stops
    };
    Kind Result = Started;
    QString Why;   // NotSent: the reason, in words
    // true: started; false: refused.
    TRowSend(bool started) : Result(started ? Started : Refused) {}
    static TRowSend NotSentBecause(const QString& why)
    {
        TRowSend r(false);
        r.Result = NotSent;
        r.Why = why;
        return r;
    }
};

class TScriptPlayer : public QObject {
    Q_OBJECT
public:
    // Starts the exchange of a command line. A refused row counts as done at once; a row not
    // sent ends the run. ExchangeFinished() must follow every start.
    using SendCommand = std::function<TRowSend(const QString& commandLine)>;

    TScriptPlayer(TScriptModel& model, SendCommand send, QObject* parent = nullptr);
    ~TScriptPlayer() override;

    bool Running() const { return state_ != Idle; }
    // A row's wait is under way.
    bool Waiting() const { return state_ == WaitingRow; }
    bool Cycle() const { return cycle_; }
    void SetCycle(bool cycle) { cycle_ = cycle; }

    // FMacroStop: a stop requested and not yet seen by the run.
    bool StopRequested() const { return FMacroStop; }

public slots:
    void Start();
    void Stop();
    // Ends a run at once, without waiting for the exchange under way (the window is closing).
    void Halt();
    // The terminal's exchange of the current row has ended.
    void ExchangeFinished();
    // The current row's exchange found it could send nothing (why, in words): the run ends.
    void ExchangeNotSent(const QString& why);
    // Looks at the wait again (the clock moved, the event may be set). Waits are measured on
    // Clock::Monotonic().
    void CheckWait();

signals:
    void RunningChanged(bool running);
    // The row now being sent.
    void RowStarted(int row);
    // The run released the Cycle button (a stop ended it).
    void CycleReleased();
    // The row could not be sent, and the run ended there.
    void RowNotSent(int row, const QString& why);

private:
    enum State { Idle, Exchanging, WaitingRow };
    void Step();
    void BeginWait();
    void EndWait();
    void Finish();
    void StopNotSent(int row, const QString& why);

    TScriptModel& model_;
    SendCommand send_;
    State state_ = Idle;
    bool FMacroStop = false;
    bool cycle_ = false;
    int row_ = 0;
    int runRow_ = -1;        // the row whose exchange or wait is under way
    bool passSentAny_ = false;
    std::chrono::milliseconds deadline_{0};
    QTimer waitTimer_;
    QTimer stepTimer_;
};
