// Timing of the terminal's pieces:
//  1. one exchange (3D 0) through the sender's worker against the simulator with its reply held
//     back for the line time of request and reply at 19200 baud: median send-to-reply-line time
//     and the program's share of it;
//  2. the script player's own cost per row over 1,000 rows with TIME 0;
//  3. 100,000 lines into the terminal log: time per line and resident memory as it fills;
//  4. building and laying out the report of 128 commands.
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/IniFile.h"
#include "app/common/Prompter.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/terminal/CommandReport.h"
#include "app/terminal/ScriptModel.h"
#include "app/terminal/ScriptPlayer.h"
#include "app/terminal/TerminalSender.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "bench/common/BenchLink.h"
#include "tests/common/FakePageContext.h"

namespace {
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds, so sub-millisecond times are kept
// (1,250 µs gives 1.25).
double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the second field of /proc/self/statm, the resident set in pages, and multiplies it by 4,
// which takes pages to be 4 KiB. If the file cannot be read, both values stay 0 and the result is
// 0.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}


// Times 200 rounds of the same request through the sender's worker, then the same command on the
// calling thread and through the protocol object. Each of these is measured once against an
// instant simulator and once against a paced one.
void Exchange()
{
    BenchLink link;
    if (!link.Start())
        return;
    SimController& sim = link.sim;
    CKr7700Device& device = link.device;
    const HANDLE h = link.port;

    // Request C0 81 3D 03 02 00 00 crc, reply C0 81 3D 0C + 12 data + crc: 24 bytes, 10 bits each.
    const auto lineTime = std::chrono::microseconds(24 * 10 * 1000000 / 19200);
    SimFaults faults;
    // 24 bytes × 10 bits at 19200 baud give 12,500 µs. The cast to milliseconds truncates this, so
    // the reply is held back 12 ms.
    faults.replyDelay = std::chrono::duration_cast<std::chrono::milliseconds>(lineTime);
    sim.setFaults(faults);

    TTerminalSender sender([&device] { return &device; });
    std::vector<double> times;
    Clock::time_point start;
    QEventLoop loop;
    // start is reset before each Send, so each time runs from that round's send. Every line
    // containing '<' adds a time, so a round with two reply lines or none changes the count
    // checked below.
    QObject::connect(&sender, &TTerminalSender::Line, [&](const QString& line) {
        if (line.contains(QLatin1Char('<')))
            times.push_back(Ms(Clock::now() - start));
    });
    // Finished quits the loop, so loop.exec() blocks until the current exchange is done. If Send
    // refuses, the rounds stop early and the count check reports the shortfall.
    QObject::connect(&sender, &TTerminalSender::Finished, &loop, &QEventLoop::quit);
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        if (!sender.Send({h, false, QStringLiteral("01-0200"), QStringLiteral("3D 0")}))
            break;
        loop.exec();
    }
    std::sort(times.begin(), times.end());
    if (times.size() != size_t(rounds)) {
        std::printf("exchange: only %zu of %d replies\n", times.size(), rounds);
    } else {
        // With 200 sorted times, the median is element 100 and p90 is element 180. The program
        // share is the part not held back: for a 14 ms median with 12 ms paced, it is 100 × 2 / 14
        // = 14.3 %.
        const double median = times[times.size() / 2];
        const double paced = Ms(faults.replyDelay);
        std::printf("exchange 3D 0 at 19200 baud pacing (%.2f ms held back): median %.2f ms, p90 %.2f ms, "
                    "program share %.1f %%\n",
                    paced, median, times[times.size() * 9 / 10], 100.0 * (median - paced) / median);
    }
    // The same exchange without the worker and the hand-over, and the protocol object's own
    // transaction of the same command, to tell the simulator's and the line's latency apart.
    for (const bool paced : {false, true}) {
        // The first pass uses default faults (instant replies). The second pass restores the 12 ms
        // hold-back, so both paths can be compared against the line's delay.
        SimFaults f;
        if (paced)
            f.replyDelay = faults.replyDelay;
        sim.setFaults(f);
        std::vector<double> direct, object;
        const TTerminalPlan plan = PlanTerminalSend({h, false, QStringLiteral("01-0200"), QStringLiteral("3D 0")});
        for (int i = 0; i < rounds; ++i) {
            auto t0 = Clock::now();
            // The exchange runs directly on this thread with a callback that discards its lines,
            // leaving out the worker and the signal hand-over.
            RunTerminalExchange(plan, h, device, CurrentTimeouts, nullptr, [](const QString&) {});
            direct.push_back(Ms(Clock::now() - t0));
            float lo = 0, hi = 0;
            uint8_t seconds = 0;
            t0 = Clock::now();
            // The limits that are read are discarded; only the duration of the transaction is
            // kept.
            device.ReadTemperatureLimits(0, &lo, &hi, &seconds);
            object.push_back(Ms(Clock::now() - t0));
        }
        std::sort(direct.begin(), direct.end());
        std::sort(object.begin(), object.end());
        std::printf("  %s simulator: exchange on the calling thread median %.2f ms, protocol object's 0x3D median %.2f ms\n",
                    paced ? "paced" : "instant", direct[direct.size() / 2], object[object.size() / 2]);
    }
}

