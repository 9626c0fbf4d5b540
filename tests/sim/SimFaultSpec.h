#pragma once
// The simulator's misbehaviours as text, for kr7700-sim's --fault options and its control FIFO:
//
//   KIND[:ARG[,ARG]][@CC]      switch a fault on (for every command, or only for command code CC)
//   KIND[@CC] off              switch it off again
//   clear                      every fault off
//
// A command with faults of its own (@CC) answers by those alone; the faults for all commands do
// not reach it.
#include <string>
#include <vector>

class SimController;

// Applies one fault line ("silent", "delay:500@34", "status:0010 off", "clear"). Returns an empty
// text on success, else what is wrong, naming the value and the range it must lie in; nothing
// changes then.
std::string ApplySimFault(SimController& sim, const std::string& line);

// The kinds and their arguments, one per line, for --help.
std::string SimFaultHelp();

// Every kind, for tests that go through them all.
std::vector<std::string> SimFaultKinds();
