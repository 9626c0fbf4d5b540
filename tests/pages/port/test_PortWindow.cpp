// The real main window, offscreen, against the simulated controller: the port panel's marks,
// Open and Close, the banner and device actions, the communication page, the RS-485 address
// selection, and the settings a second window finds.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTextEdit>
#include <QToolButton>
#include <functional>
#include <memory>

#include "tests/ports/PortsTestSupport.h"
#include "app/ErrorHandler.h"
#include "app/common/BusyNote.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/CommunicationPage.h"
#include "app/pages/shared/ConnectionBanner.h"
#include "app/pages/shared/OneLineLabel.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/port/PortParamsPage.h"
#include "app/ports/InterfaceSwitch.h"
#include "app/uMainYelstro.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/serial/SerialPort.h"
#include "tests/app/ShownText.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

namespace {
// Each test builds the real main window through this fixture and reaches the port panel's rows by
// port name, so the checks read like the list a user sees.
class PortWindow : public ConnectedWindowFixture {
protected:
    // Builds the window, then checks that the shipped command descriptions load into a scratch
    // table. It then clears the prompts recorded while the window was built, so each test's prompt
    // counts start from what the test itself triggers.
    TfrmMainYelstro& Create()
    {
        ConnectedWindowFixture::Create();
        // The probe reads command 0x4B's request format from the command descriptions.
        TCommands table;
        // An EXPECT rather than an ASSERT: a table that does not load marks the test failed, but
        // the window is still returned and used.
        EXPECT_TRUE(LoadShippedCommandFormats(table));
        prompts.Forget();
        return *window;
    }
    // The row index the port list gives for that port name; every row lookup in these tests goes
    // through it.
    int Row(const QString& name) { return Panel().PortList()->FindPort(name); }
    // The whole row for a port name, as the port list holds it; the tests read its open state,
    // connection, address and firmware column from it.
    const TPortRow& R(const QString& name) { return Panel().PortList()->Row(Row(name)); }
    // The tests that call this then find both the command row and the stream row open.
    void OpenBoth() { PressOpen(true); }
    // Looks a widget up by object name anywhere under the window; it gives nullptr when no child
    // of that type has the name, which is why several tests assert on the pointer first.
    template <typename T>
    T* Find(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
};
} // namespace

// The identity and firmware strings come from the controller, so each place that shows them is
// checked to hold the raw markup as literal text.
TEST_F(PortWindow, WhatTheControllerSaysAboutItselfIsShownAsText)
{
    // Markup in the controller's texts must neither style the window nor make a label load a file.
    const QString info = QStringLiteral("<h1 style=\"color:red\">BIG</h1><img src=/x>");
    // Markup first, then a readable version, so a label that rendered the markup would show
    // neither the tags nor the full string.
    const QString firmware = QStringLiteral("<h1>BIG</h1><img src=/x> v2.340");
    // Both strings are put into the simulated command set before the window exists, so the first
    // read after Open returns them.
    commands->edit([&](SimCommandState& s) {
        s.infoText = info.toStdString();
        s.firmwareText = firmware.toStdString();
        return 0;
    });
    TfrmMainYelstro& w = Create();
    OpenBoth();
    ASSERT_TRUE(R(cmdName).IsOpen());
    // Each action prints its reply into the terminal page; the two printouts are looked for below.
    Act("actSendInfo")->trigger();
    Act("actSendFirmware")->trigger();
    // The terminal's text box is the first plain-text edit found on that page.
    auto* memo = w.Page(QStringLiteral("TabTerminal"))->findChild<QPlainTextEdit*>();
    ASSERT_NE(memo, nullptr);

    // Each entry pairs the text a place shows with the string it must contain; the banner labels
    // are read through ShownText, so what counts is what is on screen.
    struct Place {
        const char* name;
        QString shown;
        QString expected;
    } places[] = {
        {"banner, identity", ShownText(*Find<QLabel>("RzLabel39")), info + QStringLiteral(" (") + firmware + ")"},
        {"banner, connection", ShownText(*Find<QLabel>("RzLabel40")),
         QStringLiteral("command interface RS232 WAKE-BIN 19200 baud (") + cmdName + ")"},
        {"terminal, information printout", memo->toPlainText(), QStringLiteral("Device Information: \t") + info},
        {"terminal, firmware printout", memo->toPlainText(), QStringLiteral("Device Firmware Version: \t") + firmware},
    };
    // A containment check, not an equality: the banner and terminal may put more around the
    // controller's text.
    for (const Place& p : places)
        EXPECT_TRUE(p.shown.contains(p.expected)) << p.name << ": " << p.shown.toStdString();
}

// The banner must keep a controller's text on a single row and elide it rather than grow the
// banner or the window.
TEST_F(PortWindow, AControllerTextShowsOnOneLineAndNeverWidensTheWindow)
{
    // 62 characters with and without a line break, and one too long for a reply, which is
    // refused and named in the connection label; a long firmware text beside them.
    const std::string head = "KR7700-2 #S01234-2024 calibrated at the works";   // 45
    // 15 characters, so both joined forms come to 45 + 2 + 15 = 62.
    const std::string tail = "bench 12, lab 3";                                  // 15
    // A long firmware text, shown beside the identity in the same label, so that label has to
    // elide.
    const std::string firmware = "KR7700 two-channel TEC controller, board rev. C, build v2.340";
    const struct {
        const char* name;
        std::string info;
        // The expected start of the identity label; an empty value means the reply is refused and
        // the connection label is checked instead.
        QString line;   // the text on one line
    } cases[] = {
        {"a line break", head + "\r\n" + tail, QString::fromStdString(head + " " + tail)},
        {"one long line", head + "  " + tail, QString::fromStdString(head + "  " + tail)},
        {"refused as too long", std::string(300, 'W'), QString()},
    };
    // Every case builds a new window and destroys it at the end of the loop, so sizes are measured
    // from a fresh window each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) {
            s.infoText = c.info;
            s.firmwareText = firmware;
            return 0;
        });
        // A new window per case, so the sizes measured below are not left over from the previous
        // case's texts.
        TfrmMainYelstro& w = Create();
        // Lets the layout settle before the sizes are taken, so the "before" values are the
        // laid-out ones.
        QCoreApplication::processEvents();
        const QSize before = w.size();
        auto* banner = Find<QFrame>("pnlBanner");
        ASSERT_NE(banner, nullptr);
        // The banner's minimum width before any controller text is shown; after Open it may not
        // ask for more.
        const int bannerBefore = banner->minimumSizeHint().width();
        OpenBoth();
        ASSERT_TRUE(R(cmdName).IsOpen());
        QCoreApplication::processEvents();
        // Less-or-equal rather than equal: the window may not widen, and these checks do not
        // forbid it from being smaller.
        EXPECT_LE(w.width(), before.width()) << "the window keeps its size";
        EXPECT_LE(banner->minimumSizeHint().width(), bannerBefore) << "the banner asks for no more room than before";
        EXPECT_LE(w.minimumSizeHint().width(), before.width()) << "and may still be made as small as before";
        // The same checks on the identity label and the connection label.
        for (const char* name : {"RzLabel39", "RzLabel40"}) {
            SCOPED_TRACE(name);
            auto* label = Find<TOneLineLabel>(name);
            ASSERT_NE(label, nullptr);
            // CR LF in the first case must not reach the label's text, or the label would take two
            // rows.
            EXPECT_FALSE(label->text().contains(QLatin1Char('\n')) || label->text().contains(QLatin1Char('\r')));
            // Less than two line spacings means the label asks for one row only.
            EXPECT_LT(label->sizeHint().height(), 2 * label->fontMetrics().lineSpacing()) << "one row";
            // The label's right edge stays inside its parent's contents, so nothing is cut off
            // past the frame.
            EXPECT_LE(label->geometry().right(), label->parentWidget()->contentsRect().right());
            const QString shown = label->ShownText();
            // Only an elided label is checked further: it must end with the ellipsis character
            // U+2026 and fit its contents width.
            if (shown != label->text()) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
            }
            // The whole text is there for whoever points at it.
            EXPECT_EQ(ShownToolTip(label->toolTip()).simplified(), label->text().simplified());
        }
        // The line break case expects CR LF turned into one space; the double-space case expects
        // its spaces kept.
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(Find<QLabel>("RzLabel39")->text().startsWith(c.line)) << Find<QLabel>("RzLabel39")->text().toStdString();
        } else {
            // The 300-character reply is refused, and the connection label says what was not read.
            EXPECT_TRUE(Find<QLabel>("RzLabel40")->text().contains(QStringLiteral("not read: "))) << Find<QLabel>("RzLabel40")->text().toStdString();
        }
        // Closed and reset before the next case, so that case's Create makes a new window.
        window->close();
        window.reset();
    }
}

