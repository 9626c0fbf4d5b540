#pragma once
// The simulated controller's parameter memory dump: built from the command set's state when no
// dump was stored, in the layout its firmware text calls for, with a right checksum. Written
// here independently of the program's dump code, so a fault there cannot hide itself.
#include <cstdint>
#include <string>

struct SimCommandState;

// The firmware number of a firmware text ("KR7700 v2.340" -> 340): the digits after the last
// "."; 0 when there are none.
int SimFirmwareNumber(const std::string& firmwareText);
// 333 for firmware up to 333, else 334.
int SimDumpLayout(const SimCommandState& state);
// The dump text of `layout` made from the state (548 or 552 characters, upper-case digits).
// `interfaceBits`: bit 0 RS-485, bit 1 symbolic WAKE, bits 2-4 the baud index.
std::string SimBuildDump(const SimCommandState& state, uint8_t address, uint8_t interfaceBits, int layout);
// The checksum pair of a dump text written into its last two characters.
void SimSealDump(std::string& dump);
// A text of 548 characters beginning "0110" or 552 beginning "0112" (nothing else checked).
bool SimLooksLikeDump(const std::string& text);
