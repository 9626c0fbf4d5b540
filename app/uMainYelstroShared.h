#pragma once
// Private to TfrmMainYelstro's source files (uMainYelstro*.cpp): the badge colours of the
// window's icon and its actions.
#include <QColor>

namespace {
const QColor kDeviceColour(0x2f, 0x6f, 0xb3);
const QColor kSettingsColour(0x3a, 0x8f, 0x5c);
const QColor kToolColour(0x8a, 0x5a, 0xb0);
const QColor kPortColour(0xc0, 0x7a, 0x1e);
} // namespace
