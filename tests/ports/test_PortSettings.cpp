// Per-port settings: the records' stored form, the size checks on reading, the last command port.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include "PortsTestSupport.h"

TEST(PortSettings, RecordsRoundTripInTheirStoredForm)
{
    PortsTestApp();
    TempSettings s;
    DCB dcb{};
    dcb.DCBlength = 28;
    dcb.BaudRate = 57600;
    dcb.fBinary = 1;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    dcb.XonLim = 2048;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonChar = 0x11;
    dcb.EvtChar = '\x7E';
    COMMTIMEOUTS to{MAXDWORD, MAXDWORD, 1000, 0, 1000};
    ASSERT_TRUE(s.store.SavePortSettings(dcb, to, 1, 0, 0x0200, 5, QStringLiteral("ttyUSB3")));

    const QByteArray bytes = TPortSettingsStore::DcbBytes(dcb);
    ASSERT_EQ(bytes.size(), 28);
    EXPECT_EQ(uint8_t(bytes[4]), 0x00);   // 57600 little-endian: 00 E1 00 00
    EXPECT_EQ(uint8_t(bytes[5]), 0xE1);
    EXPECT_EQ(uint8_t(bytes[9]), 0x70);   // fRtsControl 3 at bits 12-13, fAbortOnError at 14
    EXPECT_EQ(uint8_t(bytes[8]), 0x21);   // fBinary, fDtrControl 2 at bits 4-5

    DCB back{};
    COMMTIMEOUTS toBack{};
    ASSERT_TRUE(s.store.LoadPortSettings(back, toBack, QStringLiteral("ttyUSB3")));
    EXPECT_EQ(TPortSettingsStore::DcbBytes(back), bytes);
    EXPECT_EQ(toBack.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(toBack.WriteTotalTimeoutConstant, 1000u);
    EXPECT_EQ(s.store.LastCommandPort(), QStringLiteral("ttyUSB3"));

    // A stream port doesn't become the last command port.
    ASSERT_TRUE(s.store.SavePortSettings(dcb, to, 0, 0, 0x0200, 0, QStringLiteral("ttyUSB4")));
    EXPECT_EQ(s.store.LastCommandPort(), QStringLiteral("ttyUSB3"));
}

TEST(PortSettings, ValuesOfAnotherSizeAreNeverLoaded)
{
    PortsTestApp();
    TempSettings s;
    DCB dcb{};
    dcb.BaudRate = 1234;
    COMMTIMEOUTS to{1, 2, 3, 4, 5};
    {
        auto q = s.store.Open();
        q->setValue(QStringLiteral("SerialPorts/ttyS1/dcb"), QByteArray(27, '\x55'));
        q->setValue(QStringLiteral("SerialPorts/ttyS1/commtimeouts"), QByteArray(20, '\0'));
        q->setValue(QStringLiteral("SerialPorts/ttyS2/dcb"), TPortSettingsStore::DcbBytes(DCB{}));
        q->setValue(QStringLiteral("SerialPorts/ttyS2/commtimeouts"), QByteArray(21, '\0'));
    }
    // A wrong-sized dcb is skipped; the time-outs still load.
    EXPECT_TRUE(s.store.LoadPortSettings(dcb, to, QStringLiteral("ttyS1")));
    EXPECT_EQ(dcb.BaudRate, 1234u);
    EXPECT_EQ(to.ReadIntervalTimeout, 0u);
    // Wrong-sized time-outs: not loaded, and the load fails.
    to = {1, 2, 3, 4, 5};
    EXPECT_FALSE(s.store.LoadPortSettings(dcb, to, QStringLiteral("ttyS2")));
    EXPECT_EQ(to.ReadIntervalTimeout, 1u);
    // No key at all.
    EXPECT_FALSE(s.store.LoadPortSettings(dcb, to, QStringLiteral("ttyS9")));
    EXPECT_TRUE(s.store.LastCommandPort().isEmpty());
}

TEST(PortSettings, TheFileIsTheOwnersOnly)
{
    PortsTestApp();
    TempSettings s;
    const QString file = s.store.Open()->fileName();
    ASSERT_FALSE(QFileInfo::exists(file));
    ASSERT_TRUE(s.store.SavePortSettings(DCB{}, COMMTIMEOUTS{}, 1, 0, 0x0200, 1, QStringLiteral("ttyUSB0")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file made by someone else with wider rights is narrowed at the next write.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    ASSERT_TRUE(s.store.SavePortSettings(DCB{}, COMMTIMEOUTS{}, 0, 0, 0x0200, 1, QStringLiteral("ttyUSB1")));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
