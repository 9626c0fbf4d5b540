// The port list over a scripted scan: grouping, row IDs, the marks and their rules, colours,
// check boxes, the rescan with ports held open, and the reselection of the last command port.
#include <gtest/gtest.h>

#include "PortsTestSupport.h"
#include "app/ports/SerialPortList.h"

namespace {
class PortList : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortsTestApp();
        list.SetEnumerator(&scan);
        list.RowChanged = [this] { ++rowChanges; };
        list.LastCommandPort = [this] { return lastCommand; };
    }
    void Scan(std::vector<TScannedPort> ports)
    {
        scan.ports = std::move(ports);
        ASSERT_TRUE(list.GetSerealList(19200));
    }
    int Row(const char* name) const { return list.FindPort(QString::fromLatin1(name)); }
    // Marks a row open as the opening does.
    void Hold(const char* name, qintptr handle, uint16_t address, bool command)
    {
        list.Edit(Row(name), [&](TPortRow& r) {
            r.bOpened = true;
            r.State = psOpen;
            r.Handle = handle;
            r.DevAddress = address;
            r.CommandInterface = command ? 1 : 0;
            r.Selected1 = command;
            r.Selected2 = !command;
        });
    }

    FakeEnumerator scan;
    TSerialPortList list;
    QString lastCommand;
    int rowChanges = 0;
};
} // namespace

TEST_F(PortList, PortsOfOneUsbDeviceShareTheGroupOfTheFirstAndGetTheirInterface)
{
    Scan({Scanned("ttyS0", "Unknown"),
          Scanned("ttyUSB0", "RS232", "{6f1d-01}", "USB Serial Converter A", false, 1),
          Scanned("ttyUSB1", "Unknown", "{6f1d-01}", "USB Serial Converter B"),
          Scanned("ttyUSB2", "Unknown", "{77aa-02}", "USB Serial Converter"),
          Scanned("ttyACM0", "RS485 (network)", "{acm-03}", "", false, 1)});
    struct Expect {
        const char* port;
        int group;
        int iface;
    } table[] = {
        {"ttyS0", -1, -1},     // no container: no group, the counter still moves past it
        {"ttyUSB0", 1, 0},     // group number = list position of the first port of the device
        {"ttyUSB1", 1, 1},
        {"ttyUSB2", 3, -1},    // a single-port converter is no "A"/"B"
        {"ttyACM0", 4, -1},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.port);
        const TPortRow& r = list.Row(Row(e.port));
        EXPECT_EQ(r.ID_Group, e.group);
        EXPECT_EQ(r.HomeGroup, e.group);
        EXPECT_EQ(r.ID_Interface, e.iface);
    }
    const TPortRow& usb0 = list.Row(Row("ttyUSB0"));
    EXPECT_EQ(usb0.DevAddress, 1);
    EXPECT_EQ(usb0.DevAdvAddress, 0x0200);
    EXPECT_EQ(usb0.State, psClosed);
    EXPECT_EQ(usb0.Handle, kNoHandle);
    EXPECT_EQ(usb0.Firmware, QStringLiteral("RS232"));
}

TEST_F(PortList, RowIdsKeepGrowingAcrossRescansAndGroupsHoldForAnyId)
{
    std::vector<TScannedPort> three = {Scanned("ttyUSB0", "RS232", "{a}", "", false, 1), Scanned("ttyUSB1", "Unknown", "{a}"),
                                       Scanned("ttyUSB2", "Unknown", "{b}")};
    for (int round = 0; round < 8; ++round)
        Scan(three);
    // 8 scans of three ports: the IDs of the last are 22 to 24, past any fixed 20-entry table.
    EXPECT_EQ(list.Row(0).ID, 22);
    EXPECT_EQ(list.Row(2).ID, 24);

    // The pairing of a stream port is still undone by the next pick of a command port.
    list.CellClick(Row("ttyUSB0"), TSerialPortList::colSelected1);
    list.CellClick(Row("ttyUSB2"), TSerialPortList::colSelected2);
    EXPECT_EQ(list.Row(Row("ttyUSB2")).ID_Group, 0);
    list.CellClick(Row("ttyUSB0"), TSerialPortList::colSelected1);   // unmark
    list.CellClick(Row("ttyUSB0"), TSerialPortList::colSelected1);   // pick again
    EXPECT_EQ(list.Row(Row("ttyUSB2")).ID_Group, 2);
    EXPECT_FALSE(list.Row(Row("ttyUSB2")).Selected2);
}

