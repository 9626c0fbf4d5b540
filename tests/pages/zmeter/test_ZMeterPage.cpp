// The Z-meter page in the real window against the simulated controller: opening, references,
// starts and the wait for the controller's return, results good and bad, storage, closing mid-wait,
// a silent controller, a line that hangs up during the wait, and the connection banner meanwhile.
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>
#include <functional>

#include "app/common/StaleMark.h"
#include "app/pages/zmeter/ZMeterPage.h"
#include "tests/common/BannerWatch.h"
#include "tests/pages/PageWindowFixture.h"
#include "tests/pages/ScaledClock.h"

namespace {
using namespace std::chrono_literals;

// Fixture for the Z-meter tests. It adds two helpers on top of PageWindow's window, simulator,
// command state and prompt record: one that opens the page with a chosen second channel, and one
// that presses a start button and runs the wait to its end.
class ZMeterWindow : public PageWindow {
protected:
    // Returns the page by reference. The window owns it, so the reference is good only until the
    // test resets the window. The default true opens the page with both channels present.
    TZMeterPage& Open(bool channel2Present = true)
    {
        // Set before connecting, so the page already finds channel 2 present or absent when it
        // first reads the controller.
        commands->edit([&](SimCommandState& s) { s.channel[1].present = channel2Present; });
        Connect(false);
        // Opening the page by its menu action is what sends its first requests: the references
        // (0x3F) and the result read (0x3E), as the silent-line tests count them.
        Act("actZMeter")->trigger();
        // The static_cast relies on the page registered as "TabZMeter" being a TZMeterPage; no
        // runtime check is made.
        auto* page = static_cast<TZMeterPage*>(window->Page(QStringLiteral("TabZMeter")));
        // EXPECT, not ASSERT: a mismatch is recorded but the page is still returned, so the
        // calling test can go on.
        EXPECT_EQ(window->Pages()->currentWidget(), page);
        return *page;
    }
    // Presses a start button and lets the wait run to its end.
    void StartAndWait(TZMeterPage& page, QPushButton* button)
    {
        // The spy exists before the click, so even a wait that ends at once is caught. This
        // matters when zDuration is 0.
        QSignalSpy ended(&page, &TZMeterPage::WaitEnded);
        QTest::mouseClick(button, Qt::LeftButton);
        // A failed ASSERT here returns only from this helper. The calling test then continues with
        // its own checks, without waiting for the 20 s time-out below.
        ASSERT_TRUE(page.Waiting());
        // While the wait runs, the whole window is disabled. The marquee appears in the same
        // parent as the pressed button, so it shows beside the channel that started.
        EXPECT_FALSE(window->isEnabled());
        EXPECT_TRUE(page.Marquee()->isVisibleTo(button->parentWidget()));
        EXPECT_EQ(page.Marquee()->parentWidget(), button->parentWidget());
        // A 20 s real-time bound. Tests whose wait can last 300 s install a scaled clock so that
        // the wait fits inside it.
        ASSERT_TRUE(ended.wait(20000));
        EXPECT_FALSE(page.Waiting());
        EXPECT_TRUE(window->isEnabled());
        EXPECT_FALSE(page.Marquee()->isVisibleTo(button->parentWidget()));
        // After the wait, the timer that drove the probing must also be stopped, not just the
        // marquee hidden.
        EXPECT_FALSE(page.WaitTimer()->isActive());
    }
};
} // namespace

// Channel 1's reference memory is erased and channel 2 is absent. Both references are still read,
// but only channel 1's buttons are enabled.
TEST_F(ZMeterWindow, OpeningReadsBothReferencesAndEnablesPresentChannelsOnly)
{
    commands->edit([](SimCommandState& s) { s.channel[0].refErased = true; });
    TZMeterPage& page = Open(false);
    EXPECT_EQ(page.Reference(0)->text(), QStringLiteral("No reference stored")) << "erased memory is no number";
    // Channel 2's reference shows the simulator's default values even though the channel is
    // absent.
    EXPECT_EQ(page.Reference(1)->text(), QStringLiteral("R 2.00; Z 2.50E-03; tau 12.00")) << "read although absent";
    for (QPushButton* b : {page.GetRefButton(0), page.StartRButton(0), page.StartZButton(0)})
        EXPECT_TRUE(b->isEnabled()) << b->objectName();
    for (QPushButton* b : {page.GetRefButton(1), page.StartRButton(1), page.StartZButton(1)})
        EXPECT_FALSE(b->isEnabled()) << b->objectName();
    // No measurement yet: the controller answers 0x3E with its status word only.
    EXPECT_EQ(page.ResultLabel()->text(), TZMeter::kNoResultText);
    // With no result read yet there is nothing to store, so the storage button stays off.
    EXPECT_FALSE(page.StorageButton()->isEnabled());
    EXPECT_FALSE(page.Marquee()->isVisible());
}

