#pragma once
// Why a port could not be opened, in words a person at the bench can act on.
#include <QByteArray>
#include <QString>

#include "platform/comm/Comm.h"

QString OpenFailureCause(const QByteArray& path, DWORD error);
