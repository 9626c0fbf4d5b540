#pragma once
// The gate every installer file passes before the program hands it to the desktop: an
// installer left in the update folder or just downloaded is started only when it carries the
// publisher's signature. Until a check is installed, the gate refuses everything.
#include <QString>

class InstallerCheck {
public:
    virtual ~InstallerCheck();
    virtual bool Accept(const QString& installerPath) = 0;
    // Checks a file against a signature file of another name (a download before it takes the
    // installer's name); reason says why a file was refused.
    virtual bool AcceptFile(const QString& file, const QString& signatureFile, QString* reason);

    // The check of this run (nullptr puts the refusing one back). The caller keeps ownership.
    static InstallerCheck& Instance();
    static void Install(InstallerCheck* check);
};

class RefusingInstallerCheck final : public InstallerCheck {
public:
    bool Accept(const QString&) override { return false; }
};

// Answers with a fixed verdict and remembers the last file; for tests.
class FixedInstallerCheck final : public InstallerCheck {
public:
    explicit FixedInstallerCheck(bool verdict) : verdict_(verdict) {}
    bool Accept(const QString& installerPath) override
    {
        lastAsked = installerPath;
        return verdict_;
    }
    QString lastAsked;

private:
    bool verdict_;
};
