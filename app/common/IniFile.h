#pragma once
// A settings file in the Windows profile form ("[Section]" then "Key=Value" lines): section and
// key names compare without regard to case, values are taken as written, sections keep their
// order. Reads never fail: a missing, unreadable or garbled file reads as empty and every value
// takes its default. Writes change the loaded copy; UpdateFile puts them on disk atomically.
//
// The file is the user's as much as the program's: keys added or changed by hand while the
// program runs are kept. UpdateFile reads the file again and applies only what the program
// wrote or deleted since; ReadFromFile reads one value from the file as it is now, for settings
// the program takes at the moment of use (an access code, extra ports, a server address).
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class IniFile {
public:
    IniFile();
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Points the store at a file and loads it; "" leaves a store that lives in memory only.
    void SetFileName(const QString& path);
    QString FileName() const { return path_; }
    void Reload();

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The value as the file holds it now (not the copy loaded at start); the default when the
    // file or the value is missing.
    QString ReadFromFile(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"; anything else gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer that is not 0; a value that is no integer gives the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    bool ValueExists(const QString& section, const QString& key) const;
    bool SectionExists(const QString& section) const;
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);   // "1" or "0"
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

    bool Modified() const { return modified_; }
    // Writes the copy to the file (owner-only permissions: the file may hold secrets). True when
    // there was nothing to write; false with the reason in *error when the write failed.
    bool UpdateFile(QString* error = nullptr);

    // The text UpdateFile would write.
    QByteArray Text() const;

    // Parses "Key=Value" integer text the way ReadInteger does; false when it is no integer.
    static bool ParseInteger(const QString& text, int* value);

private:
    struct Doc;
    struct Change {
        enum Kind { Set, Delete, Erase } kind;
        QString section, key, value;
    };
    static std::unique_ptr<Doc> Load(const QString& path);
    static void Apply(Doc& doc, const Change& change);
    std::unique_ptr<Doc> doc_;
    std::vector<Change> pending_;   // what the program changed since the last load or write
    QString path_;
    bool modified_ = false;
};