TEST_F(ZMeterWindow, StartWaitsForTheControllerThenShowsTheResultAndStoresIt)
{
    commands->edit([](SimCommandState& s) {
        // Long enough that the first probe, however late a busy machine sends it, finds the
        // controller still measuring.
        s.zDuration = 3s;
        // Sets three values in one statement through the comma operator. The label prints tau
        // 9.875 as 9.88 and Z as 1.23E-03.
        s.channel[1].zR = 1.5f, s.channel[1].zZ = 0.00123f, s.channel[1].zTau = 9.875f;
    });
    TZMeterPage& page = Open();
    // Clearing the log makes the Sent() counts below cover only the start and its wait, not the
    // opening's requests.
    sim.clearLog();
    StartAndWait(page, page.StartRButton(1));

    const auto starts = Sent(0x37);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(Payload(starts[0]), (std::vector<uint8_t>{1, 20, 1})) << "Start Rmetr on channel 2";
    // The 3 s measurement keeps the first probe unanswered, so at least two 0x03 probes go out.
    EXPECT_GE(Sent(0x03).size(), 2u) << "probed while the controller kept silent";
    EXPECT_EQ(page.ResultLabel()->text(), QStringLiteral("Ch 1; R 1.50; Z 1.23E-03; tau 9.88"));
    EXPECT_TRUE(page.StorageButton()->isEnabled());
    // Then the PID page's telemetry is switched off.
    const auto masks = Sent(0x40);
    // Only the last 0x40 counts: it is the one sent after the result.
    ASSERT_FALSE(masks.empty());
    EXPECT_EQ(Payload(masks.back()), (std::vector<uint8_t>{10, 0, 0}));

    // Storing sends exactly one 0x38. The reference label then takes the stored values, and no
    // prompt appears on success.
    QTest::mouseClick(page.StorageButton(), Qt::LeftButton);
    EXPECT_EQ(Sent(0x38).size(), 1u);
    EXPECT_EQ(page.Reference(1)->text(), QStringLiteral("R 1.50; Z 1.23E-03; tau 9.88"));
    EXPECT_EQ(prompts.Count(), 0);

    // A failed storage is told, with its cause.
    sim.setFaults(SimFaults{.extraStatusBits = 0x0001});
    QTest::mouseClick(page.StorageButton(), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("Error EEPROM"))) << prompts.Questions()[0].text;
}

TEST_F(ZMeterWindow, AControllerBackAtOnceEndsTheWaitAfterOneProbe)
{
    // With zDuration 0 the controller is back before the first probe, so one probe ends the wait.
    commands->edit([](SimCommandState& s) { s.zDuration = 0ms; });
    TZMeterPage& page = Open();
    sim.clearLog();
    StartAndWait(page, page.StartZButton(0));
    EXPECT_EQ(Payload(Sent(0x37).at(0)), (std::vector<uint8_t>{0, 20, 0})) << "Start Zmetr on channel 1";
    EXPECT_EQ(Sent(0x03).size(), 1u);
    // The page's own probe count agrees with the single 0x03 in the simulator's log.
    EXPECT_EQ(page.Waiter().Probes(), 1);
    EXPECT_TRUE(page.ResultLabel()->text().startsWith(QStringLiteral("Ch 0; R 1.95;"))) << page.ResultLabel()->text();
}

TEST_F(ZMeterWindow, ARefusedStartShowsTheStatusAndDoesNotWait)
{
    TZMeterPage& page = Open();
    // A result is made ready and read first, so the storage button is on. This shows that the
    // refused start turns it off.
    commands->edit([](SimCommandState& s) {
        s.zStartStatus = 0x0008;
        s.zResultReady = true;
    });
    page.GetResultButton()->click();
    ASSERT_TRUE(page.StorageButton()->isEnabled());
    sim.clearLog();
    QTest::mouseClick(page.StartZButton(0), Qt::LeftButton);
    EXPECT_FALSE(page.Waiting());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(page.Marquee()->isVisible());
    // The label shows the text for the refusal status the simulator returned, instead of a result.
    EXPECT_EQ(page.ResultLabel()->text(), QStringLiteral("TEC voltage at Z-metering does not drop for too long"));
    EXPECT_FALSE(page.StorageButton()->isEnabled()) << "a start makes the last result stale";
    // A refused start sends no probe at all.
    EXPECT_TRUE(Sent(0x03).empty());
}

