#pragma once
// What the page "7. Criterion of Signal of Setting" does with the controller, without a window:
// read d1, d2 and the allowable deviation of both channels (0x34), write them (0x49) and read
// them back.
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

class CKr7700Device;

struct TCriterion {
    uint8_t D1 = 0;           // regulator periods, 2..255
    uint8_t D2 = 0;
    float Deviation = 0;
};

struct TCriterionRead {
    std::array<std::optional<TCriterion>, 2> Channel;
    QStringList Problems;
    QString Stopped;
};

struct TCriterionInput {
    double D1 = 0, D2 = 0, Deviation = 0;
};

struct TCriterionApply {
    bool Refused = false;
    bool Saved = false;
    QStringList Problems;
    QString Stopped;
};

class TCriterionLogic {
public:
    explicit TCriterionLogic(CKr7700Device& device) : device_(device) {}

    TCriterionRead Read();
    static QStringList Check(const std::array<TCriterionInput, 2>& input);
    TCriterionApply Apply(const std::array<TCriterionInput, 2>& input);

    static constexpr double kMaxDeviation = 100.0;

private:
    CKr7700Device& device_;
};