// Measures the script player's own cost over 1,000 checked rows of command 03 with TIME 0. The
// send callback only counts rows and never touches a device.
void Player()
{
    QTemporaryDir dir;
    TScriptModel model;
    model.OpenNew(dir.filePath(QStringLiteral("bench.csv")));
    std::vector<TScriptRow> rows(1000);
    for (TScriptRow& r : rows) {
        r.Command = QStringLiteral("03");
        r.Checked = 1;
        r.Time = 0;
    }
    model.AppendRows(rows);
    // The callback needs the player's address before p exists, so a pointer is captured and set
    // once p is built, before Start.
    TScriptPlayer* player = nullptr;
    int sent = 0;
    TScriptPlayer p(model, [&](const QString&) {
        ++sent;
        // Finishing is posted with a zero-delay timer rather than called directly, so each row
        // completes on a later event-loop pass, as a real exchange would.
        QTimer::singleShot(0, player, &TScriptPlayer::ExchangeFinished);
        return true;
    });
    player = &p;
    QEventLoop loop;
    // The loop ends when the player reports that it stopped running, which happens after the last
    // row.
    QObject::connect(&p, &TScriptPlayer::RunningChanged, &loop, [&](bool running) {
        if (!running)
            loop.quit();
    });
    const auto start = Clock::now();
    p.Start();
    loop.exec();
    const double total = Ms(Clock::now() - start);
    std::printf("player: %d rows with TIME 0 in %.1f ms, %.3f ms per row (exchange itself not included)\n", sent,
                total, total / sent);
}

void Log()
{
    // The terminal page with no command descriptions and a prompter that never waits.
    TCommands commands;
    ScriptedPrompter prompter;
    FakePageContext context;
    context.commands = &commands;
    context.prompter = &prompter;
    TTerminalPage page(context);
    page.resize(900, 600);
    page.show();
    const long before = ResidentKiB();
    long at20k = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 100000; ++i) {
        page.AddLogLine(QStringLiteral("0103< 7700 00 00 line %1").arg(i));
        // i == 19999 is the 20,000th line, matching the "at 20,000 lines" figure in the report.
        if (i == 19999)
            at20k = ResidentKiB();
        if (i % 5000 == 4999)
            std::printf("  %d lines: %.0f ms\n", i + 1, Ms(Clock::now() - start));
    }
    const double total = Ms(Clock::now() - start);
    // Pending events run before the kept block count and the final resident size are read.
    QCoreApplication::processEvents();
    std::printf("log: 100,000 lines in %.0f ms, %.1f us per line; %d lines kept; resident %ld KiB before, "
                "%ld KiB at 20,000 lines, %ld KiB at 100,000\n",
                total, 1000.0 * total / 100000, page.Memo()->document()->blockCount(), before, at20k, ResidentKiB());
}

// Builds 128 commands with codes 00 to 7F (two uppercase hex digits), categories cycling through
// 12, and descriptions that contain '&' and '<'. Build time is taken first; the printed total also
// includes layout.
void Report()
{
    TCommands commands;
    for (int i = 0; i < 128; ++i) {
        TCMD c;
        const std::string code = QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper().toStdString();
        SetCmdText(c.Code, code.c_str());
        SetCmdText(c.Category, ("Category " + std::to_string(i % 12)).c_str());
        SetCmdText(c.Description, ("Command " + code + ": reads or writes a setting of the controller; channel (0, 1), "
                                   "value in kelvin, time in seconds & more <text>").c_str());
        SetCmdText(c.Out, "xxxx c f f c");
        SetCmdText(c.In, "c f f c x x");
        commands.Add(c);
    }
    const auto start = Clock::now();
    auto document = BuildCommandReport(CommandRecords(commands));
    const double built = Ms(Clock::now() - start);
    document->setPageSize(QSizeF(816, 1056));   // Letter at 96 dpi
    // Asking for the page count makes the document lay itself out, so the second time includes
    // layout.
    const int pages = document->pageCount();      // forces the layout
    std::printf("report: 128 commands built in %.1f ms, laid out on %d pages in %.1f ms total\n", built, pages,
                Ms(Clock::now() - start));
}
} // namespace

int main(int argc, char** argv)
{
    // Keeps a platform that the environment already names; otherwise it uses offscreen, so the
    // bench runs without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Line buffering makes each printf, including the log's progress lines, appear as soon as it
    // is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TCommands table;
    LoadCommandFormats(std::string(KR_BENCH_SOURCE_DIR) + "/resources/CmdFormat.ini", table);
    Exchange();
    Player();
    // Any command-line argument skips the 100,000-line log stage.
    if (argc < 2)
        Log();
    Report();
    return 0;
}
