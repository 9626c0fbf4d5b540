#pragma once
// The small window that shows a running installer download ("Download"). It is created once at
// start and shown without being modal; it refuses to close while the download runs, and its
// Cancel button ends the download.
#include <QDialog>
#include <functional>
#include <memory>

#include "app/common/WindowLinks.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TDownloadState;

class TfrmProgressBox : public QDialog, public TDownloadProgressLink {
    Q_OBJECT
public:
    explicit TfrmProgressBox(QWidget* parent = nullptr);

    // Asked before the window closes; it closes only while this says so (no download runs).
    void SetCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }
    void SetDownloadState(std::shared_ptr<TDownloadState> state) { state_ = std::move(state); }
    void SetCaptionText(const QString& text);

    void SetProgressMaximum(qint64 maximum) override;
    void SetProgressPosition(qint64 position) override;
    void RequestClose() override;
    QString DownloadedFile() const override;

    QLabel* lbCaption;
    QProgressBar* ProgressBar1;
    QPushButton* btCancel;

signals:
    void CancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool FormCloseQuery() const;

    std::function<bool()> canClose_;
    std::shared_ptr<TDownloadState> state_;
    qint64 maximum_ = 0;
};
