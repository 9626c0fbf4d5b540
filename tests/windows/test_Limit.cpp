// The Voltage Limit window against the simulated controller: the limits it shows, Apply with
// its read-back, refusals and bad input, the tuning buttons, and the hint line.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "WindowsFixture.h"
#include "app/AuxiliaryWindows.h"
#include "tests/sim/SimLineMarker.h"
#include "windows/limit/uLimit.h"

namespace {
class Limit : public WindowsFixture {
protected:
    TfrmLimit& Window()
    {
        Connect(false);
        auto* limit = new TfrmLimit(*window, window.get());
        // Tuning waits pass at once: the clock moves by every pause.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        window->Device()->WaitClock = TWaitClock{[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }};
        return *limit;
    }
    std::vector<float> LimitsWritten()
    {
        std::vector<float> out;
        for (const auto& p : Sent(0x25))
            out.push_back(FloatAt(p, 1));
        return out;
    }
    std::vector<uint8_t> ChannelsWritten()
    {
        std::vector<uint8_t> out;
        for (const auto& p : Sent(0x25))
            out.push_back(p.at(0));
        return out;
    }
};
} // namespace

TEST_F(Limit, ShowsBothLimitsAndApplyWritesThemAfterAnEdit)
{
    commands->edit([](SimCommandState& s) { s.channel[1].voltageLimit = 4.5f; });
    TfrmLimit& w = Window();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Voltage Limit"));
    ASSERT_TRUE(w.ReadLimits());
    w.show();
    EXPECT_EQ(w.VoltageEdit(0)->text(), QStringLiteral("6.00"));
    EXPECT_EQ(w.VoltageEdit(1)->text(), QStringLiteral("4.50"));
    EXPECT_FALSE(w.ApplyButton()->isEnabled());
    QTest::keyClicks(w.VoltageEdit(1), QStringLiteral("0"));
    EXPECT_TRUE(w.ApplyButton()->isEnabled());
    w.VoltageEdit(0)->setText(QStringLiteral("7,25"));
    w.VoltageEdit(1)->setText(QStringLiteral("3.5"));
    sim.clearLog();
    QTest::mouseClick(w.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(ChannelsWritten(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(LimitsWritten(), (std::vector<float>{7.25f, 3.5f}));
    EXPECT_EQ(Sent(0x24).size(), 2u) << "each write is read back";
    EXPECT_FALSE(w.isVisible()) << "closed after both writes";
    EXPECT_FALSE(w.ApplyButton()->isEnabled());
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_FLOAT_EQ(commands->snapshot().channel[0].voltageLimit, 7.25f);
}

TEST_F(Limit, AChannelThatWasNotReadIsNeverWrittenAndARefusalKeepsTheWindowOpen)
{
    TfrmLimit& w = Window();
    struct Row {
        const char* name;
        bool ok1;
        const char* edit1;
        const char* edit2;
        std::vector<uint8_t> channels;   // 0x25 frames, in order
        const char* message;             // start of the box, "" none
        bool staysOpen;
    };
    const Row rows[] = {
        {"channel 1 not read", false, "", "5", {1}, "", false},
        {"refused by the controller", true, "35", "5", {0}, "Channel #1: the TEC maximal voltage was not written: the controller refused", true},
        {"refused second", true, "5", "0", {0, 1}, "Channel #2: the TEC maximal voltage was not written", true},
        {"above 99.99", true, "100", "5", {}, "Channel #1: enter a TEC maximal voltage between 0.00 and 99.99 V.", true},
        {"no number", true, "5", "five", {}, "Channel #2: enter a TEC maximal voltage", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        w.SetVoltageLimits(row.ok1, 6.0, true, 6.0);
        w.show();
        EXPECT_EQ(w.VoltageEdit(0)->isEnabled(), row.ok1);
        if (row.ok1)
            w.VoltageEdit(0)->setText(QString::fromLatin1(row.edit1));
        else
            EXPECT_TRUE(w.VoltageEdit(0)->text().isEmpty()) << "no value shown for a failed read";
        w.VoltageEdit(1)->setText(QString::fromLatin1(row.edit2));
        w.numEditVoltage0Change();
        sim.clearLog();
        prompts.Forget();
        w.btApplyClick();
        EXPECT_EQ(ChannelsWritten(), row.channels);
        if (*row.message) {
            ASSERT_EQ(prompts.Count(), 1);
            EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QString::fromUtf8(row.message))) << prompts.Questions()[0].text;
        } else {
            EXPECT_EQ(prompts.Count(), 0);
        }
        EXPECT_EQ(w.isVisible(), row.staysOpen);
        EXPECT_EQ(w.ApplyButton()->isEnabled(), row.staysOpen);
        w.hide();
    }
}

TEST_F(Limit, ATuningRewritesBothLimitsOrShowsWhyItFailed)
{
    TfrmLimit& w = Window();
    ASSERT_TRUE(w.ReadLimits());
    w.show();
    // While the tuning waits, nothing else in the window can start.
    std::vector<bool> seenEnabled;
    // The hook writes into this case's locals: it goes with them, also when an assertion ends
    // the case early.
    struct Unhook {
        CKr7700Device::ProcessPendingEvents& hook;
        ~Unhook() { hook = nullptr; }
    } unhook{window->Device()->Application};
    window->Device()->Application = [&] {
        for (QPushButton* b : {w.TuningButton(0), w.TuningButton(1), w.ApplyButton(), w.OkButton()})
            seenEnabled.push_back(b->isEnabled());
        w.close();   // refused while tuning
    };
    sim.clearLog();
    QTest::mouseClick(w.TuningButton(1), Qt::LeftButton);
    ASSERT_FALSE(seenEnabled.empty());
    EXPECT_TRUE(std::none_of(seenEnabled.begin(), seenEnabled.end(), [](bool e) { return e; }));
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("Congratulation!"));
    EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Information);
    EXPECT_EQ(ChannelsWritten(), (std::vector<uint8_t>{0, 1})) << "both limits written again";
    EXPECT_FALSE(w.ApplyButton()->isEnabled());
    EXPECT_TRUE(w.TuningButton(0)->isEnabled());

    window->Device()->Application = nullptr;
    commands->edit([](SimCommandState& s) { s.channel[0].residualVoltage = 0.03f; });
    sim.clearLog();
    prompts.Forget();
    QTest::mouseClick(w.TuningButton(0), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("TEC is not thermally stabilized. cannot continue."));
    EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(Sent(0x25).empty());

    // The coefficients cannot be read: nothing is computed or written from them, and the box
    // names the command and the cause instead of congratulating.
    commands->edit([](SimCommandState& s) { s.channel[0].residualVoltage = 0.0f; });
    sim.setHandler(0x24, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(); });
    sim.clearLog();
    prompts.Forget();
    QTest::mouseClick(w.TuningButton(0), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(
        QStringLiteral("Command 0x24 (read output coefficients) failed: no reply. Tuning stopped. Settings not changed.")))
        << prompts.Questions()[0].text.toStdString();
    EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(Sent(0x23).empty());
    EXPECT_TRUE(Sent(0x25).empty());
    EXPECT_FLOAT_EQ(commands->snapshot().channel[0].dac2, -12000.0f);
}

