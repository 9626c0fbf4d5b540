#pragma once
// The page "Port Params" of the main window (TabCOM): the current port's DCB and time-outs
// ("DCB", "Timeouts" with its Apply) behind the "Advanced Parameters" box.
#include <QHash>

#include "app/pages/shared/YelstroPage.h"
#include "app/ports/PortController.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

class TPortParamsPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TPortParamsPage(TPageContext& context, QWidget* parent = nullptr);

    void SetController(TPortController* controller) { controller_ = controller; }
    void ClearPortPage();
    void ShowPortState(const TPortPageView& view);
    void SetTimeoutsEnabled(bool enabled);

    // The box of a DCB or COMMTIMEOUTS field (a QComboBox for lists, a QLineEdit for the rest).
    QWidget* Box(const QString& field) const { return boxes_.value(field); }
    QComboBox* BaudRateBox() const { return cbBaudRate; }
    QCheckBox* AdvancedParameters() const { return RzCheckBox1; }
    QPushButton* ApplyButton() const { return btComToApply; }
    QGroupBox* DcbGroup() const { return GroupDCB; }
    QGroupBox* TimeoutsGroup() const { return GroupTimeouts; }

signals:
    void AdvancedParametersChanged(bool shown);

private slots:
    void RzCheckBox1Click();
    void btComToApplyClick();

private:
    TPortController* controller_ = nullptr;
    QHash<QString, QWidget*> boxes_;
    QComboBox* cbBaudRate = nullptr;
    QCheckBox* RzCheckBox1;
    QGroupBox* GroupDCB;
    QGroupBox* GroupTimeouts;
    QPushButton* btComToApply;
};
