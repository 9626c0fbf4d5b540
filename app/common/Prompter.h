#pragma once
// Every message box, input box and file dialog of the program goes through one Prompter, so
// that tests answer them from a script and an offscreen run never waits on a modal window.
// The texts and captions stay the program's own; only the way they reach the user varies.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

class QDialog;
class QWidget;

// Makes a box at least wide enough for its caption to show whole in the title bar, beside the
// title bar's own buttons: a short text must not cut a long caption. A message box also keeps
// lines of a readable length whole. Returns the width asked.
int FitCaption(QDialog& box);

// The box QtPrompter::Message shows. Its text is plain: messages carry what controllers, files
// and servers said, and none of that is ever markup. Built apart so tests can look at it.
std::unique_ptr<QMessageBox> NewMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A message dialog with an HTML text and three buttons: left (answers Yes), centre (answers Ok,
// the default) and right (answers Cancel); closing the window answers Cancel.
struct THtmlDialog {
    QString Caption;
    QString Text;
    QString LeftCaption = QStringLiteral("Help");
    bool LeftVisible = true;
    QString CentreCaption = QStringLiteral("Ok");
    QString RightCaption = QStringLiteral("Cancel");
    int Width = 0;    // 0: fitted to the text
    int Height = 0;
};

class Prompter {
public:
    virtual ~Prompter();

    virtual QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    // True when the user accepted; value holds the start text and receives the answer.
    virtual bool InputText(QWidget* parent, const QString& caption, const QString& prompt, QString& value) = 0;
    // "" when the user cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) = 0;
    virtual QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    // Yes (left), Ok (centre) or Cancel (right or closed).
    virtual QMessageBox::StandardButton HtmlDialog(QWidget* parent, const THtmlDialog& dialog) = 0;
    // A save dialog that asks nothing about an existing file: its caller asks in its own words.
    virtual QString SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& caption, const QString& dir,
                                                    const QString& filter)
    {
        return SaveFileName(parent, caption, dir, filter);
    }

    // A plain box with an OK button under the program's title.
    void ShowMessage(QWidget* parent, const QString& text);
    // The box the application shows for an exception nobody else took.
    void ShowException(QWidget* parent, const QString& text);
    // A confirmation with Yes and No; true for Yes.
    bool Confirm(QWidget* parent, const QString& text);

    // The prompter of this run: the Qt one unless something else was installed. Installing
    // nullptr puts the Qt one back. The caller keeps ownership of what it installs.
    static Prompter& Instance();
    static void Install(Prompter* prompter);
};

// The real dialogs.
class QtPrompter final : public Prompter {
public:
    QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    bool InputText(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    QMessageBox::StandardButton HtmlDialog(QWidget* parent, const THtmlDialog& dialog) override;
    QString SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& caption, const QString& dir,
                                            const QString& filter) override;
};

// Answers from a script and remembers every question; for tests. An unscripted message box
// gets its default button (or, without one, Cancel / No / OK, whichever it offers first);
// unscripted input and file questions are cancelled.
class ScriptedPrompter final : public Prompter {
public:
    struct Asked {
        enum Kind { Message, Input, OpenFile, SaveFile, Directory, Html } kind;
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        THtmlDialog html;   // the whole dialog, for Html
        QString proposed;   // the text an input box offered, for Input
    };

    void AnswerButton(QMessageBox::StandardButton button) { buttons_.push_back(button); }
    void AnswerText(const QString& text) { texts_.push_back(text); }   // input boxes and file dialogs
    void CancelText() { texts_.push_back(QString()); }

    const std::vector<Asked>& Questions() const { return asked_; }
    int Count() const { return static_cast<int>(asked_.size()); }
    void Forget() { asked_.clear(); }

    QMessageBox::StandardButton Message(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    bool InputText(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    // Scripted from the button answers; unscripted it answers Ok, the dialog's default.
    QMessageBox::StandardButton HtmlDialog(QWidget* parent, const THtmlDialog& dialog) override;

private:
    QString NextText(Asked::Kind kind, const QString& caption, const QString& text, bool* answered);
    std::deque<QMessageBox::StandardButton> buttons_;
    std::deque<QString> texts_;
    std::vector<Asked> asked_;
};
