#pragma once
// Whether the controller object's command port hung up (a pulled adapter, a closed line), and
// the cause of a failure in words with that case first. On a gone port every request fails at
// once and no answer can come any more, so a wait for the controller ends instead of running
// out its time, and the user is told that the port is gone rather than that nothing answered.
#include <QString>

class CKr7700Device;

// "the port is gone"
QString PortGoneText();
// True when the last call on the object found the port gone (kErrPortGone), or its registered
// command port has hung up since. Looks without reading, so it may run on a worker while the
// line is idle.
bool PortGone(const CKr7700Device& device);
// PortGoneText() for a gone port, else CommandFailureText(device).
QString LineFailureText(const CKr7700Device& device);
