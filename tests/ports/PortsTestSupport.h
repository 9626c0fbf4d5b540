#pragma once
// Shared pieces of the port tests: a scripted port scan, a settings store in the test's own
// folder, and a host that records what the port logic asked the window to show.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/ports/PortController.h"
#include "app/ports/PortEnumerator.h"
#include "app/ports/PortSettings.h"

inline QApplication& PortsTestApp()
{
    static int argc = 1;
    static char name[] = "kr7700-port-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

inline TScannedPort Scanned(const QString& name, const QString& probe, const QString& container = QString(),
                            const QString& location = QString(), bool busy = false, int address = 0)
{
    TScannedPort p;
    p.PortName = name;
    p.DevPath = QStringLiteral("/dev/") + name;
    p.FriendlyName = QStringLiteral("Port (%1)").arg(name);
    p.Description = QStringLiteral("Port ");
    p.ContainerId = container;
    p.Location = location;
    p.ProbeResult = busy ? QString() : probe;
    p.Busy = busy;
    p.AnsweringAddress = (probe == QLatin1String("Unknown") || busy) ? 0 : address;
    return p;
}

// Lists what the test put in; remembers the speed and address of every scan; can fail.
class FakeEnumerator : public TPortEnumerator {
public:
    std::vector<TScannedPort> ports;
    bool fail = false;
    std::vector<std::pair<int, int>> scans;   // baud, address

    std::vector<TScannedPort> List(int baud, uint8_t address) override
    {
        scans.emplace_back(baud, address);
        if (fail)
            throw std::runtime_error("SetupDiEnumDeviceInterfaces failed. (err=5)");
        // A port this program holds is busy to the scan.
        return ports;
    }
};

// Settings in a file of the test's own.
class TempSettings {
public:
    TempSettings()
        : store([this] { return std::make_unique<QSettings>(dir.filePath(QStringLiteral("KR7700-Config.conf")),
                                                           QSettings::NativeFormat); })
    {
    }
    QTemporaryDir dir;
    TPortSettingsStore store;
};

class RecordingHost : public TPortHost {
public:
    int portStateShown = 0;
    int connectionShown = 0;
    int disconnectedShown = 0;
    int unitLabels = 0;
    std::vector<bool> deviceActions;
    bool gridEnabled = true;
    bool menuButton = false;
    bool openButton = false, closeButton = false;
    QString editAddress;

    void ShowPortState() override { ++portStateShown; }
    void ShowConnectionState() override { ++connectionShown; }
    void ShowDisconnected() override { ++disconnectedShown; }
    void UpdateUnitLabels() override { ++unitLabels; }
    void EnableDeviceActions(bool e) override { deviceActions.push_back(e); }
    void SetGridEnabled(bool e) override { gridEnabled = e; }
    void SetMenuButtonEnabled(bool e) override { menuButton = e; }
    void SetOpenCloseButtons(bool o, bool c) override { openButton = o, closeButton = c; }
    void EditAddressChanged(const QString& t) override { editAddress = t; }

    std::vector<QString> waits;   // every wait note, in order
    int waitDepth = 0;
    std::vector<int> switchSpeeds;
    int switchEnded = 0;
    int scanBaud = 0;
    void BeginWait(const QString& t) override { waits.push_back(t), ++waitDepth; }
    void EndWait() override { --waitDepth; }
    void SwitchProgress(int speed, int, int) override { switchSpeeds.push_back(speed); }
    void SwitchEnded() override { ++switchEnded; }
    void SetScanBaud(int baud) override { scanBaud = baud; }
    std::vector<QString> statusMessages;   // with no wait note up when each came
    void ShowStatusMessage(const QString& t) override { statusMessages.push_back(waitDepth == 0 ? t : QStringLiteral("(during a wait) ") + t); }
};
