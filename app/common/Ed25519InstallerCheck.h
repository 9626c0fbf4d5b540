#pragma once
// The publisher's signature on an installer: a detached Ed25519 signature of the whole file in
// "<installer>.sig" (the 64 bytes `openssl pkeyutl -sign -rawin` writes), checked against the
// public key built into the program. A key that the settings could name would let whoever
// writes the settings file choose what runs, so the key is never read from anywhere else.
#include <QByteArray>
#include <QString>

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
    // The same with the reason, for the messages of the download. Every call reads the file
    // again and verifies what it read: a verdict is never remembered, so a file swapped or
    // changed in place (its time stamp put back) is judged by what it holds now. Callers check
    // right before they open.
    Verdict Check(const QString& installerPath, const QString& signaturePath);
    static QString VerdictText(Verdict verdict);

    // Files larger than this are refused unread.
    static constexpr qint64 kMaxInstallerBytes = qint64(256) << 20;

    // The publisher's key compiled into the program.
    static QByteArray PublisherKey();

private:
    void* key_ = nullptr;   // EVP_PKEY*
};