// Walks one full session: the disabled state, Open, the banner and menus, the printouts, a silent
// refresh, the last-error box, then Close and the reset banner.
TEST_F(PortWindow, OpenShowsTheConnectionAndCloseReturnsToThePortList)
{
    TfrmMainYelstro& w = Create();
    // No device actions before a port is open.
    EXPECT_FALSE(Act("actSendID")->isEnabled());
    OpenBoth();

    EXPECT_TRUE(R(cmdName).IsOpen());
    EXPECT_TRUE(R(streamName).IsOpen());
    // The identity label joins the controller's identity and, in parentheses, its firmware text.
    EXPECT_EQ(Find<QLabel>("RzLabel39")->text(), QStringLiteral("KR7700-2 #S01234-2024 (KR7700 v2.340)"));
    EXPECT_EQ(Find<QLabel>("RzLabel40")->text(), QStringLiteral("command interface RS232 WAKE-BIN 19200 baud (") + cmdName + ")");
    // The communication group box takes the same connection text as its title, without the port
    // name.
    EXPECT_EQ(Find<QGroupBox>("GroupCommunication")->title(), QStringLiteral("command interface RS232 WAKE-BIN 19200 baud"));
    EXPECT_EQ(Find<QComboBox>("cbInterfaceBaudRate")->currentText(), QStringLiteral("19200"));
    EXPECT_TRUE(Act("actSendID")->isEnabled());
    EXPECT_TRUE(Act("actKR7707")->isEnabled()) << "the simulated controller reports the KR7707 board";
    EXPECT_TRUE(w.TemperatureMenu()->isEnabled());
    // The temperature unit field follows the unit the simulated controller reports.
    EXPECT_EQ(w.FieldKelvin()->text(), QStringLiteral("[°C]")) << "the controller shows degrees Celsius";
    // While connected the port grid is locked and only Close is offered; after Close this is
    // reversed below.
    EXPECT_FALSE(Panel().Grid()->isEnabled());
    EXPECT_TRUE(Panel().MenuButton()->isEnabled());
    EXPECT_FALSE(Panel().OpenButton()->isEnabled());
    EXPECT_TRUE(Panel().CloseButton()->isEnabled());
    EXPECT_TRUE(w.CurrentPort().IsOpenedCommandInterface());

    // The printouts land in the terminal page.
    Act("actSendID")->trigger();
    Act("actSendFirmware")->trigger();
    auto* memo = w.Page(QStringLiteral("TabTerminal"))->findChild<QPlainTextEdit*>();
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->toPlainText().contains(QStringLiteral("Device Identifier:       \t7700")));
    EXPECT_TRUE(memo->toPlainText().contains(QStringLiteral("Device Firmware Version: \tKR7700 v2.340")));
    // A non-zero Tag is not set yet here, so the status action prints its table, which begins with
    // the dashed rule.
    Act("actGetDevicesStatus")->trigger();
    EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("-------------------------------------------------")));
    // Silent status refresh (the monitor's): nothing printed, the tag back to 0.
    Act("actGetDevicesStatus")->setProperty("Tag", 1);
    memo->clear();
    Act("actGetDevicesStatus")->trigger();
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    // The silent refresh clears its own Tag, so the next trigger prints again.
    EXPECT_EQ(Act("actGetDevicesStatus")->property("Tag").toInt(), 0);
    Act("actGetLastError")->trigger();
    // The last-error action shows its result as a prompt, the only one recorded since Create.
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("Last errror (0x0000)\n0000"));

    // Clicking Close must close both ports, lock the device actions again and unlock the grid.
    QTest::mouseClick(Panel().CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(R(cmdName).IsOpen());
    EXPECT_FALSE(R(streamName).IsOpen());
    EXPECT_FALSE(Act("actSendID")->isEnabled());
    EXPECT_TRUE(Panel().Grid()->isEnabled());
    EXPECT_FALSE(Panel().MenuButton()->isEnabled());
    EXPECT_TRUE(Find<QLabel>("RzLabel40")->text().isEmpty());
    // The identity label goes back to the first-start instruction.
    EXPECT_EQ(Find<QLabel>("RzLabel39")->text(), QStringLiteral("Select and open port to which the device is connected"));
    // After Close the simulated command port's device can be accessed again.
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str()));
}

