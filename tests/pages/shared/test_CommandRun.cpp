// A page's run of commands: how each failure is named, and which failures end the run.
#include "tests/pages/PagesTestSupport.h"
#include "app/pages/shared/CommandRun.h"
#include "tests/sim/SimLink.h"

namespace {
// Each case below builds its own simulated line, port and device; the fixture only supplies the
// command set and support helpers.
class CommandRunTest : public SimLink {};

TEST_F(CommandRunTest, NoReplyAndAGonePortStopTheRunAndAreNamedApart)
{
    // breakLine damages the link after the first step; cause is the text CommandFailureText must
    // report for that damage.
    struct Case {
        const char* name;
        std::function<void(SimController&)> breakLine;
        QString cause;
    };
    const Case cases[] = {
        {"silent", [](SimController& s) { s.setFaults(SimFaults{.silent = true}); }, QStringLiteral("no reply")},
        {"unplugged", [](SimController& s) { s.vanish(); }, QStringLiteral("the port is gone")},
        {"hangs up on the request", [](SimController& s) { s.setFaults(SimFaults{.vanishOnRequest = true}); },
         QStringLiteral("the port is gone")},
    };
    // A fresh line and device for each case, so a port that vanished in one case cannot affect the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimController line;
        InstallCommandSet(line);
        ASSERT_TRUE(line.start());
        HANDLE h = OpenCOM(line.commandPortPath().c_str(), 19200, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        CKr7700Device device;
        TPortSlot slot;
        InitPortSlot(slot);
        slot.Handle = h;
        slot.Open = 1;
        ASSERT_TRUE(device.RegisterPorts(&slot, nullptr));

        TCommandRun run(device);
        uint16_t serial = 0;
        // The first step runs on a sound line, so the run is still going when the link is broken.
        EXPECT_TRUE(run.Step(QStringLiteral("serial number"), [&] { return device.ReadSerialNumber(&serial); }));
        c.breakLine(line);
        float kp, ki, kd;
        EXPECT_FALSE(run.Step(QStringLiteral("PID"), [&] { return device.ReadPidCoefficients(0, &kp, &ki, &kd); }));
        EXPECT_EQ(CommandFailureText(device), c.cause);
        bool called = false;
        // Once stopped, Step returns false without calling its function, so called must stay
        // false.
        EXPECT_FALSE(run.Step(QStringLiteral("mode"), [&] { return called = true; }));
        EXPECT_FALSE(called) << "nothing is sent after the run stopped";
        EXPECT_TRUE(run.Stopped());
        EXPECT_EQ(run.StoppedAt(), QStringLiteral("PID"));
        // Only the step that failed is listed, as "name: cause"; the skipped step adds nothing.
        EXPECT_EQ(run.Problems(), QStringList{QStringLiteral("PID: ") + c.cause});
        device.CloseAllPorts();
    }
}
}
