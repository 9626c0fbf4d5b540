// The publisher's signature on installers: what passes and what is refused.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>

#include "TestKeys.h"
#include "app/common/AtomicFile.h"
#include "app/common/Ed25519InstallerCheck.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing fixture reaches the check as
// an empty key instead of failing here.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from this helper: a failed write is reported, but the
// calling test goes on with whatever the path holds.
void Write(const QString& path, const QByteArray& data)
{
    ASSERT_TRUE(WriteFileAtomically(path, data, kOwnerOnly));
}

using Verdict = Ed25519InstallerCheck::Verdict;

// Gives 0 when stat fails, so two failed lookups compare equal; the tests use it to show that a
// write kept the very same file.
ino_t Inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(InstallerSignature, OnlyTheKeysOwnSignatureOverTheWholeFilePasses)
{
    TestSigningKey publisher;
    TestSigningKey stranger;
    Ed25519InstallerCheck check(publisher.PublicPem());
    ASSERT_TRUE(check.HasKey());
    QTemporaryDir dir;
    const QByteArray installer = QByteArray("MZ installer body ") + QByteArray(100000, 'x');

    // A 63-byte signature is one byte short of an Ed25519 signature, so the check counts it as no
    // signature rather than a wrong one.
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QByteArray> signature;   // nullopt: no .sig file
        Verdict expected;
    } cases[] = {
        {"signed by the publisher", installer, publisher.Sign(installer), Verdict::Good},
        {"one byte changed", QByteArray(installer).replace(5, 1, "Y"), publisher.Sign(installer), Verdict::BadSignature},
        {"signed by someone else", installer, stranger.Sign(installer), Verdict::BadSignature},
        {"no signature file", installer, std::nullopt, Verdict::NoSignature},
        {"short signature", installer, publisher.Sign(installer).left(63), Verdict::NoSignature},
        {"empty installer, signed", QByteArray(), publisher.Sign(QByteArray()), Verdict::Good},
    };
    // Each case gets its own numbered file, so no earlier case's .sig lies beside the "no
    // signature file" case's installer.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("setup%1.exe").arg(++n));
        Write(path, c.file);
        if (c.signature)
            Write(path + QStringLiteral(".sig"), *c.signature);
        EXPECT_EQ(check.Check(path, path + QStringLiteral(".sig")), c.expected);
        // Accept gets only the installer path, yet it must agree with Check given path plus ".sig"
        // in every case, including the one with no .sig file.
        EXPECT_EQ(check.Accept(path), c.expected == Verdict::Good);
    }
    // With neither file present, the missing installer is what gets reported, not the missing
    // signature.
    EXPECT_EQ(check.Check(dir.filePath("missing.exe"), dir.filePath("missing.exe.sig")), Verdict::NoInstaller);
}

TEST(InstallerSignature, AFileChangedAfterItsCheckIsCheckedAgain)
{
    TestSigningKey publisher;
    Ed25519InstallerCheck check(publisher.PublicPem());
    QTemporaryDir dir;
    const QString part = dir.filePath("setup.exe.part");
    const QString sig = dir.filePath("setup.exe.sig");
    Write(part, "body");
    Write(sig, publisher.Sign("body"));
    // A null reason pointer is allowed when the caller wants only the verdict.
    ASSERT_TRUE(check.AcceptFile(part, sig, nullptr));
    // Renamed into place, the same file still passes with its signature beside it.
    const QString target = dir.filePath("setup.exe");
    // The signature was written as setup.exe.sig from the start, so after the rename it already
    // lies beside the target that Accept checks.
    ASSERT_TRUE(QFile::rename(part, target));
    EXPECT_TRUE(check.Accept(target));
    // Another file put in its place does not ride on the earlier verdict.
    Write(target, "evil");
    QString reason;
    // A refusal fills in a reason when one is asked for.
    EXPECT_FALSE(check.AcceptFile(target, sig, &reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST(InstallerSignature, EveryCheckVerifiesWhatTheFileHoldsNow)
{
    // Each attack follows a check that passed, in the same process, and must be refused.
    TestSigningKey publisher;
    Ed25519InstallerCheck check(publisher.PublicPem());
    QTemporaryDir dir;
    // Both bodies are 50013 bytes, so the size alone cannot tell them apart.
    const QByteArray body = QByteArray("MZ installer ") + QByteArray(50000, 'b');
    const QByteArray other = QByteArray("MZ other one ") + QByteArray(50000, 'o');
    struct Case {
        const char* name;
        // Changes what lies at path (or beside it) after the good check; returns the signature to use.
        std::function<QString(const QString& path)> attack;
    };
    const std::vector<Case> cases = {
        {"another file's signature",
         [&](const QString& path) {
             // A genuine publisher signature, but over other bytes than the file holds.
             const QString otherSig = path + QStringLiteral(".other.sig");
             Write(otherSig, publisher.Sign(other));
             return otherSig;
         }},
        {"changed in place with its time stamp restored",
         [&](const QString& path) {
             // Four bytes are overwritten at offset 3 through a handle opened without truncation.
             // The time stamp is then restored, and size and inode are confirmed unchanged, so
             // nothing but the contents differs from the file that passed.
             const QDateTime modified = QFileInfo(path).lastModified();
             const ino_t inode = Inode(path);
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));   // the same file, not a new one
             file.seek(3);
             file.write("EVIL");
             file.close();
             QFile touched(path);
             EXPECT_TRUE(touched.open(QIODevice::ReadWrite));
             EXPECT_TRUE(touched.setFileTime(modified, QFileDevice::FileModificationTime));
             touched.close();
             EXPECT_EQ(QFileInfo(path).lastModified(), modified);
             EXPECT_EQ(QFileInfo(path).size(), body.size());
             EXPECT_EQ(Inode(path), inode);
             return path + QStringLiteral(".sig");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("setup%1.exe").arg(++n));
        Write(path, body);
        Write(path + QStringLiteral(".sig"), publisher.Sign(body));
        // The same file must first pass, so that the refusal below can only come from checking
        // again.
        ASSERT_EQ(check.Check(path, path + QStringLiteral(".sig")), Verdict::Good);
        const QString signature = c.attack(path);
        EXPECT_EQ(check.Check(path, signature), Verdict::BadSignature);
    }
}

TEST(InstallerSignature, SignaturesMadeByTheOpensslToolVerify)
{
    const QString data = QStringLiteral(KR_TEST_DATA "/installer/");
    Ed25519InstallerCheck check(ReadFile(data + QStringLiteral("signer-public.pem")));
    ASSERT_TRUE(check.HasKey());
    // The signature and key here come from the OpenSSL tool rather than from TestSigningKey.
    EXPECT_EQ(check.Check(data + QStringLiteral("setup.bin"), data + QStringLiteral("setup.bin.sig")), Verdict::Good);

    // The key built into the program is a usable Ed25519 key, and it is not the fixture's.
    Ed25519InstallerCheck publisher(Ed25519InstallerCheck::PublisherKey());
    EXPECT_TRUE(publisher.HasKey());
    EXPECT_EQ(publisher.Check(data + QStringLiteral("setup.bin"), data + QStringLiteral("setup.bin.sig")),
              Verdict::BadSignature);

    // Keys of another kind, or no key, refuse everything.
    EXPECT_FALSE(Ed25519InstallerCheck("-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n").HasKey());
    // Without a key the verdict is NoKey, even though both files exist.
    EXPECT_EQ(Ed25519InstallerCheck(QByteArray()).Check(data + "setup.bin", data + "setup.bin.sig"), Verdict::NoKey);
}

} // namespace