TEST_F(PortWindow, ASecondWindowStandsOnTheLastCommandPortWithItsStoredSettings)
{
    // The first window opens both ports so there are settings for the second window to find.
    Create();
    OpenBoth();
    ASSERT_TRUE(R(cmdName).IsOpen());
    window->close();   // closing the window closes its ports and stores their settings
    // The command port's device can be accessed again once the first window has closed.
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str()));
    // Destroying the first window, so the next Create starts from stored settings only.
    window.reset();

    Create();
    // The second window selects the row of the command port used last.
    EXPECT_EQ(Panel().PortList()->CurrentRow(), Row(cmdName));
    auto* page = static_cast<TPortParamsPage*>(window->Page(QStringLiteral("TabCOM")));
    EXPECT_EQ(page->BaudRateBox()->currentText(), QStringLiteral("19200"));
    // The stored line settings appear on the port parameters page, including the RTS control
    // choice.
    EXPECT_EQ(static_cast<QComboBox*>(page->Box(QStringLiteral("fRtsControl")))->currentText(), QStringLiteral("ENABLE"));
    // Turning on the advanced parameters shows the description column in the grid and the DCB
    // group on the page.
    page->AdvancedParameters()->setChecked(true);
    EXPECT_FALSE(Panel().Grid()->isColumnHidden(TSerialPortList::colPortDesc));
    EXPECT_TRUE(page->DcbGroup()->isVisible());

    // Stored settings: the port opens at the scan speed.
    Panel().SerialBaud()->setCurrentText(QStringLiteral("57600"));
    // Marks the row as the command port before Open.
    ClickCell(cmdName, TSerialPortList::colSelected1);
    QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
    EXPECT_TRUE(R(cmdName).IsOpen());
    // The line runs at the speed chosen in the scan speed box, 57600, not at the stored 19200.
    EXPECT_EQ(sim.commandBaud(), 57600u);
}

