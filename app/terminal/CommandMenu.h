#pragma once
// The terminal's hint line and its "Commands" menu, both filled from the command descriptions.
#include <QString>
#include <functional>

class QMenu;
class TCMD;
class TCommands;

// "cmd: 4B          <description>          Send(Out): ...          Response(In): ..."
QString CommandHintText(const TCMD& command);
// The hint for a command line as typed: the first described command whose code begins it;
// "" when none does.
QString CommandHintFor(const TCommands& commands, const QString& commandLine);

// Fills `menu` with one item per category (in the order of each category's first command)
// and under it one item per command, in file order. An item's data is the command's index.
void BuildCommandMenu(QMenu& menu, const TCommands& commands, const std::function<void(int)>& clicked);
