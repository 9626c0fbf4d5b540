#pragma once
// kr7700-talk's thermistor table read: how many characters came, the 32 lines and which of
// them hold data.
#include "tests/talk/TalkMethods.h"

// ReadThermistorTable
bool TalkReadThermistorTable(TalkContext& c);