TEST_F(ZMeterWindow, ShortOrNonFiniteResultsShowTheFailureText)
{
    TZMeterPage& page = Open();
    const struct {
        const char* name;
        size_t bytes;
        float r;
        bool valid;
    } cases[] = {
        {"whole result", 13, 1.95f, true},
        {"channel only", 1, 1.95f, false},
        {"one value missing", 9, 1.95f, false},
        {"a byte short", 12, 1.95f, false},
        {"R not a number", 13, NAN, false},
        {"R infinite", 13, INFINITY, false},
    };
    // Every case reads again on the same page. The valid case runs first, so the later ones show
    // that a bad read turns an enabled storage button back off. The byte counts 1, 9, 12 and 13
    // fit a channel byte followed by three 4-byte values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) {
            s.zResultReady = true;
            s.zResultBytes = c.bytes;
            s.channel[0].zR = c.r;
        });
        page.GetResultButton()->click();
        EXPECT_EQ(page.StorageButton()->isEnabled(), c.valid);
        if (c.valid)
            EXPECT_EQ(page.ResultLabel()->text(), QStringLiteral("Ch 0; R 1.95; Z 2.60E-03; tau 12.50"));
        else
            EXPECT_EQ(page.ResultLabel()->text(), TZMeter::kNoResultText);
    }
}

TEST_F(ZMeterWindow, AControllerThatNeverAnswersEndsTheWaitAfterThreeHundredSeconds)
{
    // Time runs a thousand times faster: 300 s pass in 0.3 s of probing.
    ScaledClock fast(1000);
    // Installed before opening, so the page's wait measures its elapsed time with the scaled
    // clock.
    Clock::Install(&fast);
    // A one-hour measurement keeps the controller silent for longer than the 300 s limit.
    commands->edit([](SimCommandState& s) { s.zDuration = 1h; });
    TZMeterPage& page = Open();
    QSignalSpy ended(&page, &TZMeterPage::WaitEnded);
    QTest::mouseClick(page.StartZButton(1), Qt::LeftButton);
    ASSERT_TRUE(page.Waiting());
    // The elapsed seconds count in the result label meanwhile.
    page.TimerWaitZTimer();
    EXPECT_TRUE(page.ResultLabel()->text().endsWith(QStringLiteral(" sec"))) << page.ResultLabel()->text();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_GE(page.Waiter().Elapsed(), 300s);
    // Few probes fit: each silent probe spends its reply time, and scaled time passes quickly
    // meanwhile.
    EXPECT_LE(page.Waiter().Probes(), 3) << "each silent probe takes its 800 ms of reply time";
    // A wait that runs out ends with the no-result text, not a partial value.
    EXPECT_EQ(page.ResultLabel()->text(), TZMeter::kNoResultText);
    EXPECT_FALSE(page.StorageButton()->isEnabled());
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(ZMeterWindow, ClosingTheWindowMidWaitStopsTheWait)
{
    commands->edit([](SimCommandState& s) { s.zDuration = 1h; });
    TZMeterPage& page = Open();
    QTest::mouseClick(page.StartZButton(0), Qt::LeftButton);
    ASSERT_TRUE(page.Waiting());
    // Lets the wait run briefly, so the close lands in the middle of probing.
    QTest::qWait(300);
    window->close();
    EXPECT_FALSE(page.Waiting());
    // Closing also drops the device the window held.
    EXPECT_EQ(window->Device(), nullptr);
    // Destroys the window. From here the page reference is no longer valid.
    window.reset();
}

TEST_F(ZMeterWindow, ASilentControllerIsNamedAndTheOldValuesAreMarked)
{
    commands->edit([](SimCommandState& s) { s.zResultReady = true; });
    const struct {
        const char* name;
        std::function<void(TZMeterPage&)> press;
        size_t references, results;     // requests sent on the silent line
        bool oldReference[2];           // which references are marked as old
        const char* result;             // the start of the result label afterwards
        const char* note;               // part of the page's note
    } cases[] = {
        // Opening stops at the first request without a reply: one time-out, not three.
        {"opening", [&](TZMeterPage&) { Act("actZMeter")->trigger(); }, 1, 0, {true, true},
         "Result not read: not sent after", "Channel #1 reference (0x3F): no reply"},
        {"Get Reference #2", [](TZMeterPage& p) { QTest::mouseClick(p.GetRefButton(1), Qt::LeftButton); }, 1, 0,
         {false, true}, "Ch 0; R 1.95", "Channel #2 reference (0x3F): no reply"},
        {"Get Result", [](TZMeterPage& p) { QTest::mouseClick(p.GetResultButton(), Qt::LeftButton); }, 0, 1,
         {false, false}, "Result not read: no reply.", "Z-meter result (0x3E): no reply"},
    };
    // Each case opens a fresh page with faults cleared, so both references and a result are read
    // while the line still answers. Only the pressed action meets the silent line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        TZMeterPage& page = Open();
        ASSERT_EQ(page.Reference(1)->text(), QStringLiteral("R 2.00; Z 2.50E-03; tau 12.00"));
        ASSERT_TRUE(page.StorageButton()->isEnabled());
        // Silence starts only after the opening, so the old values are there to be marked as old.
        sim.setFaults(SimFaults{.silent = true});
        sim.clearLog();
        // In the "opening" case the menu action is triggered again on the page that is already
        // open.
        c.press(page);
        EXPECT_EQ(Sent(0x3F).size(), c.references);
        // Each result read (0x3E) goes out twice, so the expected count is twice the number of
        // reads.
        EXPECT_EQ(Sent(0x3E).size(), c.results * 2) << "0x3E goes with two tries";
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(IsStale(page.Reference(channel)), c.oldReference[channel]) << channel;
            EXPECT_FALSE(page.Reference(channel)->text().isEmpty()) << "an old value stays readable";
        }
        EXPECT_TRUE(page.ResultLabel()->text().startsWith(QLatin1String(c.result))) << page.ResultLabel()->text();
        // Silence must not look like a verdict on the module, so the label never becomes the
        // no-result text here.
        EXPECT_NE(page.ResultLabel()->text(), TZMeter::kNoResultText) << "silence is no verdict on the module";
        EXPECT_TRUE(page.NoteLabel()->text().contains(QLatin1String(c.note))) << page.NoteLabel()->text();
        if (c.results)
            EXPECT_FALSE(page.StorageButton()->isEnabled());
        EXPECT_EQ(prompts.Count(), 0);
        // The window is closed and dropped before the next case opens its own.
        window->close();
        window.reset();
    }
}

