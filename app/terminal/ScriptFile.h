#pragma once
// Command script files: CSV with the header CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE.
// Booleans are integers: 0 false, 1 true as the program sets it, -1 true as read back (any
// non-zero integer reads as true), empty stays empty. TIME is an integer (empty reads as 0),
// VALUE a C-locale number. Older scripts had only the first four columns; older still were
// ini files with the sections "General" and "Send line".
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

inline constexpr int kScriptTextSize = 80;
inline constexpr int kScriptMaxRows = 10000;
inline constexpr int kMaxFrameCount = 1000;

struct TScriptRow {
    QString Caption;
    QString Command;
    std::optional<int> Checked;     // 0, 1 or -1; empty when the file had none
    std::optional<int> Time;        // milliseconds
    std::optional<int> Param;       // false "Chart 1", true "Chart 2"
    std::optional<int> Condition;   // false "<", true ">"
    std::optional<double> Value;    // 0 or empty: no condition

    bool IsChecked() const { return Checked.value_or(0) != 0; }
    int TimeMs() const { return Time.value_or(0); }
    bool ParamSet() const { return Param.value_or(0) != 0; }
    bool ConditionSet() const { return Condition.value_or(0) != 0; }
    double ValueOr0() const { return Value.value_or(0.0); }
    bool operator==(const TScriptRow&) const = default;
};

const QStringList& ScriptHeader();
const QStringList& OldScriptHeader();

struct TScriptLoad {
    bool Ok = false;
    std::vector<TScriptRow> Rows;
    QString Error;            // names the line and column of the fault
    QStringList CutTexts;     // "line N, CAPTION" for texts cut to 80 characters
    QByteArray LineEnd = "\r\n";   // the file's own line end ("\n" or "\r\n"), kept when it is saved
};

// Reads a script in the current form from CSV bytes.
TScriptLoad ParseScript(const QByteArray& data);
// CSV bytes of a script, every line ended by `lineEnd`.
// VALUE as a person writes it: plain digits with a decimal point ("1000000", "0.25"), the
// shortest text that reads back as the same number; an exponent only for sizes far beyond any
// threshold ("1e+20"). The file and the grid both show this text.
QString ScriptNumber(double value);
QByteArray ScriptBytes(const std::vector<TScriptRow>& rows, const QByteArray& lineEnd = "\r\n");

// What choosing a file did to it.
enum class TUpgrade { Current, Upgraded, Refused };
struct TUpgradeResult {
    TUpgrade Kind = TUpgrade::Refused;
    QString Error;
};
// A file in the four-column form gets ",PARAM,CONDITION,VALUE" after its header and ",0,0,"
// after every record, everything else byte for byte (line ends kept), written atomically.
// A file in the current form is left alone; a file in neither form is refused, untouched.
TUpgradeResult UpgradeScriptFile(const QString& path);

// Reads a script file (upgraded beforehand).
TScriptLoad LoadScriptFile(const QString& path, qint64 maxBytes = 16 << 20);
// Writes it through a temporary file.
bool SaveScriptFile(const QString& path, const std::vector<TScriptRow>& rows, QString* error,
                    const QByteArray& lineEnd = "\r\n");

// The rows an old command ini file becomes; nullopt with the message text and caption when it
// is refused.
struct TConversion {
    bool Ok = false;
    std::vector<TScriptRow> Rows;
    QString Caption;   // of the refusal box
    QString Error;
    QStringList CutTexts;   // "line N, COMMAND" for texts cut to 80 characters
};
TConversion ConvertOldCommandFile(const QString& iniPath);

// A name typed for a new script: a plain file name, ".csv" added when missing; "" when it
// names a folder or is empty.
QString NewScriptFileName(const QString& typed);
