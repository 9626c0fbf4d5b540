#pragma once
// The page "Communication" of the main window (TabCommunication): the connected controller's
// network address, extended address, command interface, speed and WAKE form, and their Apply.
#include "app/pages/shared/YelstroPage.h"
#include "app/ports/PortController.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QTextBrowser;

class TCommunicationPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TCommunicationPage(TPageContext& context, QWidget* parent = nullptr);

    void SetController(TPortController* controller) { controller_ = controller; }
    void ShowValues(const TCommunicationView& view);
    // actCommunicationExecute's page part: the help text; nothing is read from the controller.
    void Execute() override;

    QSpinBox* AddressBox() const { return edDevAddress; }
    QComboBox* AdvAddressBox() const { return cbAdvAddress; }
    QComboBox* InterfaceBox() const { return cbInterface; }
    QComboBox* BaudRateBox() const { return cbInterfaceBaudRate; }
    QComboBox* WakeModeBox() const { return cbWakeMode; }
    QPushButton* ApplyButton() const { return btCommunicationApply; }
    QGroupBox* Group() const { return GroupCommunication; }
    QTextBrowser* HelpText() const { return HTMLStaticText1; }

private slots:
    void btCommunicationApplyClick();
    void cbInterfaceChange();

private:
    TPortController* controller_ = nullptr;
    QGroupBox* GroupCommunication;
    QSpinBox* edDevAddress;
    QComboBox* cbAdvAddress;
    QComboBox* cbInterface;
    QComboBox* cbInterfaceBaudRate;
    QComboBox* cbWakeMode;
    QPushButton* btCommunicationApply;
    QTextBrowser* HTMLStaticText1;
};
