// How long the file page takes to check and load a 64 KiB image (4,096 data records and the end
// record) held in memory: the record check alone, the whole load of a downloaded HEX file in the
// window, and the same from a password-protected archive. Target: under 50 ms each.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "device/enum/EnumSerial.h"
#include "wizard/FirmwareLines.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

QByteArray MakeHex(int size)
{
    QByteArray text;
    for (int at = 0; at < size; at += 16) {
        QByteArray record;
        record.append(char(16)).append(char(at >> 8)).append(char(at & 0xFF)).append(char(0));
        for (int i = 0; i < 16; ++i)
            record.append(char((at + i) * 131 + 7));
        int sum = 0;
        for (char b : record)
            sum += static_cast<unsigned char>(b);
        record.append(char(-sum & 0xFF));
        text += ":" + record.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

// Median and worst of `runs` timings in milliseconds.
void Measure(const char* what, int runs, const std::function<bool()>& body)
{
    std::vector<double> ms;
    body();   // warm-up: first allocations and caches
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            std::printf("%-44s FAILED\n", what);
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.2f ms   worst %7.2f ms   (%d runs, target < 50 ms)\n", what, ms[ms.size() / 2],
                ms.back(), runs);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    // The password goes to a settings file of the bench's own, never the user's.
    SetSettingsFilePath(home.filePath(QStringLiteral("bench.ini")).toStdString());
    ScriptedWizardPrompter prompter;
    WizardPrompter::Install(&prompter);

    const QByteArray hex = MakeHex(64 * 1024);
    std::printf("image: %lld bytes of text, %lld records\n", static_cast<long long>(hex.size()),
                static_cast<long long>(hex.count('\n')));

    Measure("record check (TFirmwareLines)", 50, [&] {
        TFirmwareLines lines;
        lines.Clear();
        lines.AddPart(hex);
        return lines.Finish() && lines.Lines().size() == 4097;
    });

    TfrmWizard window(nullptr);
    Measure("downloaded HEX file loaded in the window", 50, [&] {
        return window.LoadDownloadedFirmware(hex, QStringLiteral("fw.hex")) && window.memImport.size() == 4097;
    });

    // The archive: Info-ZIP with the password from the settings file.
    const char password[] = "Bn7#k2Lq";
    QFile ini(QString::fromStdString(SettingsFilePath()));
    if (ini.open(QIODevice::WriteOnly)) {
        ini.write(QByteArray("[ProgramParams]\nFirmwareArchivePassword=") + password + "\n");
        ini.close();
    }
    QFile hexFile(home.filePath("fw.hex"));
    if (hexFile.open(QIODevice::WriteOnly)) {
        hexFile.write(hex);
        hexFile.close();
    }
    for (const char* method : {"deflate", "bzip2"}) {
        QProcess zip;
        zip.setWorkingDirectory(home.path());
        const QString name = QStringLiteral("fw-%1.dx").arg(QLatin1String(method));
        zip.start(QStringLiteral("zip"), {"-q", "-P", password, "-Z", method, name, "fw.hex"});
        if (!zip.waitForFinished(30000) || zip.exitCode() != 0) {
            std::printf("zip is not available: archive timings skipped\n");
            break;
        }
        QFile f(home.filePath(name));
        f.open(QIODevice::ReadOnly);
        const QByteArray archive = f.readAll();
        const QByteArray what = QByteArray("downloaded archive (") + method + ") in the window";
        Measure(what.constData(), 50, [&] {
            return window.LoadDownloadedFirmware(archive, name) && window.memImport.size() == 4097;
        });
    }
    if (!prompter.Texts.isEmpty())
        std::printf("messages: %s\n", qPrintable(prompter.Texts.join(QStringLiteral(" | "))));
    WizardPrompter::Install(nullptr);
    return 0;
}
