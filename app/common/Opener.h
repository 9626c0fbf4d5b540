#pragma once
// Hands a local file to the desktop (the shell's "open" verb), behind an interface so that
// tests see what would have been opened instead of starting it.
#include <QString>
#include <QStringList>

class Opener {
public:
    virtual ~Opener();
    // False when nothing could be started; callers of the design ignore it.
    virtual bool Open(const QString& localFile) = 0;
    // A web or mail link the user clicked (http, https or mailto only; callers check).
    virtual bool OpenUrl(const QString& url);

    // The opener of this run: the desktop one unless something else was installed (nullptr
    // puts the desktop one back). The caller keeps ownership.
    static Opener& Instance();
    static void Install(Opener* opener);
};

class DesktopOpener final : public Opener {
public:
    bool Open(const QString& localFile) override;
    bool OpenUrl(const QString& url) override;
};

// Remembers what it was asked to open; for tests.
class RecordingOpener final : public Opener {
public:
    bool Open(const QString& localFile) override
    {
        opened.append(localFile);
        return result;
    }
    bool OpenUrl(const QString& url) override
    {
        openedUrls.append(url);
        return result;
    }
    QStringList opened;
    QStringList openedUrls;
    bool result = true;
};
