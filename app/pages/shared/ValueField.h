#pragma once
// A number field of a settings page. It shows a value read from the controller exactly as read,
// also when it lies outside the field's range (or is not a number): such a value is marked, and
// the page refuses to send it until the user corrects it. A value that could not be read leaves
// the field empty and marked, with the reason in its tool tip.
#include <QLineEdit>
#include <optional>

class TValueField : public QLineEdit {
    Q_OBJECT
public:
    // decimals 0: whole numbers only.
    TValueField(double minimum, double maximum, int decimals, QWidget* parent = nullptr);

    void SetRange(double minimum, double maximum);
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }
    int Decimals() const { return decimals_; }

    // Shows `value` ("0.00" for two decimals); marked when it is outside the range or not finite.
    void ShowValue(double value);
    // Empty and marked: the value is not known (the tool tip says why).
    void ShowUnknown(const QString& reason);
    // Empty and unmarked: nothing shown, nothing known (a closed port, another controller).
    void Forget();

    // The typed number (either decimal separator); nullopt when the text is none.
    std::optional<double> Number() const;
    // The number when it is one within the range (whole for decimals 0); nullopt otherwise.
    std::optional<double> Valid() const;
    // Why the text is refused ("" when it is valid).
    QString Refusal() const;
    bool Marked() const { return marked_; }

private:
    void UpdateMark(const QString& reason = QString());

    double minimum_;
    double maximum_;
    int decimals_;
    bool marked_ = false;
};
