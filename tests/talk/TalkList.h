#pragma once
// "kr7700-talk list": the serial ports and what the probe found on each, as name=value lines.
// Returns the exit code.
#include <cstdint>

int TalkList(int baud, uint8_t address);
