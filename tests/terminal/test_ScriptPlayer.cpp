// The script player: which rows run, the waits on time and on the monitor's condition, Cycle
// and Stop, on the event loop with a clock that moves only when the test moves it.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ScriptTestSupport.h"
#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/terminal/ScriptModel.h"
#include "app/terminal/ScriptPlayer.h"

namespace {
TScriptRow Row(const char* command, int checked, int time, int param = 0, int condition = 0, double value = 0)
{
    TScriptRow r;
    r.Command = QString::fromLatin1(command);
    r.Checked = checked;
    r.Time = time;
    r.Param = param;
    r.Condition = condition;
    r.Value = value;
    return r;
}

class PlayerTest : public ScriptFolder {
protected:
    void SetUp() override
    {
        ScriptFolder::SetUp();
        ResetProgramGlobals();
        Clock::Install(&clock);
        model.OpenNew(Path(QStringLiteral("p.csv")));
        // Every send ends its exchange on the next turn of the event loop, as the terminal's does.
        player = std::make_unique<TScriptPlayer>(model, [this](const QString& line) {
            sent << line;
            conditionAtSend.push_back({MacroConditionChart, MacroCondition, MacroConditionValue, MacroConditionEvent.IsSet()});
            QTimer::singleShot(0, player.get(), &TScriptPlayer::ExchangeFinished);
            return true;
        });
    }
    void TearDown() override
    {
        player.reset();
        Clock::Install(nullptr);
    }
    void Load(const std::vector<TScriptRow>& rows) { model.AppendRows(rows); }
    // Runs the event loop until the player is idle.
    bool RunToEnd()
    {
        return QTest::qWaitFor([this] { return !player->Running(); }, 10000);
    }
    // Runs the event loop until `n` rows were sent.
    bool RunUntilSent(int n)
    {
        return QTest::qWaitFor([&] { return sent.size() >= n; }, 10000);
    }

    struct Condition {
        bool chart, above;
        float value;
        bool eventSet;
    };
    ManualClock clock{QDateTime::fromSecsSinceEpoch(0)};
    TScriptModel model;
    std::unique_ptr<TScriptPlayer> player;
    QStringList sent;
    std::vector<Condition> conditionAtSend;
};

TEST_F(PlayerTest, OnlyCheckedRowsWithACommandRunAndSetTheCondition)
{
    Load({Row("03", -1, 0, 1, 1, 30), Row("46", 0, 0), Row("", 1, 0), Row("4B", 1, 0, 0, 0, -2.5)});
    player->Start();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sent, (QStringList{QStringLiteral("03"), QStringLiteral("4B")}));
    ASSERT_EQ(conditionAtSend.size(), 2u);
    EXPECT_TRUE(conditionAtSend[0].chart && conditionAtSend[0].above);
    EXPECT_EQ(conditionAtSend[0].value, 30.0f);
    EXPECT_FALSE(conditionAtSend[1].chart || conditionAtSend[1].above);
    EXPECT_EQ(conditionAtSend[1].value, -2.5f);
    EXPECT_EQ(MacroConditionValue, 0.0f);   // no condition outlives the run
}

TEST_F(PlayerTest, WaitEndsByTimeOrByTheMonitorsCondition)
{
    Load({Row("03", 1, 5000, 0, 1, 30), Row("46", 1, 5000, 1, 0, 10)});
    player->Start();
    ASSERT_TRUE(RunUntilSent(1));
    ASSERT_TRUE(QTest::qWaitFor([this] { return player->Waiting(); }, 10000));
    player->CheckWait();         // the look its timer takes
    EXPECT_TRUE(player->Waiting());
    EXPECT_EQ(sent.size(), 1);   // the clock stands: the row still waits
    OfferMacroSample(1, 40);     // the other chart
    OfferMacroSample(0, 30);     // not above 30
    player->CheckWait();
    EXPECT_TRUE(player->Waiting());
    EXPECT_EQ(sent.size(), 1);
    OfferMacroSample(0, 30.5);   // above 30 on the first chart: the wait ends
    ASSERT_TRUE(RunUntilSent(2));
    EXPECT_FALSE(conditionAtSend[1].eventSet);
    ASSERT_TRUE(QTest::qWaitFor([this] { return player->Waiting(); }, 10000));
    clock.Advance(std::chrono::milliseconds(4999));
    player->CheckWait();
    EXPECT_TRUE(player->Running());
    clock.Advance(std::chrono::milliseconds(1));
    player->CheckWait();
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(MacroConditionEvent.IsSet());
}

