#pragma once
// The Voltage Limit window: the maximal TEC voltage of both channels, and the output-stage
// tuning of a channel. Made once at start; shown modally with both limits read just before.
// A channel whose limit could not be read shows no value and is never written; a write
// counts only when the controller accepted it and a read-back gives the same value.
#include <QDialog>

#include "app/common/WindowLinks.h"

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CKr7700Device;

class TfrmLimit : public QDialog, public TVoltageLimitLink {
    Q_OBJECT
public:
    explicit TfrmLimit(TMainLink& main, QWidget* parent = nullptr);

    // Reads both limits (command 0x24) and shows the window modally.
    void ReadAndShow();
    // ---- TVoltageLimitLink: puts the limits into the edits and shows the window modally.
    void ShowVoltageLimits(bool ok1, double volts1, bool ok2, double volts2) override;
    void SetNotReadCauses(const QString& cause1, const QString& cause2) override;
    // The edits alone, without showing (the first half of ShowVoltageLimits). A channel not read
    // shows an empty edit and, beside it, "Not read: <cause>" with the cause last handed over
    // by SetNotReadCauses (which this takes up and forgets).
    void SetVoltageLimits(bool ok1, double volts1, bool ok2, double volts2);
    // The cause line of a channel ("" while its limit was read).
    QLabel* CauseLine(int channel) const { return channel == 0 ? lbCause0 : lbCause1; }
    // Reads both limits into the edits; false when a channel could not be read.
    bool ReadLimits();

    QLineEdit* VoltageEdit(int channel) const { return channel == 0 ? numEditVoltage0 : numEditVoltage1; }
    QPushButton* TuningButton(int channel) const { return channel == 0 ? btn1 : btn2; }
    QPushButton* ApplyButton() const { return btApply; }
    QPushButton* OkButton() const { return btOk; }
    QLabel* HintLine() const { return lbHint; }
    bool Tuning() const { return FTuning; }
    bool ChannelKnown(int channel) const { return FKnown[channel & 1]; }

public slots:
    void btApplyClick();
    void btn1Click(int channel);
    void numEditVoltage0Change();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CKr7700Device* Device() const;
    // Checks both edits of the channels that can be written; false after "Input ERROR!".
    bool ReadEdits(double volts[2]);
    // Writes the limits of the known channels, channel 1 first, and stops at the first one that
    // does not take; that channel (0 or 1) in *failed with the reason in *reason.
    bool WriteLimits(const double volts[2], int* failed, QString* reason);
    void ReportWriteFailure(int channel, const QString& reason);
    void SetBusy(bool busy);
    static QString FormatVolts(double volts);

    TMainLink& main_;
    bool FKnown[2] = {false, false};
    QString FCause[2];
    QString FNotRead[2];   // why a channel's limit was not read ("": it was)
    bool FTuning = false;
    QGroupBox* grpChn0 = nullptr;
    QGroupBox* grpChn1 = nullptr;
    QLabel* RzLabel8 = nullptr;
    QLabel* RzLabel1 = nullptr;
    QLineEdit* numEditVoltage0 = nullptr;
    QLineEdit* numEditVoltage1 = nullptr;
    QPushButton* btn1 = nullptr;
    QPushButton* btn2 = nullptr;
    QLabel* RzLabel5 = nullptr;
    QLabel* lbCause0 = nullptr;
    QLabel* lbCause1 = nullptr;
    QLabel* lbHint = nullptr;
    QPushButton* btApply = nullptr;
    QPushButton* btOk = nullptr;
};
