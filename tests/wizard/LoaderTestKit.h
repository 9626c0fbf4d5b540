#pragma once
// What the boot-loader tests share: firmware made by objcopy, its records as the file check
// takes them, a clock whose pauses pass at once, and the simulated loader on a pty.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "tests/sim/SimBootLoader.h"
#include "tests/sim/SimController.h"
#include "wizard/BootLoaderRun.h"
#include "wizard/FirmwareLines.h"

// `size` pseudo-random bytes.
inline QByteArray PseudoRandomBytes(int size, quint32 seed)
{
    QByteArray bin;
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bin.append(static_cast<char>(x >> 24));
    }
    return bin;
}

// The Intel HEX text GNU objcopy makes of `bin`, written to dir/name.
inline QByteArray ObjcopyHex(const QString& dir, const QString& name, const QByteArray& bin)
{
    QFile f(dir + "/" + name + ".bin");
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bin);
    f.close();
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("objcopy"), {"-I", "binary", "-O", "ihex", name + ".bin", name});
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
    QFile hex(dir + "/" + name);
    EXPECT_TRUE(hex.open(QIODevice::ReadOnly));
    return hex.readAll();
}

inline std::vector<THexLine> RecordsOf(const QByteArray& hexText)
{
    TFirmwareLines lines;
    lines.Clear();
    lines.AddPart(hexText);
    lines.Finish();
    EXPECT_TRUE(lines.Valid()) << lines.Error().toStdString();
    return lines.Lines();
}

// The flash as the loader should hold it after `bin` was programmed from address 0.
inline std::vector<uint8_t> FlashOf(const QByteArray& bin)
{
    std::vector<uint8_t> image(SimBootLoader::kFlashSize, 0xFF);
    std::copy(bin.begin(), bin.end(), image.begin());
    return image;
}

class InstantLoaderClock final : public TLoaderClock {
public:
    void Pause(std::chrono::milliseconds) override {}
};

// The simulated line with the loader on it, and the pauses of the run passing at once.
class LoaderLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        TLoaderClock::Install(&clock);
        ASSERT_TRUE(sim.start()) << sim.errorText();
    }
    void TearDown() override
    {
        loader.reset();
        sim.stop();
        TLoaderClock::Install(nullptr);
    }
    void StartLoader(SimBootLoaderOptions options = {})
    {
        loader.reset();   // the old one gives the line back first
        loader = std::make_unique<SimBootLoader>(sim, options);
    }
    std::string Received() const
    {
        const auto raw = sim.rawReceived();
        return std::string(raw.begin(), raw.end());
    }

    InstantLoaderClock clock;
    SimController sim{SimOptions{.withStream = false}};
    std::unique_ptr<SimBootLoader> loader;
};