TEST_F(PlayerTest, AStaleEventDoesNotEndTheNextWait)
{
    Load({Row("03", 1, 5000, 0, 0, 10)});
    MacroConditionValue = 10;
    MacroConditionEvent.Set();   // met after the last wait of an earlier run
    player->Start();
    ASSERT_TRUE(RunUntilSent(1));
    EXPECT_FALSE(conditionAtSend[0].eventSet);
    ASSERT_TRUE(QTest::qWaitFor([this] { return player->Waiting(); }, 10000));
    player->CheckWait();   // the look its timer takes
    EXPECT_TRUE(player->Waiting());
    EXPECT_TRUE(player->Running());
    player->Stop();
    ASSERT_TRUE(RunToEnd());
}

TEST_F(PlayerTest, CycleRepeatsUntilStopAndStopEndsAWaitUnderWay)
{
    Load({Row("03", 1, 0), Row("46", 1, 0)});
    player->SetCycle(true);
    QSignalSpy released(player.get(), &TScriptPlayer::CycleReleased);
    player->Start();
    ASSERT_TRUE(RunUntilSent(7));
    player->Stop();
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(player->Cycle());
    EXPECT_EQ(released.count(), 1);
    for (int i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], i % 2 ? QStringLiteral("46") : QStringLiteral("03"));

    // A wait of an hour ends at Stop.
    model.setData(model.index(0, TScriptModel::colTime), 3600000, Qt::EditRole);
    sent.clear();
    player->Start();
    ASSERT_TRUE(RunUntilSent(1));
    ASSERT_TRUE(QTest::qWaitFor([this] { return player->Waiting(); }, 10000));
    player->CheckWait();
    EXPECT_TRUE(player->Running());
    player->Stop();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(PlayerTest, CycleReleasedEndsAfterThePassAndAStopWhileIdleIsForgotten)
{
    Load({Row("03", 1, 0), Row("46", 1, 0)});
    player->Stop();   // nothing runs: nothing to stop
    EXPECT_FALSE(player->StopRequested());
    player->SetCycle(true);
    player->Start();
    ASSERT_TRUE(RunUntilSent(3));
    player->SetCycle(false);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sent.size(), 4);   // the pass under way ends
    player->Start();             // and a second Start is not refused by an old stop
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sent.size(), 6);
}

TEST_F(PlayerTest, ACycleWithNothingToSendEnds)
{
    Load({Row("03", 0, 0), Row("", 1, 0)});
    player->SetCycle(true);
    player->Start();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(sent.isEmpty());
}

// A row whose command cannot go out at all ends the run there, with the reason, whether the
// terminal says so at once or when its exchange finds the controller busy.
TEST_F(ScriptFolder, ARowThatCannotBeSentEndsTheRunWithItsReason)
{
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "refused at once" : "found busy by the exchange");
        TScriptModel model;
        model.OpenNew(Path(QStringLiteral("n.csv")));
        model.AppendRows({Row("03", 1, 0), Row("46", 1, 0), Row("4B", 1, 0)});
        QStringList sent;
        TScriptPlayer* player = nullptr;
        TScriptPlayer p(model, [&](const QString& line) -> TRowSend {
            sent << line;
            if (line == QLatin1String("46")) {
                if (atOnce)
                    return TRowSend::NotSentBecause(QStringLiteral("the terminal still waits"));
                QTimer::singleShot(0, player, [player] {
                    player->ExchangeNotSent(QStringLiteral("the controller is busy"));
                    player->ExchangeFinished();   // as the terminal's Finished follows
                });
                return true;
            }
            QTimer::singleShot(0, player, &TScriptPlayer::ExchangeFinished);
            return true;
        });
        player = &p;
        p.SetCycle(true);
        QSignalSpy notSent(&p, &TScriptPlayer::RowNotSent);
        QSignalSpy released(&p, &TScriptPlayer::CycleReleased);
        p.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !p.Running(); }, 10000));
        EXPECT_EQ(sent, (QStringList{QStringLiteral("03"), QStringLiteral("46")})) << "the rows after it are not sent";
        ASSERT_EQ(notSent.count(), 1);
        EXPECT_EQ(notSent[0][0].toInt(), 1);
        EXPECT_EQ(notSent[0][1].toString(),
                  atOnce ? QStringLiteral("the terminal still waits") : QStringLiteral("the controller is busy"));
        EXPECT_EQ(released.count(), 1);
        EXPECT_FALSE(p.Cycle());
        EXPECT_EQ(MacroConditionValue, 0.0f);
    }
}
} // namespace
