// Times what the user waits for around the update check and the download:
//  1. creating the About box (the start) with no update server, and with one that never answers;
//  2. a 64 MiB installer from the loopback server, checked, in MB/s, and the longest pause of
//     the GUI thread's event loop meanwhile (a 1 ms timer measures the gaps);
//  3. the check of that installer alone, as it runs right before the installer is opened.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/common/Ed25519InstallerCheck.h"
#include "app/common/IniFile.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/WindowLinks.h"
#include "tests/sim/SimHttpServer.h"
#include "windows/about/About.h"
#include "windows/about/TDownloader.h"

namespace {
class Main : public TMainLink {
public:
    explicit Main(const QString& path) : settings_(path) {}
    TKR7700Adv* Device() override { return nullptr; }
    IniFile& Settings() override { return settings_; }
    QWidget* MainWindow() override { return &window_; }
    void UpdateUnitLabels() override {}
    QString NormalizeDecimalSeparator(const QString& t) const override { return t; }
    QWidget window_;
    IniFile settings_;
};

double StartMs(const QString& settingsPath, const QString& base)
{
    IniFile ini(settingsPath);
    ini.WriteString(QStringLiteral("ProgramParams"), QStringLiteral("UpdateBaseUrl"), base);
    ini.UpdateFile();
    QElapsedTimer t;
    t.start();
    Main main(settingsPath);
    TAboutBox about(main, TVersionInfo::Own());
    main.window_.show();
    QApplication::processEvents();
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("KR7700 Yelstro.ini"));

    SimHttpServer silent;
    silent.Listen();
    SimHttpServer::Reply never;
    never.NeverAnswer = true;
    silent.SetReply(QStringLiteral("/downloads/kr7xxx/software.txt"), never);
    double none = 0, mute = 0;
    for (int i = 0; i < 5; ++i) {
        none += StartMs(settings, QString());
        mute += StartMs(settings, silent.BaseUrl());
    }
    std::printf("About box created and window shown: no server %.2f ms, silent server %.2f ms (mean of 5)\n",
                none / 5, mute / 5);

    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* pem = nullptr;
    const long pemSize = BIO_get_mem_data(bio, &pem);
    Ed25519InstallerCheck check(QByteArray(pem, static_cast<int>(pemSize)));
    BIO_free(bio);
    InstallerCheck::Install(&check);

    const QByteArray body(64 << 20, 'k');
    QByteArray signature(64, '\0');
    size_t sigLength = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &sigLength,
                   reinterpret_cast<const unsigned char*>(body.constData()), static_cast<size_t>(body.size()));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    // The server gets a thread of its own, so its writes are not counted as the program's pauses.
    QThread serverThread;
    auto* server = new SimHttpServer;
    server->SetReply(QStringLiteral("/setup.bin"), SimHttpServer::Ok(body));
    server->SetReply(QStringLiteral("/setup.bin.sig"), SimHttpServer::Ok(signature));
    server->moveToThread(&serverThread);
    serverThread.start();
    QMetaObject::invokeMethod(server, &SimHttpServer::Listen, Qt::BlockingQueuedConnection);

    QObject sink;
    TDownloader downloader;
    downloader.SetURL(server->BaseUrl() + QStringLiteral("/setup.bin"));
    downloader.SetFolder(dir.filePath(QStringLiteral("update")));
    auto state = std::make_shared<TDownloadState>();
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.elapsed());
        gap.restart();
    });
    bool done = false;
    bool ok = false;
    QObject::connect(&downloader, &TDownloader::Terminated, [&](bool good, bool, const QString& reason) {
        done = true;
        ok = good;
        if (!good)
            std::printf("download failed: %s\n", qPrintable(reason));
    });
    QElapsedTimer total;
    total.start();
    gap.start();
    tick.start();
    downloader.Start(&sink, state);
    while (!done)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = total.nsecsElapsed() / 1e9;
    std::printf("64 MiB installer with its signature check: %s in %.2f s, %.1f MB/s; longest GUI pause %lld ms\n",
                ok ? "ok" : "FAILED", seconds, 64.0 * 1.048576 / seconds, static_cast<long long>(longest));
    // The check the program makes each time right before it opens the installer: the whole file
    // read once into memory and verified, nothing remembered from the check above.
    if (ok) {
        const QString file = state->File();
        // Processor time of this thread beside the wall clock: on a busy machine the wall clock
        // also counts the waits for a core.
        auto cpuMs = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
        };
        double best = 1e9, bestCpu = 1e9;
        bool good = true;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            const double cpu0 = cpuMs();
            t.start();
            good = good && check.Check(file, file + QStringLiteral(".sig")) == Ed25519InstallerCheck::Verdict::Good;
            best = std::min(best, t.nsecsElapsed() / 1e6);
            bestCpu = std::min(bestCpu, cpuMs() - cpu0);
        }
        std::printf("64 MiB installer read and verified before opening: %s, best of 5: %.0f ms wall, %.0f ms processor\n",
                    good ? "good" : "REFUSED", best, bestCpu);
    }
    InstallerCheck::Install(nullptr);
    QMetaObject::invokeMethod(server, &QObject::deleteLater);
    serverThread.quit();
    serverThread.wait();
    return ok ? 0 : 1;
}
