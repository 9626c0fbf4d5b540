// The thermistor page's talks with the controller, against the simulated controller: the
// calibration's wire sequences and failures, the measurement and the settings readout.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/thermistor/ThermistorTableRead.h"
#include "app/pages/thermistor/ThermistorCalibration.h"
#include "app/pages/thermistor/ThermistorModel.h"
#include "device/sensor/SensorMath.h"
#include "device/transfer/ThermistorTable.h"
#include "tests/sim/SimLink.h"
#include "tests/common/LockHeldElsewhere.h"
#include "tests/common/PeerLimits.h"

namespace {
using TOutcome = TThermistorCalibration::TOutcome;
using Button = QMessageBox::StandardButton;

class ThermistorDevice : public SimLinkOf<TKR7700Adv> {
protected:
    // Each test drives a real TKR7700Adv object over the simulated link and the scripted prompter.
    // SetUp gives every test the same start: sensor tables reset, no temperature offset, C-locale
    // number formatting, the fixture's clock installed and fixed table-read wait limits.
    void SetUp() override
    {
        // The base SetUp runs first because the device and simulator used by the lines below come
        // from it.
        SimLinkOf::SetUp();
        // Tests write to the shared tables, such as slot 10 of SensorCoefficients and the computed
        // preset rows, so every test starts again from the defaults.
        ResetSensorTables();
        TemperatureOffset = 0;
        StartupFormatSettings = QLocale::c();
        Clock::Install(&clock);
        // A table that comes gets seconds for each character; one that stops is waited out once.
        dev.ThermistorTableLimits.FirstChar = peer::kAnswers;
        dev.ThermistorTableLimits.Gap = peer::kStops;
        // Clearing the log here means Commands() and Payloads() only see requests that the test
        // itself causes.
        sim.clearLog();
    }
    // Nothing reached the simulator: checked once it has read all that was written.
    void ExpectNothingSent()
    {
        // `marked` shows that the simulator has caught up with the written data. Without that
        // check, an empty frame list could just mean the data had not been read yet.
        const SimLineSoFar line = SoFar();
        ASSERT_TRUE(line.marked);
        EXPECT_TRUE(line.frames.empty());
    }
    void TearDown() override
    {
        // The installed clock is a fixture member, so it is removed before the fixture goes away.
        Clock::Install(nullptr);
        SimLinkOf::TearDown();
    }

    // Each call builds a new calibration on the fixture's device, model and prompter, and runs it.
    // The help callback records each help context it gets in `helps`. The default user function 1
    // matters only for the user-defined position.
    TOutcome Calibrate(int position, int function = 1)
    {
        model.Controls.Position = position;
        model.Controls.UserFunction = function;
        TThermistorCalibration calibration(dev, model, prompts, nullptr, [this](int context) { helps.push_back(context); });
        return calibration.Run();
    }
    // Command bytes of every request seen so far, in the order sent.
    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> out;
        for (const auto& [command, payload] : RequestsSoFar())
            out.push_back(command);
        return out;
    }
    // Payloads of only the requests with the given command byte, in order. An empty result means
    // that command was never sent.
    std::vector<std::vector<uint8_t>> Payloads(uint8_t command)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& [c, payload] : RequestsSoFar())
            if (c == command)
                out.push_back(payload);
        return out;
    }
    // Captions of all questions asked since the prompter was last reset, in order.
    QStringList Captions() const
    {
        QStringList out;
        for (const auto& q : prompts.Questions())
            out << q.caption;
        return out;
    }
    // The store sequence: seven 1Ah writes (the conversion type, then six coefficients) followed
    // by six 1Bh reads that check what was stored.
    static std::vector<uint8_t> Stored()
    {
        std::vector<uint8_t> out(7, 0x1A);
        out.insert(out.end(), 6, 0x1B);
        return out;
    }
    // `a` is taken by value so the result can be built in place without changing the caller's
    // vector.
    static std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    ManualClock clock{QDateTime::currentDateTimeUtc()};
    // The 203..403 K range gives the model its measurement range. With Pt 1000 (position 0) it
    // selects range row 10, which the manual test relies on.
    float low = 203.0f, high = 403.0f;
    TThermistorModel model{low, high};
    ScriptedPrompter prompts;
    std::vector<int> helps;
};