TEST_F(ZMeterWindow, LeavingThePidPageOnASilentLineCostsOneRequestAndTheZMeterAsksNothingMore)
{
    TZMeterPage& page = Open();
    ASSERT_EQ(page.Reference(1)->text(), QStringLiteral("R 2.00; Z 2.50E-03; tau 12.00"));
    // The PID page is shown while the line still answers. Only the return to the Z-meter page
    // meets the silence.
    Act("actPID")->trigger();
    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    Act("actZMeter")->trigger();
    // The PID page's telemetry off went out once, without a second try; nothing after it.
    std::vector<uint8_t> sent;
    // Collects every command the simulator saw. The exact match means nothing went out after the
    // 0x40 with no reply.
    for (const auto& f : sim.frames())
        sent.push_back(f.command);
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x40}));
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_TRUE(IsStale(page.Reference(channel))) << channel;
        const QString tip = page.Reference(channel)->toolTip();
        EXPECT_TRUE(tip.contains(QLatin1String("not sent"))) << tip;
    }
    EXPECT_TRUE(page.NoteLabel()->text().contains(
        QLatin1String("Channel #1 reference (0x3F): not sent: the request before it (0x40) got no reply")))
        << page.NoteLabel()->text();
    EXPECT_TRUE(page.ResultLabel()->text().startsWith(QLatin1String("Result not read: not sent after")))
        << page.ResultLabel()->text();
    EXPECT_EQ(prompts.Count(), 0);
}

