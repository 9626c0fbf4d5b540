#pragma once
// kr7700-talk's memory dump methods: save the controller's dump to a file or print it, and
// write a dump file into the controller after the same checks the program's restore makes.
#include "tests/talk/TalkMethods.h"

// ReadFlashDump [FILE]
bool TalkReadFlashDump(TalkContext& c);
// WriteFlashDump FILE
bool TalkWriteFlashDump(TalkContext& c);