TEST_F(PortList, MarkingRules)
{
    Scan({Scanned("ttyUSB0", "RS232", "{a}", "", false, 1), Scanned("ttyUSB1", "Unknown", "{a}"),
          Scanned("ttyS0", "Unknown", "{c}"), Scanned("ttyS1", "RS485 (network)", "{d}", "", false, 1),
          Scanned("ttyS2", "", "{e}", "", true)});
    const int usb0 = Row("ttyUSB0"), usb1 = Row("ttyUSB1"), s0 = Row("ttyS0"), s1 = Row("ttyS1"), s2 = Row("ttyS2");

    // Neither an unanswered port nor a busy one can be the command port; their boxes don't show.
    EXPECT_FALSE(list.ShowCommandBox(usb1));
    EXPECT_FALSE(list.ShowCommandBox(s2));
    list.CellClick(usb1, TSerialPortList::colSelected1);
    list.CellClick(s2, TSerialPortList::colSelected1);
    EXPECT_EQ(list.FirstMarkedCommand(), -1);
    // Without a chosen command port no no-command box shows, and clicking one changes nothing.
    EXPECT_FALSE(list.ShowNoCommandBox(usb1));
    list.CellClick(usb1, TSerialPortList::colSelected2);
    EXPECT_FALSE(list.Row(usb1).Selected2);

    list.CellClick(usb0, TSerialPortList::colSelected1);
    EXPECT_TRUE(list.Row(usb0).Selected1);
    EXPECT_EQ(list.FChosenRowID, list.Row(usb0).ID);
    EXPECT_EQ(list.FChosenGroup, 0);
    EXPECT_EQ(list.CurrentRow(), usb0);

    // A stream port beside an RS-232 command port joins its group; a second one takes over.
    EXPECT_TRUE(list.ShowNoCommandBox(s0));
    EXPECT_FALSE(list.ShowNoCommandBox(usb0));
    list.CellClick(s0, TSerialPortList::colSelected2);
    EXPECT_TRUE(list.Row(s0).Selected2);
    EXPECT_EQ(list.Row(s0).ID_Group, 0);
    list.CellClick(usb1, TSerialPortList::colSelected2);
    EXPECT_TRUE(list.Row(usb1).Selected2);
    EXPECT_FALSE(list.Row(s0).Selected2);
    EXPECT_EQ(list.Row(s0).ID_Group, -1);
    // Only a port that didn't answer can be a stream port.
    list.CellClick(s1, TSerialPortList::colSelected2);
    EXPECT_FALSE(list.Row(s1).Selected2);

    // An RS-485 command port takes no stream port: every other mark goes, no box shows.
    list.CellClick(s1, TSerialPortList::colSelected1);
    EXPECT_TRUE(list.Row(s1).Selected1);
    EXPECT_FALSE(list.Row(usb0).Selected1);
    EXPECT_FALSE(list.Row(usb1).Selected2);
    EXPECT_EQ(list.FIsRS485, 1);
    EXPECT_FALSE(list.ShowNoCommandBox(s0));
    list.CellClick(s0, TSerialPortList::colSelected2);
    EXPECT_FALSE(list.Row(s0).Selected2);
    // The port menu's address items are for ports that didn't say RS232.
    list.SetCurrentRow(s1);
    EXPECT_TRUE(list.AddressMenuEnabled());
    list.SetCurrentRow(usb0);
    EXPECT_FALSE(list.AddressMenuEnabled());

    // Removing the command mark forgets the chosen port.
    list.CellClick(s1, TSerialPortList::colSelected1);
    EXPECT_FALSE(list.Row(s1).Selected1);
    EXPECT_EQ(list.FChosenRowID, -1);
}

