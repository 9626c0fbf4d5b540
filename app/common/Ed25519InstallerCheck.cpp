#include "app/common/Ed25519InstallerCheck.h"

#include <QFile>
#include <QFileInfo>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "KrPublisherKey.h"

namespace {
EVP_PKEY* Key(void* key)
{
    return static_cast<EVP_PKEY*>(key);
}
} // namespace

Ed25519InstallerCheck::Ed25519InstallerCheck(const QByteArray& publicKeyPem)
{
    BIO* bio = BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
    if (!bio)
        return;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    key_ = key;
}

Ed25519InstallerCheck::~Ed25519InstallerCheck()
{
    EVP_PKEY_free(Key(key_));
}

QByteArray Ed25519InstallerCheck::PublisherKey()
{
    return QByteArray(kPublisherKeyPem);
}

bool Ed25519InstallerCheck::Accept(const QString& installerPath)
{
    return Check(installerPath, installerPath + QStringLiteral(".sig")) == Verdict::Good;
}

Ed25519InstallerCheck::Remembered Ed25519InstallerCheck::Identity(const QString& path)
{
    Remembered identity;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return identity;
    identity.Exists = true;
    identity.Size = st.st_size;
    identity.Modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    identity.Device = st.st_dev;
    identity.Inode = st.st_ino;
    return identity;
}

bool Ed25519InstallerCheck::IsRemembered(const Remembered& identity)
{
    std::lock_guard lock(mutex_);
    return identity.Exists && good_.Exists && identity.Size == good_.Size && identity.Modified == good_.Modified
           && identity.Device == good_.Device && identity.Inode == good_.Inode;
}

Ed25519InstallerCheck::Verdict Ed25519InstallerCheck::Check(const QString& installerPath, const QString& signaturePath)
{
    if (!key_)
        return Verdict::NoKey;
    const Remembered identity = Identity(installerPath);
    if (!identity.Exists)
        return Verdict::NoInstaller;
    if (identity.Size > kMaxInstallerBytes)
        return Verdict::TooLarge;

    QFile signatureFile(signaturePath);
    if (!QFileInfo(signaturePath).isFile() || QFileInfo(signaturePath).size() != 64
        || !signatureFile.open(QIODevice::ReadOnly))
        return Verdict::NoSignature;
    const QByteArray signature = signatureFile.readAll();
    if (signature.size() != 64)
        return Verdict::NoSignature;
    if (IsRemembered(identity))
        return Verdict::Good;

    QFile file(installerPath);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::NoInstaller;
    // Ed25519 signs the message as a whole, so the file is mapped rather than copied.
    const qint64 size = file.size();
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    QByteArray copy;
    if (size > 0 && !data) {
        copy = file.readAll();
        if (copy.size() != size)
            return Verdict::NoInstaller;
        data = reinterpret_cast<const uchar*>(copy.constData());
    }
    static const uchar empty = 0;
    if (!data)
        data = &empty;

    bool good = false;
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
        if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, Key(key_)) == 1)
            good = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                    static_cast<size_t>(signature.size()), data, static_cast<size_t>(size))
                   == 1;
        EVP_MD_CTX_free(ctx);
    }
    if (!good)
        return Verdict::BadSignature;
    // The file may have changed while it was read; only what is still there now is remembered.
    if (const Remembered now = Identity(installerPath); now.Exists && now.Size == identity.Size
                                                          && now.Modified == identity.Modified
                                                          && now.Inode == identity.Inode) {
        std::lock_guard lock(mutex_);
        good_ = identity;
    }
    return Verdict::Good;
}

bool Ed25519InstallerCheck::AcceptFile(const QString& file, const QString& signatureFile, QString* reason)
{
    const Verdict verdict = Check(file, signatureFile);
    if (verdict != Verdict::Good && reason)
        *reason = VerdictText(verdict);
    return verdict == Verdict::Good;
}

QString Ed25519InstallerCheck::VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Good:
        return QStringLiteral("the installer carries the publisher's signature");
    case Verdict::NoKey:
        return QStringLiteral("the program holds no usable publisher key");
    case Verdict::NoInstaller:
        return QStringLiteral("the installer file could not be read");
    case Verdict::NoSignature:
        return QStringLiteral("the installer has no signature file");
    case Verdict::BadSignature:
        return QStringLiteral("the installer's signature is not the publisher's");
    case Verdict::TooLarge:
        return QStringLiteral("the installer is too large");
    }
    return QString();
}