// Changes the controller's address from the communication page and checks that later requests
// follow it.
TEST_F(PortWindow, CommunicationPageMovesTheControllerFromAddressOneToFive)
{
    // Acts like a controller taking a new address: the first payload byte becomes the simulator's
    // address, and the reply is a plain status.
    sim.setHandler(0x07, [this](const SimRequest& r) {
        sim.setAddress(r.payload.at(0));
        return std::optional<std::vector<uint8_t>>(SimWithStatus({}));
    });
    Create();
    ClickCell(cmdName, TSerialPortList::colSelected1);
    QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
    ASSERT_TRUE(R(cmdName).IsOpen());
    Act("actCommunication")->trigger();
    auto* page = static_cast<TCommunicationPage*>(window->Page(QStringLiteral("TabCommunication")));
    EXPECT_EQ(window->Pages()->currentWidget(), page);
    EXPECT_TRUE(page->HelpText()->toPlainText().startsWith(QStringLiteral("Connection")));
    // The page starts from the connected row's address, 1.
    EXPECT_EQ(page->AddressBox()->value(), 1);

    // Clears the log, so the frames counted next are only those sent by Apply.
    sim.clearLog();
    page->AddressBox()->setValue(5);
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    // An address-only Apply sends only 0x07, whatever the scan speed box shows.
    const auto frames = sim.frames();
    // Exactly one frame: Apply with only the address changed sends 0x07 and nothing else.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 0x07);
    // The address change is itself sent to the old address, 1.
    EXPECT_EQ(frames[0].address, 1);
    // After the reply the row and the terminal's address text both hold the new address.
    EXPECT_EQ(R(cmdName).DevAddress, 5);
    EXPECT_EQ(Panel().Controller().EditAddress(), QStringLiteral("05-0200"));

    // The next request goes to address 5.
    sim.clearLog();
    Act("actSendID")->trigger();
    ASSERT_EQ(sim.frameCount(), 1u);
    // The next request goes out to address 5.
    EXPECT_EQ(sim.frames()[0].address, 5);
}

