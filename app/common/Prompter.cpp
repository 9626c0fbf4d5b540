/*
 * Dialogs go through Prompter::Instance: the installed prompter if one was set, or else a static
 * QtPrompter that shows real Qt dialogs. ScriptedPrompter records each question in asked_ and
 * answers from queued buttons and texts. ShowMessage, ShowException and Confirm all build on
 * Message, with the program title as caption. FitCaption widens each box so that its title-bar
 * caption is not cut, nor, in message boxes, its longer lines.
 */
#include "app/common/Prompter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/ProgramGlobals.h"

namespace {
// A function-local static: the Qt prompter is made on first use.
QtPrompter& QtOne()
{
    static QtPrompter prompter;
    return prompter;
}
Prompter* InstalledPrompter = nullptr;
} // namespace

Prompter::~Prompter() = default;

// Measures the caption in the bold title font, adds title-bar room, and makes the box keep that
// width by the means its type respects; returns the width asked for.
int FitCaption(QDialog& box)
{
    // Title bars draw the caption in a bold face beside an icon and three buttons; the room
    // they take is about that of 160 pixels on common desktops.
    constexpr int kTitleBarRoom = 160;
    QFont font = box.font();
    font.setBold(true);
    // The title bar shows the program's name after the box's own title ("Start T-regulation —
    // KR7700 Yelstro"): the whole line is what must fit.
    QString title = box.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // Skipped when the title already ends with the program name, so the name is not counted twice;
    // title "Start" with display name "P" becomes "Start — P".
    if (!program.isEmpty() && !title.endsWith(program))
        title += QStringLiteral(" \u2014 ") + program;
    // Example: a caption 300 px wide in bold asks for 460 px.
    int width = QFontMetrics(font).horizontalAdvance(title) + kTitleBarRoom;
    // An input box keeps its layout's own minimum whatever it is given: its prompt sets the width.
    if (qobject_cast<QInputDialog*>(&box)) {
        // A wider prompt label raises the layout's minimum, which the input dialog does keep.
        // Without a label the box falls through to the spacer path below.
        if (auto* prompt = box.findChild<QLabel*>()) {
            // The box's margins plus 11 px a side are taken off, so that label and margins
            // together come to the width.
            const QMargins margins = box.contentsMargins() + QMargins(11, 0, 11, 0);
            prompt->setMinimumWidth(width - margins.left() - margins.right());
            return width;
        }
    }
    // A message box breaks its lines at its own narrow limit, even inside "RS232-BIN-19200":
    // lines up to a readable length stay whole.
    if (auto* message = qobject_cast<QMessageBox*>(&box)) {
        constexpr int kIconRoom = 100, kLongestLine = 720;
        int longest = 0;
        for (const QString& line : message->text().split(QLatin1Char('\n')))
            longest = qMax(longest, box.fontMetrics().horizontalAdvance(line));
        // kLongestLine caps the width. Example: an 800 px line gives min(900, 720) = 720; a 200 px
        // line gives 300, and the caption width wins when it is larger.
        width = qMax(width, qMin(longest + kIconRoom, kLongestLine));
    }
    // Message boxes size themselves from their layouts when shown and pass over a minimum width;
    // a spacer in the layout is what they keep.
    auto* spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The spacer spans all columns of a new last row, so it widens the grid without moving
    // existing cells.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else if (auto* column = qobject_cast<QBoxLayout*>(box.layout()))
        column->addSpacerItem(spacer);
    else {
        // With no known layout the spacer has nowhere to go; the minimum width is raised instead,
        // never lowered.
        delete spacer;
        box.setMinimumWidth(qMax(box.minimumWidth(), width));
    }
    return width;
}

// Install(nullptr) brings back the Qt prompter; an installed prompter is not owned here.
Prompter& Prompter::Instance()
{
    return InstalledPrompter ? *InstalledPrompter : QtOne();
}

void Prompter::Install(Prompter* prompter)
{
    InstalledPrompter = prompter;
}

