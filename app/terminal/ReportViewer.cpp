/*
 * Shows or exports a report document. Instance hands out the viewer set by Install and falls back
 * to a function-local PreviewReportViewer. PreviewReportViewer runs a modal print preview with an
 * added export button, while RecordingReportViewer only stores what it was given. ExportReportPdf
 * writes the PDF through QSaveFile. Preview and export share the same Letter layout.
 */
#include "app/terminal/ReportViewer.h"

#include <QAction>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextDocument>
#include <QToolBar>
#include <memory>

#include "app/common/Prompter.h"
#include "app/common/ProgramGlobals.h"

namespace {
// Stored without ownership: nothing here deletes it, so an installed viewer must outlive every use
// through Instance.
ReportViewer* gInstalled = nullptr;

QPageLayout LetterLayout()
{
    return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
}
} // namespace

ReportViewer::~ReportViewer() = default;

ReportViewer& ReportViewer::Instance()
{
    // Constructed on the first call to Instance, even when a viewer is installed.
    static PreviewReportViewer preview;
    return gInstalled ? *gInstalled : preview;
}

void ReportViewer::Install(ReportViewer* viewer)
{
    gInstalled = viewer;
}

bool ExportReportPdf(const QTextDocument& document, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    {
        // The writer sits in its own block, so it is destroyed and done with the file before
        // commit renames the temporary file into place.
        QPdfWriter writer(&file);
        writer.setPageLayout(LetterLayout());
        writer.setTitle(QStringLiteral("Table of Commands"));
        std::unique_ptr<QTextDocument> copy(document.clone());
        copy->print(&writer);
    }
    // Nothing reaches `path` unless commit succeeds. On either failure `error`, when non-null,
    // gets the file's message.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void PreviewReportViewer::Show(QWidget* parent, const QTextDocument& document, const QString& title)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(LetterLayout());
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(title);
    // paintRequested can fire more than once, for example on opening and after a page setup
    // change, and each time a fresh clone is printed. Capturing `document` by reference holds
    // because exec() below is modal and returns before Show does.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&document](QPrinter* target) {
        std::unique_ptr<QTextDocument> copy(document.clone());
        copy->print(target);
    });
    // The export button is added only when the dialog has a toolbar child; findChild returns the
    // first one it finds.
    if (auto* bar = dialog.findChild<QToolBar*>()) {
        bar->addSeparator();
        QAction* pdf = bar->addAction(QStringLiteral("Export PDF"));
        pdf->setObjectName(QStringLiteral("actExportPdf"));
        QObject::connect(pdf, &QAction::triggered, &dialog, [&dialog, &document] {
            QString path = Prompter::Instance().SaveFileName(&dialog, QStringLiteral("Export PDF"), QString(),
                                                                   QStringLiteral("PDF files (*.pdf)"));
            // An empty path means the save prompt was cancelled.
            if (path.isEmpty())
                return;
            // The check ignores case: "report" becomes "report.pdf", while "Report.PDF" stays as
            // typed.
            if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                path += QStringLiteral(".pdf");
            QString error;
            if (!ExportReportPdf(document, path, &error))
                Prompter::Instance().Message(&dialog, QString::fromUtf8(kProgramTitle),
                                             QStringLiteral("The PDF file was not written: ") + error,
                                             QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
        });
    }
    dialog.exec();
}

void RecordingReportViewer::Show(QWidget*, const QTextDocument& document, const QString& title)
{
    // Each call replaces the kept title and texts, so only the last report remains, while Shown
    // counts every call.
    ++Shown;
    Title = title;
    Html = document.toHtml();
    PlainText = document.toPlainText();
}
