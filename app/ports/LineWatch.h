#pragma once
// Whether an open port's line is still there: a pulled USB converter or a closed
// pseudo-terminal leaves the handle open but hung up, and every later transfer on it fails.
#include "platform/comm/Comm.h"

// True when the port hung up (or the handle no longer names an open port). Looks without
// reading or waiting: what is queued on the line stays for its reader.
bool LineHungUp(HANDLE port);