void Prompter::ShowMessage(QWidget* parent, const QString& text)
{
    Message(parent, QString::fromUtf8(kProgramTitle), text, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompter::ShowException(QWidget* parent, const QString& text)
{
    Message(parent, QString::fromUtf8(kProgramTitle), text, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
}

bool Prompter::Confirm(QWidget* parent, const QString& text)
{
    // Any answer other than Yes, closing the box included, counts as false.
    return Message(parent, QString::fromUtf8(kProgramTitle), text, QMessageBox::Question,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) == QMessageBox::Yes;
}

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton)
{
    // The constructor gets empty text, and the real text is set after the format is made plain, so
    // text that looks like markup is shown as written.
    auto box = std::make_unique<QMessageBox>(icon, caption, QString(), buttons, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    // Fitted before exec, so the spacer is already in the layout when the box sizes itself.
    FitCaption(*box);
    return box;
}

QMessageBox::StandardButton QtPrompter::Message(QWidget* parent, const QString& caption, const QString& text,
                                                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    const std::unique_ptr<QMessageBox> box = NewMessageBox(parent, caption, text, icon, buttons, defaultButton);
    // exec returns the value of the standard button pressed, cast back to the enum.
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

bool QtPrompter::InputText(QWidget* parent, const QString& caption, const QString& prompt, QString& value)
{
    QInputDialog box(parent);
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    // The prompt may name a file or quote a reply: shown as it is, never as markup.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // The caller's value is offered as the starting text and is overwritten only on OK.
    box.setTextValue(value);
    FitCaption(box);
    if (box.exec() != QDialog::Accepted)
        return false;
    value = box.textValue();
    return true;
}

QString QtPrompter::OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    // An empty string means the dialog was cancelled.
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompter::SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString QtPrompter::SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& caption, const QString& dir,
                                                   const QString& filter)
{
    // Picking an existing file returns it without asking about overwriting.
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

QString QtPrompter::ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QMessageBox::StandardButton QtPrompter::HtmlDialog(QWidget* parent, const THtmlDialog& dialog)
{
    // Built by hand: a wrapping rich-text label, then a row of up to three buttons pushed right by
    // the stretch. Left answers Yes, centre Ok and right Cancel.
    QDialog box(parent);
    box.setWindowTitle(dialog.Caption);
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QLabel(dialog.Text, &box);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Closing the box without a button leaves Cancel, the same answer as the right button.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    auto addButton = [&](const QString& caption, QMessageBox::StandardButton result) {
        auto* button = new QPushButton(caption, &box);
        // answer and box are captured by reference; both live until exec returns.
        QObject::connect(button, &QPushButton::clicked, &box, [&answer, &box, result] {
            answer = result;
            box.accept();
        });
        buttons->addWidget(button);
        return button;
    };
    // A hidden left button is never created, so Yes cannot be answered.
    if (dialog.LeftVisible)
        addButton(dialog.LeftCaption, QMessageBox::Yes);
    QPushButton* centre = addButton(dialog.CentreCaption, QMessageBox::Ok);
    addButton(dialog.RightCaption, QMessageBox::Cancel);
    // The centre button is the default, so Return answers Ok.
    centre->setDefault(true);
    layout->addLayout(buttons);
    FitCaption(box);
    // The size is applied only when both dimensions are positive, and never below the size hint.
    if (dialog.Width > 0 && dialog.Height > 0)
        box.resize(qMax(dialog.Width, box.sizeHint().width()), qMax(dialog.Height, box.sizeHint().height()));
    box.exec();
    return answer;
}

QMessageBox::StandardButton ScriptedPrompter::HtmlDialog(QWidget*, const THtmlDialog& dialog)
{
    // The whole dialog description is kept in asked.html for tests to inspect.
    Asked asked{Asked::Html, dialog.Caption, dialog.Text, QMessageBox::NoIcon, {}};
    asked.html = dialog;
    asked_.push_back(asked);
    if (!buttons_.empty()) {
        const auto answer = buttons_.front();
        buttons_.pop_front();
        return answer;
    }
    // With nothing queued, the scripted HTML dialog answers Ok, the centre button's answer.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton ScriptedPrompter::Message(QWidget*, const QString& caption, const QString& text,
                                                      QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    // Queued buttons are returned in order, whether or not this box offers them.
    asked_.push_back({Asked::Message, caption, text, icon, buttons});
    if (!buttons_.empty()) {
        const auto answer = buttons_.front();
        buttons_.pop_front();
        return answer;
    }
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    // Without a queued answer or a default, the first offered of Cancel, No and Ok is returned:
    // Yes|No gives No.
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (buttons.testFlag(b))
            return b;
    return QMessageBox::NoButton;
}

QString ScriptedPrompter::NextText(Asked::Kind kind, const QString& caption, const QString& text, bool* answered)
{
    asked_.push_back({kind, caption, text, QMessageBox::NoIcon, {}});
    // An empty queue answers nothing and returns a null string, as a cancelled dialog would.
    if (texts_.empty()) {
        *answered = false;
        return QString();
    }
    // A queued null QString scripts a cancel: it is used up and answered is false, while an empty
    // non-null string counts as an answer.
    QString answer = texts_.front();
    texts_.pop_front();
    *answered = !answer.isNull();
    return answer;
}

bool ScriptedPrompter::InputText(QWidget*, const QString& caption, const QString& prompt, QString& value)
{
    bool answered = false;
    const QString answer = NextText(Asked::Input, caption, prompt, &answered);
    // Records the text the caller offered on the entry that NextText just added.
    if (!asked_.empty())
        asked_.back().proposed = value;
    // When unanswered, value stays as it was, as a cancel in the real dialog leaves it.
    if (answered)
        value = answer;
    return answered;
}

QString ScriptedPrompter::OpenFileName(QWidget*, const QString& caption, const QString&, const QString&)
{
    bool answered = false;
    // Returns the next queued text, or null when it scripts a cancel or nothing is queued; the
    // folder and filter are ignored.
    return NextText(Asked::OpenFile, caption, QString(), &answered);
}

QString ScriptedPrompter::SaveFileName(QWidget*, const QString& caption, const QString&, const QString&)
{
    bool answered = false;
    return NextText(Asked::SaveFile, caption, QString(), &answered);
}

QString ScriptedPrompter::ExistingDirectory(QWidget*, const QString& caption, const QString&)
{
    bool answered = false;
    return NextText(Asked::Directory, caption, QString(), &answered);
}
