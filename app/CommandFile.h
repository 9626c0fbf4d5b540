#pragma once
// The command descriptions beside the program ("CmdFormat.ini"): read once at start. Without
// them the terminal and the RS-485 probe cannot put a command's data into its frame, so a file
// that is missing, unreadable or holds no command is said once: a message box with the path,
// and a message report in the error log.
#include <QString>
#include <stdexcept>

class Prompter;
class TCommands;

// What went wrong with the file, as the error log records it.
class ECommandFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills commands (and the request and reply formats) from path. False when nothing usable was
// read; the user has then been told why.
bool LoadCommandFile(const QString& path, TCommands& commands, Prompter& prompter);