TEST_F(PortList, GroupColoursAndGreyBusyRows)
{
    Scan({Scanned("a", "RS232", "{0}"), Scanned("b", "RS232", "{1}"), Scanned("c", "RS232", "{2}"),
          Scanned("d", "RS232", "{3}"), Scanned("e", "RS232", "{4}"), Scanned("f", "RS232", "{5}"),
          Scanned("g", "RS232", "{6}"), Scanned("h", "", "", "", true)});
    const QColor hi(Qt::darkBlue), normal(Qt::white);
    const QColor expected[] = {hi, QColor(212, 220, 192), QColor(232, 220, 192), QColor(252, 220, 192),
                               QColor(16, 221, 192), QColor(36, 221, 192), normal, normal};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.RowBackground(i, hi, normal), expected[i]);
    }
    EXPECT_EQ(list.data(list.index(7, TSerialPortList::colPortName), Qt::ForegroundRole).value<QColor>(),
              QColor(0x80, 0x80, 0x80));
    EXPECT_FALSE(list.data(list.index(0, TSerialPortList::colPortName), Qt::ForegroundRole).isValid());
    EXPECT_EQ(list.data(list.index(0, TSerialPortList::colDevAddress), Qt::DisplayRole).toString(), QStringLiteral("0x00"));
    EXPECT_EQ(TSerialPortList::AddressText(0x7A), QStringLiteral("0x7A"));
}

TEST_F(PortList, RescanKeepsOpenPortsWithTheirHandlesMarksAndAddress)
{
    Scan({Scanned("ttyUSB0", "RS232", "{a}", "", false, 1), Scanned("ttyUSB1", "Unknown", "{a}"),
          Scanned("ttyS0", "Unknown")});
    Hold("ttyUSB0", 0x1234, 5, true);
    Hold("ttyUSB1", 0x5678, 0, false);
    list.Edit(Row("ttyUSB0"), [](TPortRow& r) { r.DevAddress = 7; });

    // This program holds both ports: the scan sees them busy.
    Scan({Scanned("ttyUSB0", "", "{a}", "", true), Scanned("ttyUSB1", "", "{a}", "", true), Scanned("ttyS0", "Unknown")});
    EXPECT_EQ(scan.scans.back().second, 0) << "the probe address is the last open row's, in list order";
    const TPortRow& cmd = list.Row(Row("ttyUSB0"));
    EXPECT_EQ(cmd.Handle, 0x1234);
    EXPECT_EQ(cmd.State, psOpen);
    EXPECT_TRUE(cmd.bOpened);
    // Busy only to the scan: the row keeps its verdict and shows its mark.
    EXPECT_FALSE(cmd.Busy);
    EXPECT_EQ(cmd.Firmware, QStringLiteral("RS232"));
    EXPECT_EQ(cmd.CommandInterface, 1);
    EXPECT_TRUE(cmd.Selected1);
    EXPECT_TRUE(list.ShowCommandBox(Row("ttyUSB0")));
    EXPECT_EQ(list.data(list.index(Row("ttyUSB0"), TSerialPortList::colFirmware), Qt::DisplayRole).toString(),
              QStringLiteral("RS232"));
    EXPECT_EQ(cmd.DevAddress, 7);
    const TPortRow& stream = list.Row(Row("ttyUSB1"));
    EXPECT_EQ(stream.Handle, 0x5678);
    EXPECT_TRUE(stream.Selected2);
    EXPECT_EQ(list.Row(Row("ttyS0")).State, psClosed);

    // With only the command port open the next probe goes to its address.
    list.Edit(Row("ttyUSB1"), [](TPortRow& r) { r.bOpened = false; });
    Scan({Scanned("ttyUSB0", "", "{a}", "", true), Scanned("ttyUSB1", "Unknown", "{a}")});
    EXPECT_EQ(scan.scans.back().second, 7);
}