TEST_F(ThermistorDevice, CalibrationSendsNothingWithoutTypeOrConsent)
{
    // Position -1 means no sensor type: only the warning is shown and nothing is sent.
    EXPECT_EQ(Calibrate(-1), TOutcome::NoType);
    EXPECT_EQ(Captions(), QStringList{QStringLiteral("Warning!")});

    prompts.Forget();
    // Yes opens help with context 1018 and shows the dialog again; Cancel then stops the run. The
    // prompter counts both dialogs.
    prompts.AnswerButton(QMessageBox::Yes);      // Help, then the dialog again
    prompts.AnswerButton(QMessageBox::Cancel);
    EXPECT_EQ(Calibrate(0), TOutcome::Stopped);
    EXPECT_EQ(helps, std::vector<int>{1018});
    EXPECT_EQ(prompts.Count(), 2);
    ExpectNothingSent();

    // No measurement range for the curve: a message, nothing sent.
    prompts.Forget();
    // All polynomial coefficients at -1 with user function 0 give the user-defined curve no
    // measurement range, so the run ends as NotReady.
    for (float& c : model.Controls.Poly)
        c = -1;
    EXPECT_EQ(Calibrate(kUserDefinedPosition, 0), TOutcome::NotReady);
    EXPECT_EQ(Captions(), QStringList{QStringLiteral("Calibration")});
    ExpectNothingSent();
}

