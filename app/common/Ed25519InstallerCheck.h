#pragma once
// The publisher's signature on an installer: a detached Ed25519 signature of the whole file in
// "<installer>.sig" (the 64 bytes `openssl pkeyutl -sign -rawin` writes), checked against the
// public key built into the program. A key that the settings could name would let whoever
// writes the settings file choose what runs, so the key is never read from anywhere else.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <mutex>

#include "app/common/InstallerCheck.h"

class Ed25519InstallerCheck final : public InstallerCheck {
public:
    enum class Verdict { Good, NoKey, NoInstaller, NoSignature, BadSignature, TooLarge };

    // The key as PEM ("-----BEGIN PUBLIC KEY-----"); an unusable key refuses every file.
    explicit Ed25519InstallerCheck(const QByteArray& publicKeyPem);
    ~Ed25519InstallerCheck() override;
    Ed25519InstallerCheck(const Ed25519InstallerCheck&) = delete;
    Ed25519InstallerCheck& operator=(const Ed25519InstallerCheck&) = delete;

    bool HasKey() const { return key_ != nullptr; }

    // Checks installerPath against installerPath + ".sig".
    bool Accept(const QString& installerPath) override;
    bool AcceptFile(const QString& file, const QString& signatureFile, QString* reason) override;
    // The same with the reason, for the messages of the download. A good verdict is remembered
    // for the file as it is now (device, inode, size, time: a rename keeps them), so the GUI
    // thread need not hash again the file the download thread has just checked and renamed.
    Verdict Check(const QString& installerPath, const QString& signaturePath);
    static QString VerdictText(Verdict verdict);

    // Files larger than this are refused unread.
    static constexpr qint64 kMaxInstallerBytes = qint64(256) << 20;

    // The publisher's key compiled into the program.
    static QByteArray PublisherKey();

private:
    struct Remembered {
        bool Exists = false;
        qint64 Size = -1;
        QDateTime Modified;
        quint64 Device = 0;
        quint64 Inode = 0;
    };
    static Remembered Identity(const QString& path);
    bool IsRemembered(const Remembered& identity);

    void* key_ = nullptr;   // EVP_PKEY*
    std::mutex mutex_;
    Remembered good_;
};