// On a line where address 1 is silent, the port menu's address item asks for an address and finds
// the controller there.
TEST_F(PortWindow, PortMenuFindsAnRs485ControllerByAddress)
{
    // The simulated controller answers only at address 5.
    sim.setAddress(5);
    sim.setInterfaceSettings({1, 0, 1});
    // The scan asked address 1, where nothing answers on this line.
    TPortPanel::SetEnumeratorFactory([this] {
        auto e = std::make_unique<FakeEnumerator>();
        e->ports = {Scanned(cmdName, "Unknown", "{sim}"), Scanned(QStringLiteral("ttyKR9"), "RS232", "{x}", "", false, 1)};
        return e;
    });
    Create();
    // A row that said RS232 has the address items off.
    Panel().PortList()->SetCurrentRow(Row(QStringLiteral("ttyKR9")));
    // The menu is popped up for each row so its items are checked in the state the menu shows for
    // that row.
    Panel().PortMenu()->popup(QPoint(0, 0));
    EXPECT_FALSE(Panel().SelectAddressItem()->isEnabled());
    Panel().PortMenu()->close();
    Panel().PortList()->SetCurrentRow(Row(cmdName));
    Panel().PortMenu()->popup(QPoint(0, 0));
    EXPECT_TRUE(Panel().SelectAddressItem()->isEnabled());
    Panel().PortMenu()->close();

    // Queues "5" as the answer to the address prompt the menu item opens.
    prompts.AnswerText(QStringLiteral("5"));
    Panel().SelectAddressItem()->trigger();
    // A controller found by address marks its row as an RS-485 network device at that address.
    EXPECT_EQ(R(cmdName).Firmware, QStringLiteral("RS485 (network)"));
    EXPECT_EQ(R(cmdName).DevAddress, 5);

    // Now it can be opened as the command port at address 5.
    ClickCell(cmdName, TSerialPortList::colSelected1);
    QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
    // Once opened, the connection label names RS-485.
    EXPECT_EQ(Find<QLabel>("RzLabel40")->text(), QStringLiteral("command interface RS485 WAKE-BIN 19200 baud (") + cmdName + ")");

    prompts.Forget();
    prompts.AnswerText(QStringLiteral("9"));
    // A short probe time so the search at an empty address ends quickly.
    Panel().Controller().SetProbeTimeout(200);
    Panel().SelectAddressItem()->trigger();
    // Two prompts: the address box, then the "Device not found!" message.
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_EQ(prompts.Questions()[1].text, QStringLiteral("Device not found!"));
}

// Each bad address, whether typed into the prompt, left in the terminal's address text or given as
// the extended address, must be written to the error log file without anything being sent.
TEST_F(PortWindow, EveryConversionErrorOfTheAddressChoicesReachesTheErrorLogFile)
{
    // Its log file is read back after each case.
    ErrorHandler log;
    Create();
    ClickCell(cmdName, TSerialPortList::colSelected1);
    QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
    ASSERT_TRUE(R(cmdName).Connected());
    auto* page = static_cast<TCommunicationPage*>(window->Page(QStringLiteral("TabCommunication")));
    // Kept so the prompt cases start from a valid terminal address.
    const QString goodEditAddress = Panel().Controller().EditAddress();
    prompts.Forget();
    sim.clearLog();

    // Each case takes exactly one of the three routes; the last field is the text expected after
    // ERROR in the log.
    const struct {
        const char* name;
        const char* answer;        // the address box's answer; nullptr: no box
        const char* editAddress;   // the terminal's address text before the menu item
        const char* advAddress;    // the communication page's extended address; nullptr: the menu item
        const char* logged;        // the report's ERROR field
    } cases[] = {
        {"answer 0", "0", nullptr, nullptr, "'0' is not a device address (1-127)"},
        {"answer 128", "128", nullptr, nullptr, "'128' is not a device address (1-127)"},
        {"answer no number", "five", nullptr, nullptr, "'five' is not a valid integer value"},
        {"terminal address no number", nullptr, "zz-0200", nullptr, "'$zz' is not a valid integer value"},
        {"extended address no number", nullptr, nullptr, "02G0", "'02G0' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extended address goes through the communication page's Apply button.
        if (c.advAddress) {
            Act("actCommunication")->trigger();
            page->AdvAddressBox()->setCurrentText(QString::fromLatin1(c.advAddress));
            QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
        } else {
            // The prompt cases restore the valid terminal address, so only their answer is bad.
            Panel().Controller().SetEditAddress(c.editAddress ? QString::fromLatin1(c.editAddress) : goodEditAddress);
            if (c.answer)
                prompts.AnswerText(QString::fromLatin1(c.answer));
            Panel().SelectAddressItem()->trigger();
        }
        // The whole log is read again for each case, and the expected line must end with CR LF.
        QFile file(log.OpenedLogFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("          ERROR: ") + QString::fromLatin1(c.logged) + QStringLiteral("\r\n")))
            << text.right(2000);
    }
    // Three prompts: one for each case that opens the address box.
    EXPECT_EQ(prompts.Count(), 3) << "the address boxes only: nothing else is shown";
    // No frame was sent for any of the bad addresses.
    EXPECT_TRUE(FramesSoFar().empty()) << "nothing reaches the line";
    // The connection is still up after all the errors.
    EXPECT_TRUE(R(cmdName).Connected());
}

