/*
 * Provides shared settings-page widgets: a selectable rich-text result label, a red outcome text,
 * drop-down lists that can be marked as holding no known item, and the Input ERROR! box.
 */
#include "app/pages/shared/PageWidgets.h"

#include <QComboBox>
#include <QLabel>

#include "app/common/Prompter.h"
#include "app/common/PlainToolTip.h"

QLabel* MakeResultLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString SavedIntoControllerText()
{
    return QStringLiteral("The values have been <B>successfully </B>saved into controller");
}

void ShowOutcome(QLabel* label, const QString& success, const QStringList& problems, const QString& stopped)
{
    // success is set as given, as rich text, while problems and the stop line are HTML-escaped so
    // that a tag in a device's text shows as characters.
    if (problems.isEmpty() && stopped.isEmpty()) {
        label->setText(success);
        return;
    }
    QStringList lines;
    for (const QString& p : problems)
        lines << p.toHtmlEscaped();
    if (!stopped.isEmpty())
        lines << stopped.toHtmlEscaped();
    label->setText(QStringLiteral("<font color=\"#b00000\">") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</font>"));
}

QComboBox* MakeChoiceList(QWidget* parent, const QString& objectName, const QStringList& items)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(objectName);
    list->addItems(items);
    // activated fires only on a user's choice, so a setCurrentIndex from code keeps the mark. The
    // empty reason is never shown, because the index always comes from the list.
    QObject::connect(list, &QComboBox::activated, list, [list](int index) { ShowChoice(list, index, QString()); });
    return list;
}

void MarkUnknown(QComboBox* list, const QString& reason)
{
    // Index -1 leaves the list showing no item, and the Marked property records the mark alongside
    // the pink background.
    list->setCurrentIndex(-1);
    list->setToolTip(PlainToolTip(reason));
    list->setStyleSheet(QStringLiteral("QComboBox { background-color: #ffd0d0; }"));
    list->setProperty("Marked", true);
}

void ShowChoice(QComboBox* list, int index, const QString& reasonWhenNone)
{
    if (index < 0 || index >= list->count()) {
        MarkUnknown(list, reasonWhenNone);
        return;
    }
    list->setCurrentIndex(index);
    list->setToolTip(QString());
    list->setStyleSheet(QString());
    list->setProperty("Marked", false);
}

void RefuseInput(QWidget* parent, const QStringList& reasons)
{
    Prompter::Instance().Message(parent, QStringLiteral("Input ERROR!"), reasons.join(QLatin1Char('\n')),
                                 QMessageBox::Warning, QMessageBox::Ok);
}
