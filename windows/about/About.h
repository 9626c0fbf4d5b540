#pragma once
// The About box: the program's version record and build date, the maker's contact lines, and,
// when the update server lists a newer release, a link that downloads its installer. Created
// once at start; its creation also puts the version into the main window's caption and asks
// the update server (without holding up the start).
#include <QDialog>
#include <QPointer>
#include <memory>

#include "app/common/WindowLinks.h"
#include "windows/about/TDownloader.h"
#include "windows/about/VersionInfo.h"

class QLabel;
class QPushButton;
class TMainLink;
class TUpdateCheck;
class TfrmProgressBox;

class TAboutBox : public QDialog, public TBackgroundWorkLink {
    Q_OBJECT
public:
    TAboutBox(TMainLink& main, const TVersionInfo& version, QWidget* parent = nullptr);
    ~TAboutBox() override;

    void SetProgressBox(TfrmProgressBox* box);
    // "UPDATE" downloads the offered installer; the maker's web and mail links go to the desktop;
    // anything else does nothing.
    void labelAnchorClick(const QString& anchor);
    bool FormHelp(int context);

    // 1 while a download runs.
    int Tag() const { return tag_; }
    bool UseAltUpdateFolder() const;
    TUpdateCheck* UpdateCheck() const { return check_; }
    // For tests: shorter time-outs and smaller caps.
    void SetDownloadLimits(const TDownloadLimits& limits) { limits_ = limits; }
    void CancelDownload();
    // The main window closes: a running download is cancelled, its thread joined and its partial
    // files removed; nothing of it is told or opened afterwards.
    void StopWork() override;

    // The version record as read at creation.
    QString ProductName, InternalName, FileVersion, LegalCopyright, CompanyName, FileDescription, Comments,
        LegalTrademarks;
    QString UpdateFileName;   // installer named by the update list ("" until one is read)
    QString FProgramPath;
    QString FDownloadTarget;  // quoted path of the installer being downloaded

    QLabel* label = nullptr;
    QPushButton* OKButton = nullptr;

signals:
    // After a download has ended and the box is back at rest (tag 0).
    void DownloadEnded(bool ok, bool cancelled, const QString& reason);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void FormCreate();
    void UpdateCheckFinished();
    void SetLabelText();
    void StartDownload();
    void DownloaderTerminated(bool ok, bool cancelled, const QString& reason);
    void TakeProgressBox();
    void ReturnProgressBox();

    TMainLink& main_;
    TVersionInfo version_;
    TUpdateCheck* check_ = nullptr;
    QPointer<TfrmProgressBox> progress_;
    QPointer<QWidget> progressHome_;   // the progress box's owner while no download runs
    TDownloader* downloader_ = nullptr;
    TDownloadLimits limits_;
    QString remoteVersion_;
    bool offer_ = false;
    int tag_ = 0;
};