// A tuning that went well, but whose limits then do not reach the controller: no
// congratulation, one box naming the channel and why.
TEST_F(Limit, ATuningWhoseLimitsAreNotWrittenSaysOnlyThat)
{
    TfrmLimit& w = Window();
    ASSERT_TRUE(w.ReadLimits());
    w.show();
    struct Row {
        const char* name;
        int tuned;                                   // the channel whose button is pressed
        std::optional<std::vector<uint8_t>> reply;   // to 0x25
        const char* message;                         // both limits are written, channel 1 first
    };
    const Row rows[] = {
        {"silent", 0, std::nullopt, "Channel #1: the TEC maximal voltage was not written: no reply"},
        {"refused", 1, SimWithStatus({}, 0x0010), "Channel #1: the TEC maximal voltage was not written: the controller refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim.setHandler(0x25, [reply = row.reply](const SimRequest&) { return reply; });
        sim.clearLog();
        prompts.Forget();
        QTest::mouseClick(w.TuningButton(row.tuned), Qt::LeftButton);
        EXPECT_FALSE(Sent(0x23).empty()) << "the tuning itself ran";
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QString::fromLatin1(row.message)))
            << prompts.Questions()[0].text.toStdString();
        EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(w.ApplyButton()->isEnabled()) << "the limits can be applied again";
    }
}