TEST_F(PortList, AVanishedPortIsMissingAndAnOpenOneThatVanishedIsLost)
{
    Scan({Scanned("ttyUSB0", "RS232", "{a}", "", false, 1), Scanned("ttyUSB1", "Unknown", "{b}")});
    Hold("ttyUSB0", 0x42, 1, true);

    // Both device nodes are gone: the open port stays listed, held and lost; the other one is
    // listed (an extra port of the settings) as missing, not busy.
    TScannedPort gone = Scanned("ttyUSB1", "", "{b}", "", true);
    gone.Missing = true;
    Scan({gone});
    const TPortRow& held = list.Row(Row("ttyUSB0"));
    EXPECT_EQ(held.Handle, 0x42);
    EXPECT_EQ(held.Link, lkLost);
    EXPECT_EQ(list.data(list.index(Row("ttyUSB0"), TSerialPortList::colState), Qt::DisplayRole).toString(),
              QStringLiteral("Lost"));
    const TPortRow& missing = list.Row(Row("ttyUSB1"));
    EXPECT_EQ(missing.State, psMissing);
    EXPECT_FALSE(missing.Busy);
    EXPECT_EQ(list.data(list.index(Row("ttyUSB1"), TSerialPortList::colState), Qt::DisplayRole).toString(),
              QStringLiteral("Missing"));
    EXPECT_FALSE(list.ShowCommandBox(Row("ttyUSB1")));
}

TEST_F(PortList, TheAddressCellIsEditedInTheBaseItShowsAndRefusesZero)
{
    Scan({Scanned("ttyUSB0", "RS232", "{a}", "", false, 1)});
    const QModelIndex cell = list.index(Row("ttyUSB0"), TSerialPortList::colDevAddress);
    EXPECT_EQ(list.data(cell, Qt::EditRole).toString(), QStringLiteral("0x01")) << "the editor starts from what the cell shows";
    const struct {
        const char* typed;
        bool accepted;
        int address;
    } table[] = {{"0x10", true, 0x10}, {"10", true, 0x10}, {"7f", true, 0x7F}, {"0x00", false, 0x7F},
                 {"0", false, 0x7F}, {"0x80", false, 0x7F}, {"zz", false, 0x7F}};
    for (const auto& c : table) {
        EXPECT_EQ(list.setData(cell, QString::fromLatin1(c.typed), Qt::EditRole), c.accepted) << c.typed;
        EXPECT_EQ(list.Row(Row("ttyUSB0")).DevAddress, c.address) << c.typed;
    }
}

TEST_F(PortList, AFailedRescanPutsTheOpenPortsBackAndStillFollowsRowChanges)
{
    Scan({Scanned("ttyUSB0", "RS232", "{a}", "", false, 1), Scanned("ttyS0", "Unknown")});
    Hold("ttyUSB0", 0x42, 1, true);
    scan.fail = true;
    const int before = rowChanges;
    EXPECT_FALSE(list.GetSerealList(19200));
    EXPECT_FALSE(list.LastScanError().isEmpty());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Row(0).PortName, QStringLiteral("ttyUSB0"));
    EXPECT_EQ(list.Row(0).Handle, 0x42);
    EXPECT_EQ(list.Row(0).State, psOpen);
    EXPECT_EQ(rowChanges, before + 1) << "the row-change handler ran once after the rescan";
    EXPECT_TRUE(list.HandlerAttached());

    scan.fail = false;
    Scan({Scanned("ttyUSB0", "", "{a}", "", true), Scanned("ttyS0", "Unknown")});
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Row(Row("ttyUSB0")).Handle, 0x42);
}

TEST_F(PortList, TheRescanStandsOnTheLastCommandPort)
{
    const std::vector<TScannedPort> ports = {Scanned("ttyS0", "Unknown"), Scanned("ttyUSB0", "RS232"),
                                             Scanned("ttyUSB1", "Unknown")};
    struct Case {
        const char* last;
        int row;
    } table[] = {{"ttyUSB0", 1}, {"", 0}, {"ttyACM9", 2}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.last);
        lastCommand = QString::fromLatin1(c.last);
        Scan(ports);
        EXPECT_EQ(list.CurrentRow(), c.row);
    }
    // An empty scan leaves no current row.
    Scan({});
    EXPECT_EQ(list.CurrentRow(), -1);
}
