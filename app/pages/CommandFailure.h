#pragma once
// The cause of a failed controller command in words, for the messages of the device pages: the
// object was busy, the controller did not answer, the reply did not fit, or the status bits the
// controller answered with.
#include <QString>

class CKr7700Device;

// Reads the error flags and status word the object keeps from this thread's last call.
QString CommandFailureText(CKr7700Device& device);
