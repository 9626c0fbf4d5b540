/*
 * Keeps a settings file as a SimpleIni document in memory, together with a list of the program's
 * own changes. Reads use the in-memory copy; writes change it and append a Change. UpdateFile
 * loads the file again, replays the pending changes onto it and writes the result, so edits made
 * to the file by hand since loading are kept. Reload and SetFileName drop unsaved changes. Text
 * passes to and from the library as UTF-8 bytes.
 */
#include "app/common/IniFile.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <QFile>
#include <limits>

#include "app/common/AtomicFile.h"
#include "app/common/RegularFile.h"

namespace {
// A settings file is a few kilobytes; anything far larger is not ours and reads as empty.
constexpr qint64 kMaxIniSize = 4 * 1024 * 1024;

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}
} // namespace

struct IniFile::Doc {
    // With Unicode off and SI_NO_CONVERSION, bytes pass through unchanged. The settings also mean
    // one value per key, no multi-line values, and no spaces around '=' when saved.
    Doc()
    {
        ini.SetUnicode(false);
        ini.SetMultiKey(false);
        ini.SetMultiLine(false);
        ini.SetSpaces(false);
    }
    CSimpleIniA ini;
};

IniFile::IniFile() : doc_(std::make_unique<Doc>()) {}

IniFile::IniFile(const QString& path) : IniFile()
{
    SetFileName(path);
}

IniFile::~IniFile() = default;

void IniFile::SetFileName(const QString& path)
{
    path_ = path;
    Reload();
}

std::unique_ptr<IniFile::Doc> IniFile::Load(const QString& path)
{
    auto doc = std::make_unique<Doc>();
    if (path.isEmpty())
        return doc;
    // Never a pipe or a device: the program would wait on it at its start.
    QFile file;
    // A missing, non-regular, unreadable or over-large file reads as an empty document, not as an
    // error.
    if (!OpenRegularFile(file, path, nullptr) || file.size() > kMaxIniSize)
        return doc;
    QByteArray data = file.readAll();
    // A NUL ends the text for the parser; what follows it is not a setting anyway.
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    // A parse failure discards whatever was partly loaded and returns an empty document.
    if (doc->ini.LoadData(data.constData(), static_cast<size_t>(data.size())) < 0)
        return std::make_unique<Doc>();
    return doc;
}

// Used on the live document and, in UpdateFile, to replay the recorded changes in the order they
// were made.
void IniFile::Apply(Doc& doc, const Change& c)
{
    switch (c.kind) {
    case Change::Set: doc.ini.SetValue(Utf8(c.section).c_str(), Utf8(c.key).c_str(), Utf8(c.value).c_str()); break;
    case Change::Delete: doc.ini.Delete(Utf8(c.section).c_str(), Utf8(c.key).c_str()); break;
    case Change::Erase: doc.ini.Delete(Utf8(c.section).c_str(), nullptr); break;
    }
}

void IniFile::Reload()
{
    doc_ = Load(path_);
    // Changes not yet written are dropped here.
    pending_.clear();
    modified_ = false;
}

// Parses the file again on every call and so does not see unsaved writes; without a path it falls
// back to the in-memory copy.
QString IniFile::ReadFromFile(const QString& section, const QString& key, const QString& defaultValue) const
{
    if (path_.isEmpty())
        return ReadString(section, key, defaultValue);
    const auto doc = Load(path_);
    const char* value = doc->ini.GetValue(Utf8(section).c_str(), Utf8(key).c_str(), nullptr);
    return value ? QString::fromUtf8(value) : defaultValue;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const char* value = doc_->ini.GetValue(Utf8(section).c_str(), Utf8(key).c_str(), nullptr);
    return value ? QString::fromUtf8(value) : defaultValue;
}

// "$FF" and "0xff" are hexadecimal, and "$FFFFFFFF" gives -1. Decimal text outside int, such as
// "3000000000", is refused. value is written only on success.
bool IniFile::ParseInteger(const QString& text, int* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    QString hex;
    if (t.startsWith(QLatin1Char('$')))
        hex = t.mid(1);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = t.mid(2);
    if (!hex.isNull()) {
        // Hexadecimal up to 8 digits wraps into the negative range, as the profile functions do.
        const qulonglong u = hex.toULongLong(&ok, 16);
        // A sign after "$" or "0x" is refused, as is a hex value wider than 32 bits.
        if (!ok || hex.startsWith(QLatin1Char('-')) || hex.startsWith(QLatin1Char('+')) || u > 0xFFFFFFFFull)
            return false;
        *value = static_cast<int>(static_cast<quint32>(u));
        return true;
    }
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(v);
    return true;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    int value = 0;
    // Text that is not an integer, such as "yes", gives the default, not 0.
    return ParseInteger(ReadString(section, key, QString()), &value) ? value : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    // Any non-zero number reads as true; "true" is not a number and gives defaultValue.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    return doc_->ini.GetValue(Utf8(section).c_str(), Utf8(key).c_str(), nullptr) != nullptr;
}

bool IniFile::SectionExists(const QString& section) const
{
    return doc_->ini.GetSection(Utf8(section).c_str()) != nullptr;
}

QStringList IniFile::Sections() const
{
    CSimpleIniA::TNamesDepend names;
    doc_->ini.GetAllSections(names);
    // Names come back in the order they were loaded or added, not in the library's own order.
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& n : names)
        out << QString::fromUtf8(n.pItem);
    return out;
}

QStringList IniFile::Keys(const QString& section) const
{
    CSimpleIniA::TNamesDepend names;
    doc_->ini.GetAllKeys(Utf8(section).c_str(), names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& n : names)
        out << QString::fromUtf8(n.pItem);
    return out;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // A line break in a value would start a new key on the next read.
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const Change change{Change::Set, section, key, flat};
    Apply(*doc_, change);
    pending_.push_back(change);
    modified_ = true;
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    // Only a deletion that removed something is recorded, so deleting a missing key causes no
    // write.
    if (doc_->ini.Delete(Utf8(section).c_str(), Utf8(key).c_str())) {
        pending_.push_back({Change::Delete, section, key, QString()});
        modified_ = true;
    }
}

void IniFile::EraseSection(const QString& section)
{
    if (doc_->ini.Delete(Utf8(section).c_str(), nullptr)) {
        pending_.push_back({Change::Erase, section, QString(), QString()});
        modified_ = true;
    }
}

QByteArray IniFile::Text() const
{
    std::string out;
    // Shows the in-memory document, which can differ from what UpdateFile writes once the file has
    // been edited outside the program.
    doc_->ini.Save(out, false);
    return QByteArray::fromStdString(out);
}

bool IniFile::UpdateFile(QString* error)
{
    // With no path or no changes, nothing is written and the call succeeds.
    if (path_.isEmpty() || !modified_)
        return true;
    // The file as it is now, with the program's own changes on top: what the user wrote into it
    // since it was loaded stays.
    auto merged = Load(path_);
    for (const Change& change : pending_)
        Apply(*merged, change);
    std::string out;
    merged->ini.Save(out, false);
    // On failure doc_ and pending_ are kept, so a later call retries the same changes.
    if (!WriteFileAtomically(path_, QByteArray::fromStdString(out), kOwnerOnly, error))
        return false;
    // The merged document becomes the live one, so hand edits are now visible to reads.
    doc_ = std::move(merged);
    pending_.clear();
    modified_ = false;
    return true;
}
