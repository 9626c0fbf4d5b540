/*
 * Verifies a detached Ed25519 signature over an installer file using OpenSSL. The constructor
 * parses a PEM public key and keeps it only if it is an Ed25519 key. Check reads the installer and
 * its signature, each through a single descriptor into private memory, and verifies exactly those
 * bytes in one call. Accept and AcceptFile reduce the Verdict to a boolean, with AcceptFile also
 * passing VerdictText back as the reason.
 */
#include "app/common/Ed25519InstallerCheck.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KrPublisherKey.h"

namespace {
// key_ is held as an untyped pointer; every OpenSSL call reaches the key through this cast.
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
    // A key of another type, or PEM that does not parse, leaves key_ null, and Check then answers
    // NoKey for every file.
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
    // Every verdict other than Good, including NoKey and TooLarge, counts as a refusal.
    return Check(installerPath, installerPath + QStringLiteral(".sig")) == Verdict::Good;
}

namespace {
// A file's bytes in memory of their own. The memory is mapped with all its pages at once: an
// installer of tens of megabytes read into memory faulted in page by page takes several times
// as long as the read and the verification together.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes()
    {
        if (data_)
            ::munmap(data_, size_);
    }
    // The size is recorded even for zero, where nothing is mapped and Data points at a one-byte
    // member, so callers get a usable pointer for an empty file. If mapping fails, data_ stays
    // null and the destructor unmaps nothing.
    bool Allocate(size_t size)
    {
        size_ = size;
        if (size == 0)
            return true;
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (data == MAP_FAILED)
            return false;
        data_ = static_cast<unsigned char*>(data);
        return true;
    }
    unsigned char* Data() { return data_ ? data_ : &empty_; }
    size_t Size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    unsigned char empty_ = 0;
};

enum class ReadResult { Read, Unreadable, TooLarge };

// The whole file through one descriptor, checked to be a regular file of at most limit bytes.
// What is verified is this one read, not whatever a second read of the path would find.
ReadResult ReadWholeFile(const QString& path, qint64 limit, FileBytes& bytes)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; such a file is then refused
    // by the S_ISREG check. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ReadResult::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    // The limit is checked against the measured size before any memory is taken; for the
    // signature, called with limit 64, a 65-byte file becomes TooLarge.
    if (st.st_size > limit) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    if (!bytes.Allocate(static_cast<size_t>(st.st_size))) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    size_t got = 0;
    bool failed = false;
    // A file that grows or shrinks while it is read is not the file that was measured.
    for (;;) {
        // Once the measured size is read, one more byte is asked for: 0 means the file ended where
        // fstat said, while a byte read (the file grew) or an error fails.
        if (got == bytes.Size()) {
            char probe = 0;
            const ssize_t more = ::read(fd, &probe, 1);
            // EINTR only interrupts the call; the read is retried.
            if (more < 0 && errno == EINTR)
                continue;
            failed = more != 0;
            break;
        }
        const ssize_t n = ::read(fd, bytes.Data() + got, bytes.Size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return before the buffer is full means the file shrank: fstat said 100 bytes,
        // only 60 arrive, and the result is Unreadable.
        if (n <= 0) {
            failed = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return failed ? ReadResult::Unreadable : ReadResult::Read;
}
} // namespace

Ed25519InstallerCheck::Verdict Ed25519InstallerCheck::Check(const QString& installerPath, const QString& signaturePath)
{
    if (!key_)
        return Verdict::NoKey;
    FileBytes installer;
    switch (ReadWholeFile(installerPath, kMaxInstallerBytes, installer)) {
    case ReadResult::Read: break;
    case ReadResult::TooLarge: return Verdict::TooLarge;
    case ReadResult::Unreadable: return Verdict::NoInstaller;
    }
    FileBytes signature;
    // A signature file of any other length gives NoSignature, whether it is shorter than 64 bytes
    // or refused as too large.
    if (ReadWholeFile(signaturePath, 64, signature) != ReadResult::Read || signature.Size() != 64)
        return Verdict::NoSignature;

    bool good = false;
    // Ed25519 takes no digest, so init gets none and the whole message goes to the one-shot
    // EVP_DigestVerify. A failed context allocation leaves good false and gives BadSignature.
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
        if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, Key(key_)) == 1)
            good = EVP_DigestVerify(ctx, signature.Data(), signature.Size(), installer.Data(), installer.Size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    return good ? Verdict::Good : Verdict::BadSignature;
}

bool Ed25519InstallerCheck::AcceptFile(const QString& file, const QString& signatureFile, QString* reason)
{
    // reason is left untouched when the verdict is Good.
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
    // Reached only for a value outside the enum, which gives empty text.
    return QString();
}