// A rescan while connected must keep the open rows, their marks and the connection.
TEST_F(PortWindow, RescanWhileConnectedKeepsTheOpenRowsAndTheConnection)
{
    // A closed port listed first; the ports this program holds are busy to the scan, as they are
    // to the system's.
    auto listed = std::make_shared<std::vector<TScannedPort>>();
    *listed = {Scanned(QStringLiteral("ttyKR0"), "Unknown", "{x}"), Scanned(cmdName, "RS232", "{sim}", "", false, 1),
               Scanned(streamName, "Unknown", "{sim}")};
    // Shared with every enumerator the factory makes, so the busy note seen during the scan can be
    // read after it.
    auto noteDuringScan = std::make_shared<QString>();
    // An enumerator that records the busy note current at scan time and returns whatever the
    // shared list holds then.
    struct Enumerator : FakeEnumerator {
        std::shared_ptr<std::vector<TScannedPort>> listed;
        std::shared_ptr<QString> note;
        std::vector<TScannedPort> List(int, uint8_t) override
        {
            *note = TBusyNote::Current();
            return *listed;
        }
    };
    // Captures the shared pointers by value, so a list changed after Create is the one the rescan
    // gets.
    TPortPanel::SetEnumeratorFactory([=] {
        auto e = std::make_unique<Enumerator>();
        e->listed = listed;
        e->note = noteDuringScan;
        return e;
    });
    Create();
    OpenBoth();
    ASSERT_TRUE(R(cmdName).Connected());
    const QString identity = Find<QLabel>("RzLabel39")->text();

    *listed = {Scanned(QStringLiteral("ttyKR0"), "Unknown", "{x}"), Scanned(cmdName, "", "{sim}", "", true),
               Scanned(streamName, "", "{sim}", "", true)};
    QTest::mouseClick(Panel().RescanButton(), Qt::LeftButton);

    // The rescan shows its busy note while listing.
    EXPECT_TRUE(noteDuringScan->startsWith(QStringLiteral("Looking for controllers"))) << *noteDuringScan;
    // The rescan leaves no message in the status bar.
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty()) << window->statusBar()->currentMessage();
    // Expected row state after the rescan: still open, the type learned in the first scan kept,
    // and the command and stream marks unchanged.
    const struct {
        QString port;
        bool command, stream;
        const char* defined;
    } rows[] = {{cmdName, true, false, "RS232"}, {streamName, false, true, "Unknown"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.port.toStdString());
        const QAbstractItemModel* model = Panel().PortList();
        EXPECT_EQ(model->data(model->index(Row(r.port), TSerialPortList::colState)).toString(), QStringLiteral("Open"));
        EXPECT_EQ(model->data(model->index(Row(r.port), TSerialPortList::colFirmware)).toString(),
                  QString::fromLatin1(r.defined));
        EXPECT_EQ(model->data(model->index(Row(r.port), TSerialPortList::colSelected1), Qt::CheckStateRole).toInt() ==
                      Qt::Checked,
                  r.command);
        EXPECT_EQ(model->data(model->index(Row(r.port), TSerialPortList::colSelected2), Qt::CheckStateRole).toInt() ==
                      Qt::Checked,
                  r.stream);
    }
    // The list stands on the command port in use, and the connection goes on.
    EXPECT_EQ(Panel().PortList()->CurrentRow(), Row(cmdName));
    // The banner's identity is untouched by the rescan.
    EXPECT_EQ(Find<QLabel>("RzLabel39")->text(), identity);
    EXPECT_TRUE(Act("actSendID")->isEnabled());
    EXPECT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
    sim.clearLog();
    // One request gives one frame and no prompt, so the connection still works after the rescan.
    Act("actSendID")->trigger();
    EXPECT_EQ(sim.frameCount(), 1u);
    EXPECT_EQ(prompts.Count(), 0);
}