TEST_F(ZMeterWindow, AHangUpEndsTheWaitAtOnce)
{
    // Time moves only by the wait's own pauses: a wait that ran to its limit would show 300 s.
    ManualClock still(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    // This clock does not advance by itself. An elapsed time under 10 s therefore shows that the
    // hang-up, not the limit, ended the wait.
    Clock::Install(&still);
    commands->edit([](SimCommandState& s) { s.zDuration = 1h; });
    TZMeterPage& page = Open();
    // Spies on both the probe wait's Finished and the page's WaitEnded, so the outcome and the
    // page's end are checked separately.
    QSignalSpy finished(&page.Waiter(), &TProbeWait::Finished);
    QSignalSpy ended(&page, &TZMeterPage::WaitEnded);
    QTest::mouseClick(page.StartZButton(0), Qt::LeftButton);
    ASSERT_TRUE(page.Waiting());
    // Waiting for a first probe makes the hang-up land during probing, not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Waiter().Probes() >= 1; }, 5000));
    sim.vanish();
    ASSERT_TRUE(ended.wait(20000));
    ASSERT_EQ(finished.size(), 1);
    // Finished carries its outcome as its first argument, stored as a QVariant.
    EXPECT_EQ(finished.at(0).at(0).value<TProbeWait::Outcome>(), TProbeWait::Outcome::PortGone);
    EXPECT_LT(page.Waiter().Elapsed(), 10s);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(page.Marquee()->isVisible());
    // A lost port gets its own text, separate from the no-result text, and it also marks both
    // references as old.
    EXPECT_EQ(page.ResultLabel()->text(), QStringLiteral("No result: the port is gone."));
    EXPECT_TRUE(page.NoteLabel()->text().contains(QLatin1String("the port is gone"))) << page.NoteLabel()->text();
    EXPECT_TRUE(IsStale(page.Reference(0)));
    EXPECT_TRUE(IsStale(page.Reference(1)));
    EXPECT_FALSE(page.StorageButton()->isEnabled());
}

TEST_F(ZMeterWindow, TheBannerStaysConnectedWhileTheMeasurementKeepsTheControllerSilent)
{
    // Matches a whole banner text: "no reply to 0x", two hex digits, a time of day, and the
    // escaped command name in brackets.
    const QRegularExpression noReply(QStringLiteral("^no reply to 0x([0-9A-F]{2}) at \\d\\d:\\d\\d:\\d\\d \\(%1\\)$")
                                         .arg(QRegularExpression::escape(cmdName)));
    const struct {
        const char* name;
        int timeScale;                      // 0: real time
        std::chrono::milliseconds measures; // how long the controller stays silent
        TProbeWait::Outcome outcome;
    } cases[] = {
        // At least one probe goes unanswered, as the controller is meant to leave it.
        {"a measurement that ends", 0, 3s, TProbeWait::Outcome::Answered},
        // 300 s pass in 0.3 s of probing; the controller never comes back.
        {"a wait that runs out", 1000, 1h, TProbeWait::Outcome::DeadlinePassed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scaled clock is always built but installed only for a nonzero scale. Scale 0 passes
        // nullptr, which the case table calls real time.
        ScaledClock fast(c.timeScale ? c.timeScale : 1);
        Clock::Install(c.timeScale ? &fast : nullptr);
        commands->edit([&](SimCommandState& s) { s.zDuration = c.measures; });
        TZMeterPage& page = Open();
        // The watch starts after opening, so it records only banner texts from the start onward.
        BannerWatch banner(window.get());
        ASSERT_TRUE(banner.Watching());
        const QString connected = banner.Now();
        ASSERT_TRUE(connected.startsWith(QLatin1String("command interface "))) << connected.toStdString();
        sim.clearLog();
        QSignalSpy finished(&page.Waiter(), &TProbeWait::Finished);
        // A fresh spy per case, made before the start, so exactly one Finished is expected.
        StartAndWait(page, page.StartZButton(0));
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).value<TProbeWait::Outcome>(), c.outcome);

        if (c.outcome == TProbeWait::Outcome::Answered) {
            // The simulator logged the answered probe: everything before it is in its log too.
            EXPECT_GE(Sent(0x03).size(), 2u) << "a probe went unanswered";
            EXPECT_TRUE(banner.Warnings().isEmpty()) << banner.Warnings().join(QLatin1String(" | ")).toStdString();
            EXPECT_EQ(banner.Now(), connected);
            EXPECT_TRUE(page.ResultLabel()->text().startsWith(QLatin1String("Ch 0;"))) << page.ResultLabel()->text();
        } else {
            // Silence while the wait ran was expected; its end without the controller's return
            // is not: the banner names the probe, and then the result read that got no reply
            // either.
            const QStringList warnings = banner.Warnings();
            ASSERT_FALSE(warnings.isEmpty());
            const QRegularExpressionMatch first = noReply.match(warnings.first());
            ASSERT_TRUE(first.hasMatch()) << warnings.first().toStdString();
            EXPECT_EQ(first.captured(1), QStringLiteral("03"));
            // Every banner text before the first warning must equal the connected text. The silent
            // probes themselves never changed the banner.
            for (const QString& t : banner.Texts().mid(0, banner.Texts().indexOf(warnings.first())))
                EXPECT_EQ(t, connected);
            // The last banner text is also a no-reply warning: the result read after the wait got
            // no reply either.
            EXPECT_TRUE(noReply.match(banner.Now()).hasMatch()) << banner.Now().toStdString();
            EXPECT_EQ(page.ResultLabel()->text(), TZMeter::kNoResultText);
        }
        window->close();
        window.reset();
        // Removing the clock before the iteration ends matters: fast is destroyed at the closing
        // brace and must not stay installed.
        Clock::Install(nullptr);
    }
}