// The window opened while the controller was silent, which answers again by the tuning: the
// tuning runs, a limit that was never read is not written and is not congratulated on; the box
// says which channel and why. A channel that was read is written as before.
TEST_F(Limit, ATuningCongratulatesOnlyOnTheLimitsItWrote)
{
    TfrmLimit& w = Window();
    const QString notWritten =
        QStringLiteral(": the TEC maximal voltage was not written: it was not read when the window opened (%1). Open "
                       "the window again to read it.");
    struct Row {
        const char* name;
        bool channel2Read;               // else both were read on a silent line
        int tuned;                       // the channel whose button is pressed
        std::vector<uint8_t> written;    // 0x25 frames, by channel
        QString message;
    };
    const Row rows[] = {
        {"neither read", false, 0, {},
         QStringLiteral("The output stage of channel #1 was tuned; no TEC maximal voltage was written.\nChannel #1") +
             notWritten.arg(QStringLiteral("no reply")) + QStringLiteral("\nChannel #2") +
             notWritten.arg(QStringLiteral("not asked after Channel 1: no reply"))},
        {"channel 2 read", true, 1, {1},
         QStringLiteral("Congratulation!\nChannel #1") + notWritten.arg(QStringLiteral("no reply")) +
             QStringLiteral("\nChannel #2: the TEC maximal voltage was written.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.channel2Read) {
            w.SetNotReadCauses(QStringLiteral("no reply"), QString());
            w.SetVoltageLimits(false, 0.0, true, 6.0);
        } else {
            sim.setFaults(SimFaults{.silent = true});
            w.ReadLimits();
            sim.clearFaults();
        }
        ASSERT_FALSE(w.ChannelKnown(0));
        ASSERT_EQ(w.ChannelKnown(1), row.channel2Read);
        w.show();
        sim.clearLog();
        prompts.Forget();
        QTest::mouseClick(w.TuningButton(row.tuned), Qt::LeftButton);
        EXPECT_FALSE(Sent(0x23).empty()) << "the tuning itself ran";
        EXPECT_EQ(ChannelsWritten(), row.written);
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_EQ(prompts.Questions()[0].text, row.message);
        EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Warning);
        w.hide();
    }
}

// A tuning pressed while the controller has fallen silent: its stop (0x35) goes out once, then
// the output is switched off once (0x30) in case it was driven, and the box says which request
// got no reply. Two reply time-outs in all, not one per try.
TEST_F(Limit, ATuningOnASilentControllerAsksOnceAndSwitchesTheOutputOffOnce)
{
    TfrmLimit& w = Window();
    ASSERT_TRUE(w.ReadLimits());
    w.show();
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        sim.setFaults(SimFaults{.silent = true});
        sim.clearLog();
        prompts.Forget();
        QTest::mouseClick(w.TuningButton(channel), Qt::LeftButton);
        const SimLineSoFar line = SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle);
        ASSERT_TRUE(line.marked);
        std::vector<std::pair<uint8_t, uint8_t>> sent;   // command, channel
        for (const SimFrameRecord& f : line.frames)
            sent.emplace_back(f.command, f.data.size() > 2 ? f.data[2] : 0xFF);
        EXPECT_EQ(sent, (std::vector<std::pair<uint8_t, uint8_t>>{{0x35, uint8_t(channel)}, {0x30, uint8_t(channel)}}));
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_EQ(prompts.Questions()[0].text,
                  QStringLiteral("Command 0x35 (stop regulation) failed: no reply. Tuning stopped. Settings not changed."));
        EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(w.Tuning());
        EXPECT_TRUE(w.TuningButton(channel)->isEnabled()) << "the tuning can be pressed again";
        sim.clearFaults();
    }
}