// The port parameters page must fit the window at common maximised sizes, with no scroll bars and
// no empty strip below.
TEST_F(PortWindow, PortParamsUseTheRoomOfTheWindowWithoutScrollBars)
{
    Create();
    Find<QCheckBox>("RzCheckBox1")->setChecked(true);
    // Time-outs can only be applied to a port that is open.
    EXPECT_FALSE(Find<QPushButton>("btComToApply")->isEnabled());
    ClickCell(cmdName, TSerialPortList::colSelected1);
    QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
    EXPECT_TRUE(Find<QPushButton>("btComToApply")->isEnabled());
    auto* area = Find<QScrollArea>("PortParamsArea");
    ASSERT_NE(area, nullptr);
    // Maximised on common screens.
    for (const QSize size : {QSize(1280, 1024), QSize(1600, 1000), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.height());
        window->resize(size);
        QCoreApplication::processEvents();
        // Asserted first: if the window cannot take the size, the scroll bar checks would not mean
        // anything.
        ASSERT_EQ(window->size(), size);
        EXPECT_FALSE(area->verticalScrollBar()->isVisible());
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        // The room under the groups is the area's, not an empty strip the page leaves below it.
        QWidget* page = window->Page(QStringLiteral("TabCOM"));
        // The scroll area reaches to within 30 pixels of the page's bottom edge.
        EXPECT_GE(area->geometry().bottom(), page->height() - 30) << page->height();
    }
}

