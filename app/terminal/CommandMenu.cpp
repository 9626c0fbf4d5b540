/*
 * Builds text from a TCommands list: a one-line hint for a single command, and a menu of submenus
 * keyed by category. BuildCommandMenu walks the list in index order, reuses the submenu whose
 * caption matches the command's category or adds a new one, and wires each item to call back with
 * the command's index.
 */
#include "app/terminal/CommandMenu.h"

#include <QAction>
#include <QMenu>

#include "device/commands/Commands.h"
#include "app/common/PlainToolTip.h"

namespace {
const QString kTenBlanks(10, QLatin1Char(' '));

QString Text(const char* field)
{
    return QString::fromUtf8(field);
}

// A menu takes '&' as the mark of a hot key; the captions show it as written.
QString MenuCaption(QString text)
{
    // Doubling each '&' keeps it visible: "R&D" becomes "R&&D", which the menu shows as "R&D"
    // instead of underlining the D.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

QString CommandHintText(const TCMD& command)
{
    return QStringLiteral("cmd: ") + Text(command.Code) + kTenBlanks + Text(command.Description) + kTenBlanks +
           QStringLiteral("Send(Out): ") + Text(command.Out) + kTenBlanks + QStringLiteral("Response(In): ") +
           Text(command.In);
}

QString CommandHintFor(const TCommands& commands, const QString& commandLine)
{
    const TCMD* command = commands.Find(commandLine.toUtf8().constData());
    // An empty string when Find returns null.
    return command ? CommandHintText(*command) : QString();
}

void BuildCommandMenu(QMenu& menu, const TCommands& commands, const std::function<void(int)>& clicked)
{
    // Clearing first means a rebuild after the list changes does not add a second copy of every
    // item.
    menu.clear();
    for (int i = 0; i < commands.Count(); ++i) {
        const TCMD command = commands.Get(i);
        const QString category = MenuCaption(Text(command.Category));
        QMenu* group = nullptr;
        // The search compares against the escaped caption, since that is the text the submenu was
        // created with.
        for (QAction* action : menu.actions())
            if (action->menu() && action->text() == category) {
                group = action->menu();
                break;
            }
        if (!group) {
            group = menu.addMenu(category);
            group->setToolTipsVisible(true);
        }
        QAction* item = group->addAction(MenuCaption(QStringLiteral("0x") + Text(command.Code) + kTenBlanks +
                                                     Text(command.Description)));
        const QString hint = Text(command.Code) + Text(command.Out).mid(2);
        item->setToolTip(PlainToolTip(hint));   // the command file's own text
        item->setStatusTip(hint);
        item->setData(i);
        // The lambda copies the callback and the index. With the menu as the connection context,
        // the connection goes away with the menu. An empty callback makes the item do nothing.
        QObject::connect(item, &QAction::triggered, &menu, [clicked, i] {
            if (clicked)
                clicked(i);
        });
    }
}
