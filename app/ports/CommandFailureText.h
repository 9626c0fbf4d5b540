#pragma once
// Why a request to the controller failed, in the few words every window uses for it. The words
// for each cause are the device layer's own (CKr7700Device::LastFailureText): a page, a window
// and the command line tool name one cause alike. Here the gone line comes first: on a port that
// hung up every request fails at once and no answer can come any more, so the user is told that
// the port is gone rather than that nothing answered, and a wait for the controller ends instead
// of running out its time.
#include <QString>

class CKr7700Device;

// "the port is gone"
QString PortGoneText();
// True when the last call on the object found the port gone (kErrPortGone), or an open port of
// the object hung up since: the command port, and the stream port too when `withStream`. Looks
// without reading, so it may run on a worker while the line is idle.
bool PortGone(const CKr7700Device& device, bool withStream = false);
// Why the last call on the object failed: PortGoneText() when the command port is gone (unless
// the object was busy: then nothing was sent), else the device's words ("no reply", "the
// controller is busy with another transfer", "controller status 0x0010 (...)", ...).
QString CommandFailureText(const CKr7700Device& device);
