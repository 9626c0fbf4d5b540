#pragma once
// The firmware-update library's whole interface. The program loads the library by its full path,
// looks up "_ShowWizard" and calls it; nothing else is exported (see ShowWizard.map).
#include <cstdint>

extern "C" {
// Shows the modal firmware-update wizard and returns when it closes.
//   hostWindow   the caller's QWidget* the wizard belongs to, or null
//   baseUrl      update folder URL ending in "/" (UTF-16, NUL-terminated; may be null)
//   portName     port name to preselect, e.g. "ttyUSB0" (UTF-16, NUL-terminated; may be null)
//   setBaudStep  after programming, offer the page that forces the interface to binary WAKE
//   showWelcome  false skips the instructions page
//   helpFile     help file path (UTF-8, NUL-terminated; may be null)
// Texts are copied on entry; the caller keeps ownership of its buffers.
void _ShowWizard(void* hostWindow, const char16_t* baseUrl, const char16_t* portName, bool setBaudStep,
                 bool showWelcome, const char* helpFile);

// The wizard window (a TfrmWizard*) while _ShowWizard runs, else null.
extern void* _frmWizard;
}

using ShowWizardFunction = void (*)(void*, const char16_t*, const char16_t*, bool, bool, const char*);