TEST_F(Limit, TheHintLineFollowsTheMouseAndTheMainWindowActionShowsTheWindow)
{
    TfrmLimit& w = Window();
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(w.VoltageEdit(0), &enter);
    EXPECT_EQ(w.HintLine()->text(), QStringLiteral("Maximal allowable voltage"));
    QApplication::sendEvent(w.VoltageEdit(0), &leave);
    EXPECT_TRUE(w.HintLine()->text().isEmpty());
    auto* note = w.findChild<QLabel*>(QStringLiteral("RzLabel5"));
    ASSERT_NE(note, nullptr);
    QApplication::sendEvent(note, &enter);
    EXPECT_TRUE(w.HintLine()->text().isEmpty());

    // "3.1. Voltage TEC Limit" reads both limits and shows the window modally.
    CreateAuxiliaryWindows(*window);
    sim.clearLog();
    TfrmLimit* shown = nullptr;
    // Dropped with this case's locals if no modal loop ran it.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* l = qobject_cast<TfrmLimit*>(top); l && l->isModal() && l->isVisible())
                shown = l;
        if (shown)
            shown->close();
    });
    Act("actReadDACMaxValues")->trigger();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->VoltageEdit(0)->text(), QStringLiteral("6.00"));
    EXPECT_EQ(Sent(0x24).size(), 2u);
    EXPECT_TRUE(Sent(0x25).empty()) << "closed without writing";
}

// "3.1. Voltage TEC Limit" on a controller that does not give a limit: the channel shows no
// value, and beside it why; after a silent channel 1 channel 2 is not asked at all.
TEST_F(Limit, AChannelNotReadShowsTheCauseItWasNotRead)
{
    TfrmLimit& w = Window();
    CreateAuxiliaryWindows(*window);
    struct Row {
        const char* name;
        std::optional<std::vector<uint8_t>> reply;
        size_t asked;
        const char* cause1;
        const char* cause2;
    };
    const Row rows[] = {
        {"silent", std::nullopt, 1, "Not read: no reply", "Not read: not asked after Channel 1: no reply"},
        {"refused", SimWithStatus({}, 0x0010), 2,
         "Not read: controller status 0x0010 (Error in parameters or command format)",
         "Not read: controller status 0x0010 (Error in parameters or command format)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim.setHandler(0x24, [reply = row.reply](const SimRequest&) { return reply; });
        sim.clearLog();
        TfrmLimit* shown = nullptr;
        // Dropped with this row's locals if no modal loop ran it.
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* l = qobject_cast<TfrmLimit*>(top); l && l->isModal() && l->isVisible())
                    shown = l;
            if (shown)
                shown->close();
        });
        Act("actReadDACMaxValues")->trigger();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(Sent(0x24).size(), row.asked);
        const char* causes[2] = {row.cause1, row.cause2};
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            EXPECT_TRUE(shown->VoltageEdit(ch)->text().isEmpty());
            EXPECT_FALSE(shown->CauseLine(ch)->isHidden());
            EXPECT_EQ(shown->CauseLine(ch)->text(), QString::fromUtf8(causes[ch]));
            EXPECT_TRUE(shown->VoltageEdit(ch)->toolTip().endsWith(QString::fromUtf8(causes[ch])));
        }
    }
    // Read again on a healthy line: the values, and no cause left over.
    sim.removeHandler(0x24);
    commands->install();
    w.ReadLimits();
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(w.VoltageEdit(ch)->text(), QStringLiteral("6.00"));
        EXPECT_TRUE(w.CauseLine(ch)->isHidden());
    }
}
