#pragma once
// Shows a finished report: a print preview with printing and an "Export PDF" button in the
// program, a recorder in tests (which get the document instead of a modal window).
#include <QString>

class QTextDocument;
class QWidget;

class ReportViewer {
public:
    virtual ~ReportViewer();
    virtual void Show(QWidget* parent, const QTextDocument& document, const QString& title) = 0;

    static ReportViewer& Instance();
    static void Install(ReportViewer* viewer);   // nullptr puts the preview back
};

// The preview dialog (Letter pages, 10 mm margins).
class PreviewReportViewer final : public ReportViewer {
public:
    void Show(QWidget* parent, const QTextDocument& document, const QString& title) override;
};

// Keeps what it was asked to show.
class RecordingReportViewer final : public ReportViewer {
public:
    void Show(QWidget* parent, const QTextDocument& document, const QString& title) override;
    int Shown = 0;
    QString Title;
    QString Html;
    QString PlainText;
};

// Writes the document as a PDF (Letter, 10 mm margins) through a temporary file renamed into
// place; false with the reason in *error.
bool ExportReportPdf(const QTextDocument& document, const QString& path, QString* error);
