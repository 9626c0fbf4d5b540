#pragma once
// The wizard's own ways to ask the user and to open help. The library carries its own copy so
// that it never reaches into the program that loaded it; tests install scripted ones.
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

class WizardPrompter {
public:
    virtual ~WizardPrompter();
    virtual QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                                QMessageBox::Icon icon) = 0;
    // "" when the user cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;

    // The Qt one unless a test installed another (nullptr puts the Qt one back).
    static WizardPrompter& Instance();
    static void Install(WizardPrompter* prompter);
};

class WizardOpener {
public:
    virtual ~WizardOpener();
    // Opens the help file at a context number; false when nothing could be shown (not an error).
    virtual bool OpenHelp(const QString& helpFile, int context) = 0;

    static WizardOpener& Instance();
    static void Install(WizardOpener* opener);
};

// Records what it was shown and answers Ok; file dialogs answer from a queue.
class ScriptedWizardPrompter final : public WizardPrompter {
public:
    QMessageBox::StandardButton Message(QWidget*, const QString& caption, const QString& text,
                                        QMessageBox::Icon) override
    {
        Captions << caption;
        Texts << text;
        return QMessageBox::Ok;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return Files.isEmpty() ? QString() : Files.takeFirst();
    }
    QStringList Captions;
    QStringList Texts;
    QStringList Files;
};

class RecordingWizardOpener final : public WizardOpener {
public:
    bool OpenHelp(const QString& helpFile, int context) override
    {
        Files << helpFile;
        Contexts.push_back(context);
        return false;
    }
    QStringList Files;
    QList<int> Contexts;
};
