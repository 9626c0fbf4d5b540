/*
 * Supplies the default ways to prompt the user and open help, and lets another pair stand in. Each
 * Instance returns the installed object when one is set, else a function-local static built on
 * first use; Install keeps only the raw pointer, so an installed object must outlive every call
 * made while it is in place, and nullptr brings the default back.
 */
#include "wizard/WizardSeams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace {

class QtWizardPrompter final : public WizardPrompter {
public:
    QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon) override
    {
        QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
        // Plain text, so a caption or cause holding angle brackets is shown as written rather than
        // read as markup.
        box.setTextFormat(Qt::PlainText);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    }
};

class DesktopWizardOpener final : public WizardOpener {
public:
    bool OpenHelp(const QString& helpFile, int /*context*/) override
    {
        // The desktop's viewer has no way to take a context number; a missing file shows nothing.
        if (helpFile.isEmpty() || !QFileInfo(helpFile).isFile())
            return false;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile));
    }
};

WizardPrompter* installedPrompter = nullptr;
WizardOpener* installedOpener = nullptr;

} // namespace

WizardPrompter::~WizardPrompter() = default;
WizardOpener::~WizardOpener() = default;

WizardPrompter& WizardPrompter::Instance()
{
    static QtWizardPrompter qtPrompter;
    return installedPrompter ? *installedPrompter : qtPrompter;
}

void WizardPrompter::Install(WizardPrompter* prompter) { installedPrompter = prompter; }

WizardOpener& WizardOpener::Instance()
{
    static DesktopWizardOpener desktop;
    return installedOpener ? *installedOpener : desktop;
}

void WizardOpener::Install(WizardOpener* opener) { installedOpener = opener; }