// In every banner state exactly one heading is shown: either the instruction or the identity
// label, never both or neither.
TEST_F(PortWindow, TheBannerShowsOneHeadingInEveryState)
{
    Create();
    auto* instruction = Find<QLabel>("lblBanner");
    auto* label39 = Find<QLabel>("RzLabel39");
    // Counts the two labels that are visible and not empty.
    auto headings = [&] {
        return (instruction->isVisible() && !instruction->text().isEmpty() ? 1 : 0) +
               (label39->isVisible() && !label39->text().isEmpty() ? 1 : 0);
    };
    // The steps run in order and build on each other, so each state starts from the one before it.
    const struct {
        const char* state;
        std::function<void()> step;
    } steps[] = {
        {"first start", [] {}},
        {"connected", [&] { OpenBoth(); }},
        {"closed", [&] { QTest::mouseClick(Panel().CloseButton(), Qt::LeftButton); }},
        {"silent controller",
         [&] {
             // A silent controller: the port opens but nothing answers.
             sim.setFaults({.silent = true});
             ClickCell(cmdName, TSerialPortList::colSelected1);
             QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
         }},
        {"line lost",
         [&] {
             QTest::mouseClick(Panel().CloseButton(), Qt::LeftButton);
             sim.clearFaults();
             ClickCell(cmdName, TSerialPortList::colSelected1);
             QTest::mouseClick(Panel().OpenButton(), Qt::LeftButton);
             sim.vanish();
             Act("actSendID")->trigger();
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.state);
        s.step();
        EXPECT_EQ(headings(), 1) << instruction->text() << " | " << label39->text();
    }
    // After the last step the identity label reports the lost connection.
    EXPECT_TRUE(label39->text().startsWith(QStringLiteral("connection lost"))) << label39->text();
}

namespace {
// The port the interface switch writes on, standing in for an adapter that refuses one speed,
// the line set-up of the check, or the reopen for the check. Nothing answers on it.
class RefusingSwitchPort : public TSwitchPort {
public:
    // With the default 0, only a zero rate would be refused.
    int refusedSpeed = 0;           // refused when the loop comes to it
    bool refuseCheckSetup = false;  // the set-up after the reopen fails
    bool reopenFails = false;       // the reopen for the check fails

    // The first open always succeeds; later opens, the reopens for the check, fail only when
    // reopenFails is set.
    OpenResult Open(const QString&) override
    {
        ++opens_;
        return opens_ > 1 && reopenFails ? OpenResult::Failed : OpenResult::Opened;
    }
    void Purge() override {}
    // After the first open the set-up can be refused; otherwise it goes through SetSpeed, so the
    // refused speed applies to set-ups too.
    bool Setup(const DCB& dcb, const COMMTIMEOUTS&, std::string& cause) override
    {
        if (opens_ > 1 && refuseCheckSetup) {
            cause = "refused for the test";
            return false;
        }
        return SetSpeed(dcb, cause);
    }
    // Only the one refused rate fails, and it names its cause.
    bool SetSpeed(const DCB& dcb, std::string& cause) override
    {
        if (int(dcb.BaudRate) != refusedSpeed)
            return true;
        cause = "refused for the test";
        return false;
    }
    // Writes always succeed, but no reply ever comes.
    bool WriteFrame(const TSwitchFrame&) override { return true; }
    void Close() override {}

private:
    // Counts the Open calls; the reopen for the check is the second one.
    int opens_ = 0;
};
} // namespace

// On a busy machine the window's thread may come to the switch's progress steps only after the
// worker has ended: the end is then handled inside a step's progress box, which runs the event
// loop for its modal window. The run is made to end that way every time here (the worker is
// waited for before the window handles anything), and must leave the window standing, its
// warning said and no box up; a step that comes after the end brings no box back.
TEST_F(PortWindow, TheSwitchEndingInsideAProgressStepLeavesTheWindowStandingWithoutItsBox)
{
    Create();
    Panel().PortList()->SetCurrentRow(Row(cmdName));
    TPortController& controller = Panel().Controller();
    // A fixed access code and a 19200 scan speed, so the check is made at 19200 baud.
    controller.AccessCode = [] { return QByteArrayLiteral("t3st"); };
    controller.ScanBaud = [] { return 19200; };
    // A sleeper that returns at once, so the switch's waits take no time.
    controller.Switch().SetSleeper([](std::chrono::milliseconds) {});
    const struct {
        const char* what;
        int refusedSpeed;
        bool refuseCheckSetup;
        bool reopenFails;
        const char* warning;
    } cases[] = {
        {"a speed refused in the loop", 57600, false, false, "Setting %1 to 57600 baud failed"},
        {"the check's line set-up refused", 0, true, false, "the check at 19200 baud could not be made on %1"},
        {"the reopen for the check failed", 0, false, true, "the check at 19200 baud could not be made on %1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures the case by reference; it is read only within this pass of the loop.
        controller.Switch().SetPortFactory([&c] {
            auto port = std::make_unique<RefusingSwitchPort>();
            port->refusedSpeed = c.refusedSpeed;
            port->refuseCheckSetup = c.refuseCheckSetup;
            port->reopenFails = c.reopenFails;
            return port;
        });
        prompts.Forget();
        // Answers the first question with Yes, so the switch goes ahead.
        prompts.AnswerButton(QMessageBox::Yes);
        // Starting the switch puts the progress box up straight away, before any step has been
        // handled.
        controller.TryConnection();
        ASSERT_NE(Panel().SwitchProgressBox(), nullptr);
        // Every step and the end are queued before the window takes the first of them.
        controller.Switch().Wait();
        // The second prompt is the warning; up to 5 seconds for it to come up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.Count() == 2; }, 5000)) << prompts.Count();
        EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Warning"));
        if (c.warning)
            EXPECT_TRUE(prompts.Questions()[1].text.contains(QString::fromLatin1(c.warning).arg(cmdName)))
                << prompts.Questions()[1].text.toStdString();
        // Once pending events are handled, the progress box is gone.
        QCoreApplication::processEvents();
        EXPECT_EQ(Panel().SwitchProgressBox(), nullptr);
        // A step handled after the end.
        controller.SwitchProgressed(0, 6, 6);
        QCoreApplication::processEvents();
        EXPECT_EQ(Panel().SwitchProgressBox(), nullptr);
        for (auto* box : window->findChildren<QProgressDialog*>())
            EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
        // No modal window is left up.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal box is left up";
    }
}
