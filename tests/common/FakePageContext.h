#pragma once
// A page's view of the main window without the window: the controller object, the current port
// row and the prompter are what the test or benchmark puts there; the settings live in memory.
#include "app/common/IniFile.h"
#include "app/common/Prompter.h"
#include "app/pages/shared/PageContext.h"

class FakePageContext : public TPageContext {
public:
    TKR7700Adv* Device() override { return device; }
    TCommands* Commands() override { return commands; }
    IniFile& Settings() override { return settings; }
    Prompter& Prompts() override { return prompter ? *prompter : Prompter::Instance(); }
    const TCurrentPort& CurrentPort() const override { return port; }
    QAction* Action(const QString&) const override { return nullptr; }
    QWidget* Window() override { return window; }
    void OpenDevicePage(QAction*, TYelstroPage*) override {}
    void EnableDeviceActions(bool) override {}
    void UpdateUnitLabels() override {}

    TKR7700Adv* device = nullptr;
    TCommands* commands = nullptr;
    Prompter* prompter = nullptr;   // nullptr: the prompter installed for the run
    QWidget* window = nullptr;      // the main window a page reaches, when a test gives one
    IniFile settings;
    TCurrentPort port;
};