TEST_F(ThermistorDevice, AutomaticCalibrationStoresReadsBackAndSetsTheTableLine)
{
    struct Case {
        int position;
        int channel;
        uint8_t degree;
        uint8_t line;
    };
    const Case cases[] = {{0, 0, 5, 12}, {4, 1, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        sim.clearLog();
        prompts.Forget();
        model.TableValid.fill(0);
        model.TableValid[size_t(16 * c.channel + c.line)] = 1;
        model.Controls.Channel = c.channel;
        prompts.AnswerButton(QMessageBox::Ok);   // save
        prompts.AnswerButton(QMessageBox::Ok);   // "Automatic"
        EXPECT_EQ(Calibrate(c.position), TOutcome::Automatic);
        // After the store sequence, automatic mode sends a single 1Dh. Its payload is the channel
        // and the table line, as checked next.
        EXPECT_EQ(Commands(), Cat(Stored(), {0x1D}));
        EXPECT_EQ(Payloads(0x1D), (std::vector<std::vector<uint8_t>>{{uint8_t(c.channel), c.line}}));
        const auto writes = Payloads(0x1A);
        ASSERT_EQ(writes.size(), 7u);
        // The first 1Ah write names the channel as 5 + channel (5 or 6) and sends the degree. Each
        // following write also carries the coefficient index.
        EXPECT_EQ(writes[0], (std::vector<uint8_t>{uint8_t(5 + c.channel), c.degree}));
        const float* k = SensorCoefficients[c.position].k;
        for (uint8_t i = 0; i < 6; ++i) {
            std::vector<uint8_t> expected{uint8_t(5 + c.channel), i};
            // With degree 3 only k[0..2] are sent as they are; indices 3..5 are sent as 0.0f.
            const auto f = FloatBytes(c.degree == 3 && i >= 3 ? 0.0f : k[i]);
            expected.insert(expected.end(), f.begin(), f.end());
            EXPECT_EQ(writes[i + 1u], expected) << int(i);
        }
        // The simulator's own channel state must show both the degree and the line, not just the
        // requests.
        const SimChannelState stored = commands->snapshot().channel[size_t(c.channel)];
        EXPECT_EQ(stored.conversionType, c.degree);
        EXPECT_EQ(stored.rangeLine, c.line);
        ASSERT_FALSE(prompts.Questions().empty());
        EXPECT_EQ(prompts.Questions().back().caption, QStringLiteral("SUCCESS"));
        // The second question is the mode choice: Automatic on the centre button, Manual on the
        // left.
        EXPECT_EQ(prompts.Questions()[1].html.CentreCaption, QStringLiteral("Automatic"));
        EXPECT_EQ(prompts.Questions()[1].html.LeftCaption, QStringLiteral("Manual"));
    }
}

TEST_F(ThermistorDevice, ManualCalibrationWithShortCircuitAndTwoResistors)
{
    // Pt 1000, 203..403 K: range row 10 (Rmax 1859, current 1, gain 4).
    commands->edit([](SimCommandState& s) { s.attachedOhms[0] = {0.0f, 1800.0f, 1000.0f}; });
    prompts.AnswerButton(QMessageBox::Ok);   // save
    prompts.AnswerButton(QMessageBox::Ok);   // short circuit in place
    prompts.AnswerButton(QMessageBox::Ok);   // first resistor in place
    // Rmax of row 10 is 1859, so "abc" and "2000" are both refused before "1800" is taken. Each
    // refusal needs one of the two "Input ERROR!" answers below.
    prompts.AnswerText(QStringLiteral("abc"));   // not a number: asked again
    prompts.AnswerText(QStringLiteral("2000"));  // above Rmax: asked again
    prompts.AnswerText(QStringLiteral("1800"));
    prompts.AnswerButton(QMessageBox::Ok);   // first "Input ERROR!"
    prompts.AnswerButton(QMessageBox::Ok);   // second "Input ERROR!"
    prompts.AnswerButton(QMessageBox::Ok);   // second resistor in place
    prompts.AnswerText(QStringLiteral("1000"));
    EXPECT_EQ(Calibrate(0), TOutcome::Manual);
    // After storing come the short-circuit setup (33h, 19h, three 10h) and its 16h measurement.
    // Next, 11h sends the first resistor's entered value followed by its 16h measurement. The
    // second resistor is measured by 16h only.
    EXPECT_EQ(Commands(), Cat(Stored(), {0x33, 0x19, 0x10, 0x10, 0x10, 0x16, 0x11, 0x16, 0x16}));
    EXPECT_EQ(Payloads(0x33), (std::vector<std::vector<uint8_t>>{{0, 1}}));
    EXPECT_EQ(Payloads(0x19), (std::vector<std::vector<uint8_t>>{{5, 4}}));
    EXPECT_EQ(Payloads(0x10), (std::vector<std::vector<uint8_t>>{{5, 1}, {5, 4}, {5, 3}}));
    std::vector<uint8_t> resistance{5};
    const auto f = FloatBytes(1800.0f);
    resistance.insert(resistance.end(), f.begin(), f.end());
    // Only the first resistor's value is sent: channel 5 followed by the float bytes of 1800.
    EXPECT_EQ(Payloads(0x11), std::vector<std::vector<uint8_t>>{resistance});
    EXPECT_EQ(prompts.Questions().back().caption, QStringLiteral("SUCCESS"));
}

TEST_F(ThermistorDevice, CalibrationEndsAtTheFirstFailureAndSaysWhere)
{
    struct Case {
        const char* name;
        std::function<void(SimCommandState&)> setup;
        SimFaults faults;
        std::vector<Button> buttons;
        std::vector<const char*> texts;
        std::vector<uint8_t> commands;
        const char* caption;    // of the last question
        const char* contains;   // in its text
    };
    // Every reply is lost.
    SimFaults silent;
    silent.silent = true;
    // Answers for the save question and the short-circuit question. toFirst adds the
    // first-resistor question.
    const std::vector<Button> toZero{QMessageBox::Ok, QMessageBox::Ok};
    const std::vector<Button> toFirst{QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    // Store sequence plus short-circuit setup and measurement, followed by whatever the case adds.
    const auto zeroAnd = [](std::vector<uint8_t> tail) {
        return Cat(Cat(Stored(), {0x33, 0x19, 0x10, 0x10, 0x10, 0x16}), tail);
    };
    // The zero cases mark the limit of the raw short-circuit code: 1677 passes and the run goes on
    // to ask for the resistor, while 1678 is refused. In "first resistor 1.9 off", 1801.9 against
    // 1800 misses by more than 1859/1000 = 1.859 ohm, so the reading is refused.
    const Case cases[] = {
        {"stores nothing", [](SimCommandState& s) { s.conversionWritesIgnored = true; }, {}, {QMessageBox::Ok}, {},
         Cat(std::vector<uint8_t>(7, 0x1A), {0x1B}), "Calibration failed", "Checking the stored function"},
        // The type write's reply is lost: it may have landed, so the settings are read back (the
        // read-back stops at its first request without a reply).
        {"silent", {}, silent, {QMessageBox::Ok}, {}, {0x1A, 0x1B}, "Calibration failed", "conversion type"},
        {"zero 1677 passes", [](SimCommandState& s) { s.rawCodeOverride = 1677; }, {}, toZero, {},
         zeroAnd({}), "ADC input calibration", "nominal resistance of the calibration resistor"},
        {"zero 1678 fails", [](SimCommandState& s) { s.rawCodeOverride = 1678; }, {}, toZero, {}, zeroAnd({}),
         "Short circuit", "calibration zero, try again"},
        {"NaN", [](SimCommandState& s) { s.measureNaN = true; }, {}, toZero, {}, zeroAnd({}), "Calibration failed",
         "measured no resistance"},
        {"first resistor 1.9 off", [](SimCommandState& s) { s.attachedOhms[0] = {0.0f, 1801.9f}; }, {}, toFirst,
         {"1800"}, zeroAnd({0x11, 0x16}), "ADC input calibration", "Measurement value: <b>1801.9"},
        {"manual refused", {}, {}, {QMessageBox::Ok, QMessageBox::Cancel}, {}, Stored(), "Calibration mode", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables, simulator state, faults, log and prompter are all reset for each case, so no
        // case depends on the one before it.
        ResetSensorTables();
        commands->edit([](SimCommandState& s) {
            s = SimCommandState{};
        });
        if (c.setup)
            commands->edit([&](SimCommandState& s) { c.setup(s); });
        sim.setFaults(c.faults);
        sim.clearLog();
        prompts = ScriptedPrompter();
        for (Button b : c.buttons)
            prompts.AnswerButton(b);
        for (const char* t : c.texts)
            prompts.AnswerText(QString::fromLatin1(t));
        model.TableValid.fill(0);
        if (std::string(c.name) == "manual refused")
            model.TableValid[12] = 1;
        const TOutcome outcome = Calibrate(0);
        // Whichever way a case ends, it must not report a finished calibration.
        EXPECT_NE(outcome, TOutcome::Manual);
        EXPECT_NE(outcome, TOutcome::Automatic);
        EXPECT_EQ(Commands(), c.commands);
        ASSERT_FALSE(prompts.Questions().empty());
        EXPECT_EQ(prompts.Questions().back().caption, QString::fromLatin1(c.caption));
        EXPECT_TRUE(prompts.Questions().back().text.contains(QString::fromLatin1(c.contains)))
            << prompts.Questions().back().text.toStdString();
        sim.clearFaults();
    }
}

// A write whose reply is lost may have landed: the message says the controller's function is
// unknown and what reading it back found; a refused write left the old function in place.
TEST_F(ThermistorDevice, CalibrationWriteWithALostReplyReadsTheSettingsBack)
{
    struct Case {
        const char* name;
        // These faults apply only to command 1Ah. allSilent instead silences every reply.
        SimFaults writeFaults;   // of command 1Ah only
        bool allSilent;
        std::vector<uint8_t> commands;
        std::vector<const char*> told;
        const char* notTold;
        bool readBack;
    };
    // A single 1Ah: once the type write fails, the coefficient writes are not sent.
    std::vector<uint8_t> typeThenReadBack{0x1A};
    typeThenReadBack.insert(typeThenReadBack.end(), 6, 0x1B);
    // A garbled reply to a write that landed leads to a complete read-back that finds the type.
    // Silence stops the read-back at coefficient 0. A refused status tells the user the old
    // function is still there and skips the read-back.
    const Case cases[] = {
        {"reply garbled, write landed", {.rawReply = std::vector<uint8_t>{0xC0, 0x01, 0x1A}}, false, typeThenReadBack,
         {"Writing the conversion type (command 1Ah) failed: ", "conversion function is unknown",
          "Read back now: conversion type 5, coefficients "},
         "still holds its previous", true},
        {"silent", {}, true, {0x1A, 0x1B},
         {"failed: no reply", "conversion function is unknown", "Reading the settings back failed too: Reading coefficient 0"},
         "still holds its previous", false},
        {"refused", {.extraStatusBits = kSimStatusBadParameters}, false, {0x1A},
         {"failed: controller status 0x0010 (Error in parameters or command format)",
          "The controller still holds its previous conversion function."},
         "unknown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSensorTables();
        commands->edit([](SimCommandState& s) { s = SimCommandState{}; });
        // Faults are cleared before the case's own faults are set, so the previous case's faults
        // do not stay on.
        sim.clearFaults();
        if (c.allSilent)
            sim.setFaults({.silent = true});
        else
            sim.setCommandFaults(0x1A, c.writeFaults);
        sim.clearLog();
        prompts = ScriptedPrompter();
        // Only the save question is answered, since every case fails while storing.
        prompts.AnswerButton(QMessageBox::Ok);   // save
        model.Controls.Position = 0;
        model.Controls.Channel = 0;
        TThermistorCalibration calibration(dev, model, prompts, nullptr, {});
        EXPECT_EQ(calibration.Run(), TOutcome::Failed);
        EXPECT_EQ(Commands(), c.commands);
        // ReadBack reports whether the read-back completed. Its type must match what the simulator
        // really holds.
        EXPECT_EQ(calibration.ReadBack().Ok, c.readBack);
        if (c.readBack)
            EXPECT_EQ(calibration.ReadBack().Type, commands->snapshot().channel[0].conversionType);
        ASSERT_FALSE(prompts.Questions().empty());
        const QString text = prompts.Questions().back().text;
        for (const char* told : c.told)
            EXPECT_TRUE(text.contains(QString::fromLatin1(told))) << told << "\n" << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromLatin1(c.notTold))) << text.toStdString();
    }
    sim.clearFaults();
}

TEST_F(ThermistorDevice, ResistorToleranceIsAThousandthOfRmax)
{
    // NTC 10 kOhm preset: range row 0, Rmax 996000, so readings within 996 ohm pass.
    struct Case {
        float error;
        TOutcome outcome;
    };
    // Rmax 996000 gives a tolerance of 996 ohm. An error of 995 passes and exactly 996 fails, so
    // the limit is strict.
    for (const Case c : {Case{995.0f, TOutcome::Manual}, Case{996.0f, TOutcome::Failed}}) {
        commands->edit([&](SimCommandState& s) {
            s.attachedOhms[0] = {0.0f, 900000.0f, 500000.0f};
            s.measureErrorOhms = c.error;
        });
        prompts = ScriptedPrompter();
        // Three Ok answers, for save, short circuit and first resistor, then the value 900000.
        // Another Ok answers the second resistor's question, then 500000.
        for (int i = 0; i < 3; ++i)
            prompts.AnswerButton(QMessageBox::Ok);
        prompts.AnswerText(QStringLiteral("900000"));
        prompts.AnswerButton(QMessageBox::Ok);
        prompts.AnswerText(QStringLiteral("500000"));
        EXPECT_EQ(Calibrate(4), c.outcome) << c.error;
    }
}

TEST_F(ThermistorDevice, MeasurementShowsTheReadingOrEmptyFields)
{
    // On channel 1 the measure request carries 6, the same 5 + channel numbering the writes use.
    commands->edit([](SimCommandState& s) { s.attachedOhms[1] = {1000.0f}; });
    model.Controls.Channel = 1;
    TThermistorCalibration calibration(dev, model, prompts, nullptr, {});
    TThermistorCalibration::TMeasurement m = calibration.Measure();
    EXPECT_TRUE(m.Ok);
    // The resistance is shown with six decimal places.
    EXPECT_EQ(m.Resistance, QStringLiteral("1000.000000"));
    EXPECT_EQ(m.Hex, QStringLiteral("0x003E80"));
    EXPECT_EQ(Payloads(0x16), (std::vector<std::vector<uint8_t>>{{6}}));

    commands->edit([](SimCommandState& s) { s.measureNaN = true; });
    m = calibration.Measure();
    EXPECT_FALSE(m.Ok);
    // When a reading is not a number, all three fields stay empty and a single "Measurement"
    // message is shown.
    EXPECT_TRUE(m.Resistance.isEmpty() && m.Hex.isEmpty() && m.Temperature.isEmpty());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Measurement"));
}

TEST_F(ThermistorDevice, ReadoutRecognisesPresetsAndUserSensorsAndRefusesHalfReads)
{
    // Pt 1000 (3.75E-03) stored on channel 1.
    commands->edit([](SimCommandState& s) {
        // Coefficients of slot 0 with type 5 on channel index 0 should be recognised as position
        // 0.
        s.channel[0].conversionType = 5;
        for (int i = 0; i < 6; ++i)
            s.channel[0].coefficients[size_t(i)] = SensorCoefficients[0].k[i];
    });
    model.ApplyReadout(ReadConversionSettings(dev, 0), QStringLiteral("[K]"));
    EXPECT_EQ(model.Controls.Position, 0);
    // A nonzero range current shows that choosing the type also chose a range.
    EXPECT_NE(model.ChosenRange.I, 0);   // the type change ran
    EXPECT_EQ(Payloads(0x1B).size(), 6u);

    // A polynomial of no slot: user-defined, resistance at 273.15 K in the title.
    commands->edit([](SimCommandState& s) { s.channel[0].coefficients[0] += 2.0f; });
    model.ApplyReadout(ReadConversionSettings(dev, 0), QStringLiteral("[K]"));
    EXPECT_EQ(model.Controls.Position, kUserDefinedPosition);
    EXPECT_EQ(model.Controls.UserFunction, 0);
    const QString title = model.View.ChartTitle;
    ASSERT_TRUE(title.endsWith(QStringLiteral(" [Ohm] at T = 273.15 [K]"))) << title.toStdString();
    // The number starts at character 4 of the title and ends at the next space.
    const int r0 = title.mid(4, title.indexOf(QLatin1Char(' '), 4) - 4).toInt();
    EXPECT_GT(r0, 980);   // 2 K more at every resistance: 273.15 K a few ohms below 1000
    EXPECT_LT(r0, 999);
    EXPECT_LE(model.View.CurveR.size(), 10000);
    // The read polynomial goes into slot 10, the user-defined slot.
    EXPECT_FLOAT_EQ(SensorCoefficients[10].k[0], SensorCoefficients[0].k[0] + 2.0f);

    // Preset row 2 (NTC 10 kOhm, 223-423 K) on channel 2: that preset.
    CalcPresetCoefficients(0, ThermistorPresets);
    const TThermistorPreset row = ThermistorPresets[2];
    commands->edit([&](SimCommandState& s) {
        s.channel[1].conversionType = 3;
        s.channel[1].coefficients = {row.A, row.B, row.C, 0, 0, 0};
    });
    model.Controls.Channel = 1;
    model.ApplyReadout(ReadConversionSettings(dev, 1), QStringLiteral("[K]"));
    // Type 3 with row 2's coefficients maps to position 6.
    EXPECT_EQ(model.Controls.Position, 6);

    // Other Steinhart and Hart values: user-defined, nominal at 20 °C.
    commands->edit([](SimCommandState& s) { s.channel[1].coefficients = {1.129148e-3f, 2.34125e-4f, 8.76741e-8f, 0, 0, 0}; });
    model.ApplyReadout(ReadConversionSettings(dev, 1), QStringLiteral("[K]"));
    EXPECT_EQ(model.Controls.Position, kUserDefinedPosition);
    EXPECT_EQ(model.Controls.UserFunction, 1);
    // With Steinhart and Hart values of no preset, the nominal is derived from the curve. Here it
    // lies within 500 of 12500.
    EXPECT_NEAR(model.Controls.Nominal, 12500, 500);
    EXPECT_EQ(ThermistorPresets[0].nominal, 10000);   // presets keep their own

    // A failed read or a value that is no number: the header says so, slot 10 is untouched.
    const float before = SensorCoefficients[10].k[0];
    SimFaults silent;
    // Only the next three replies are lost. The read stops at its first 1Bh, so it never reaches
    // the later ones.
    silent.silentNext = 3;
    sim.setFaults(silent);
    sim.clearLog();
    TConversionSettings failed = ReadConversionSettings(dev, 1);
    EXPECT_FALSE(failed.Ok);
    EXPECT_EQ(Payloads(0x1B).size(), 1u);   // stops at the first failure
    // The page keeps the type, the view and the range it had; only the note says what failed.
    const QString header = model.View.Header;
    model.ApplyReadout(failed, QStringLiteral("[K]"));
    EXPECT_TRUE(model.View.ReadoutNote.contains(QStringLiteral("could not be read")));
    EXPECT_TRUE(model.View.ReadoutNote.contains(QStringLiteral("failed: no reply"))) << model.View.ReadoutNote.toStdString();
    EXPECT_EQ(model.Controls.Position, kUserDefinedPosition);
    EXPECT_EQ(model.View.Header, header);
    EXPECT_TRUE(model.View.ChartVisible);
    sim.clearFaults();
    // A NaN coefficient also makes the readout fail, and slot 10 keeps the value it had before.
    commands->edit([](SimCommandState& s) { s.channel[1].coefficients[4] = std::nanf(""); });
    EXPECT_FALSE(ReadConversionSettings(dev, 1).Ok);
    EXPECT_EQ(SensorCoefficients[10].k[0], before);
}
TEST_F(ThermistorDevice, TableReadTakesOnlyACompleteTable)
{
    ASSERT_EQ(dev.ReadThermistorTable(), TKR7700Adv::kTableComplete);
    EXPECT_TRUE(dev.ThermistorTableRead);
    EXPECT_EQ(dev.ThermistorTable.size(), 512);
    for (int line : {1, 7, 9, 15, 17, 31})
        EXPECT_TRUE(dev.ThermistorLineValid[size_t(line)]) << line;
    for (int line : {0, 8, 16, 24})
        EXPECT_FALSE(dev.ThermistorLineValid[size_t(line)]) << line;
    ASSERT_EQ(sim.frameCount(), 1u);
    EXPECT_EQ(sim.frames()[0].command, 0x1E);
    const QByteArray good = dev.ThermistorTable;

    struct Case {
        const char* name;
        SimRawSendFaults faults;
        int result;
        size_t received;
    };
    SimRawSendFaults silent, shortText, zeroInside;
    silent.silent = true;
    shortText.onlyChars = 100;
    // The comma operator sets both fields in one statement.
    zeroInside.badAt = 40, zeroInside.badByte = 0x00;
    // A table whose line 17 ends in "54": not valid; the previous table stays until one comes whole.
    for (const Case& c : {Case{"silent", silent, TKR7700Adv::kTableIncomplete, 0},
                          Case{"short", shortText, TKR7700Adv::kTableIncomplete, 100},
                          Case{"0x00 inside", zeroInside, TKR7700Adv::kTableBadByte, 512}}) {
        commands->edit([&](SimCommandState& s) {
            s.thermistorTableFaults = c.faults;
            s.thermistorTable[17 * 16 + 15] = '4';
        });
        // Only the silent case uses the peer's silent limit for the first character.
        dev.ThermistorTableLimits.FirstChar = c.faults.silent ? peer::kSilent : peer::kAnswers;
        // Starting at 99999 shows whether the read really wrote the count.
        size_t received = 99999;
        EXPECT_EQ(dev.ReadThermistorTable({}, nullptr, &received), c.result) << c.name;
        EXPECT_EQ(received, c.received) << c.name;
        EXPECT_TRUE(dev.ThermistorTableRead) << c.name;
        EXPECT_EQ(dev.ThermistorTable, good) << c.name;
        // The raw tap is disarmed after each read so the next exchange starts fresh.
        sim.rawTap().disarm();
    }
    commands->edit([](SimCommandState& s) { s.thermistorTableFaults = {}; });
    dev.ThermistorTableLimits.FirstChar = peer::kAnswers;
    ASSERT_EQ(dev.ReadThermistorTable(), TKR7700Adv::kTableComplete);
    EXPECT_FALSE(dev.ThermistorLineValid[17]);

    // Busy: another thread holds the object; nothing is sent.
    sim.clearLog();
    // While another thread holds the lock, the read returns kTableBusy at once without sending
    // anything.
    LockHeldElsewhere busy(dev.Lock);
    EXPECT_EQ(dev.ReadThermistorTable(), TKR7700Adv::kTableBusy);
    busy.Release();
    ExpectNothingSent();

    // Cancelled, and no port at all.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(dev.ReadThermistorTable({}, &cancel), TKR7700Adv::kTableCancelled);
    sim.rawTap().disarm();
    // After the table is cleared and the ports are closed, the read finds no port and leaves the
    // table marked as not read.
    dev.ClearThermistorTable();
    dev.CloseAllPorts();
    EXPECT_EQ(dev.ReadThermistorTable(), TKR7700Adv::kTableNoPort);
    EXPECT_FALSE(dev.ThermistorTableRead);
}
} // namespace

namespace {
// What a disturbed line does to the table: a pause longer than the gap ends the read, a stray
// byte arrives as a character (the table then is not one a file should hold), and characters
// after the table are left behind without spoiling the next exchange.
TEST_F(ThermistorDevice, TableReadOverADisturbedLine)
{
    struct Case {
        const char* name;
        SimRawSendFaults faults;
        int result;
        size_t received;
        bool whole;   // the text passes the table check
    };
    // Pausing at character 200 ends the read after 200 characters. A bad byte still gives all 512,
    // but as a table that fails the check. Extra characters after the table leave it complete.
    std::vector<Case> cases(4);
    cases[0] = {"pause after 200", {}, TKR7700Adv::kTableIncomplete, 200, false};
    // Longer than the gap limit by a second: a reader that wakes late still finds nothing come.
    cases[0].faults.pauseAt = 200, cases[0].faults.pause = peer::kStops + std::chrono::seconds(1);
    cases[1] = {"0x00 at 40", {}, TKR7700Adv::kTableBadByte, 512, false};
    cases[1].faults.badAt = 40, cases[1].faults.badByte = 0x00;
    cases[2] = {"0xFF at 511", {}, TKR7700Adv::kTableBadByte, 512, false};
    cases[2].faults.badAt = 511, cases[2].faults.badByte = 0xFF;
    cases[3] = {"extra characters", {}, TKR7700Adv::kTableComplete, 512, true};
    // 40 characters of '7' follow the full table.
    cases[3].faults.extra = std::string(40, '7');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) { s.thermistorTableFaults = c.faults; });
        sim.clearLog();
        std::string text;
        EXPECT_EQ(dev.ReadThermistorTableText(text), c.result);
        // The trigger '0' must be the only byte sent outside frames, whatever the fault.
        EXPECT_EQ(sim.rawOutsideFrames(), std::vector<uint8_t>{'0'}) << "the trigger is the one byte outside frames";
        EXPECT_EQ(text.size(), c.received);
        EXPECT_EQ(ThermistorTableFault(text).empty(), c.whole) << ThermistorTableFault(text);
        // The user is told which character of which line spoiled the read.
        if (c.result == TKR7700Adv::kTableBadByte) {
            const size_t at = *c.faults.badAt;
            const QString told = QString::asprintf("The thermistor table could not be read: it has a byte 0x%02X at character %zu (line %zu)",
                                                   unsigned(c.faults.badByte), at + 1, at / 16 + 1);
            EXPECT_TRUE(ThermistorTableProblem(c.result, text).startsWith(told)) << ThermistorTableProblem(c.result, text).toStdString();
        }
        // The test waits until everything the simulator sends has gone out, so any extra
        // characters are already on the line before the firmware read.
        sim.rawTap().waitSent(peer::kAnswers);
        sim.rawTap().disarm();
        uint8_t firmware[65] = {};
        // The firmware read must still work with leftover characters on the line.
        EXPECT_TRUE(dev.ReadFirmware(firmware)) << "the next exchange after the table";
    }
}

