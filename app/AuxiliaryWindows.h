#pragma once
// The windows the program creates once at start, right after the main window and in this order:
// the About box, the voltage limit window, the download progress box, the thermistor range table.
// (The Device Monitor is not among them: it is created when the user opens it.)
class TfrmMainYelstro;

void CreateAuxiliaryWindows(TfrmMainYelstro& mainWindow);
