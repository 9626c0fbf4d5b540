#pragma once
// The main window's placement in the settings file (section "frmMainYelstro"): the keys
// Maximized, Left, Top, Right, Bottom and Saved, plus Qt's own geometry record, which also
// knows the screen. Restoring never puts the window off every screen or gives it an absurd size.
#include <QString>

class IniFile;
class QWidget;

void SavePlacement(const QWidget& window, IniFile& settings, const QString& section);
// True when a saved placement was applied.
bool RestorePlacement(QWidget& window, const IniFile& settings, const QString& section);