TEST(ThermistorTableText, FaultNamesWhatIsWrong)
{
    // Each case changes one character of the default table.
    std::string table = SimDefaultThermistorTable();
    // Any printable character may stand in a line; a byte no text holds is a disturbed line's.
    const struct {
        size_t at;
        char c;
        const char* told;   // "" whole
    } cases[] = {
        {0, 'a', ""},
        {300, ' ', ""},
        {1, '-', ""},
        {40, 'z', ""},
        {200, '~', ""},
        {17, '#', ""},
        {16, '\0', "byte 0x00 at character 17 (line 2), not a printable character"},
        {511, char(0xFF), "byte 0xFF at character 512 (line 32)"},
        {33, '\x1F', "byte 0x1F at character 34 (line 3)"},
        {64, '\t', "byte 0x09 at character 65 (line 5)"},
        {95, '\x7F', "byte 0x7F at character 96 (line 6)"},
        {128, char(0x80), "byte 0x80 at character 129 (line 9)"},
        {500, char(0xE9), "byte 0xE9 at character 501 (line 32)"},
    };
    for (const auto& c : cases) {
        std::string t = table;
        t[c.at] = c.c;
        EXPECT_NE(ThermistorTableFault(t).find(c.told), std::string::npos) << ThermistorTableFault(t);
        EXPECT_EQ(ThermistorTableFault(t).empty(), *c.told == '\0');
    }
    // A table one character short is reported by count, not by byte.
    EXPECT_EQ(ThermistorTableFault(table.substr(0, 511)), "has 511 of 512 characters");
    EXPECT_TRUE(ThermistorLineValid(table, 31));
    EXPECT_FALSE(ThermistorLineValid(table.substr(0, 500), 31)) << "a line cut short holds nothing";
}
} // namespace
