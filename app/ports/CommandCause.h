#pragma once
// Why the last command on the controller object failed, in a few words, for the windows that
// cannot reach the pages' texts: "the port is gone" when the command port hung up (a pulled
// adapter, a closed line), else the cause the device information gives ("no reply", "the
// controller refused it (status 0x0010)", ...).
#include <QString>

class CKr7700Device;

QString CommandCause(const CKr7700Device& device);
// True when a port of the object that is open hung up: the command port, and the stream port
// too when `withStream`.
bool PortGone(const CKr7700Device& device, bool withStream = false);
