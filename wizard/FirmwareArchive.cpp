/*
 * Opens an in-memory ZIP through libzip and collects the decrypted text of each top-level *.hex
 * entry, refusing the whole archive on the first problem. The size and password checks come first.
 * A libzip source over the buffer is then opened read-only with consistency checks, and the
 * entries are walked in index order. Each entry is read in chunks, and a running total across all
 * entries is held under MaxTextBytes. Any failure inside the loop clears Entries and Names, so a
 * result carrying an Error never carries partial firmware.
 */
#include "wizard/FirmwareArchive.h"

#include <memory>
#include <zip.h>

namespace {

QString zipErrorText(zip_error_t* error) { return QString::fromLocal8Bit(zip_error_strerror(error)); }

bool isHexEntry(const char* name)
{
    const QByteArray n(name ? name : "");
    // Names containing either separator are rejected, so only entries in the archive's top folder
    // count, and a bare ".hex" (size 4) is refused. For example, "FW.HEX" passes and "sub/fw.hex"
    // does not.
    return !n.contains('/') && !n.contains('\\') && n.size() > 4 && n.right(4).toLower() == ".hex";
}

} // namespace

TArchiveResult TFirmwareArchive::Extract(const QByteArray& archive, const QString& password)
{
    TArchiveResult result;
    if (archive.isEmpty()) {
        result.Error = QStringLiteral("The archive is empty.");
        return result;
    }
    if (archive.size() > MaxArchiveBytes) {
        result.Error = QStringLiteral("The archive is larger than %1 bytes.").arg(MaxArchiveBytes);
        return result;
    }
    if (password.isEmpty()) {
        result.Error = QStringLiteral("The archive password FirmwareArchivePassword is not set.");
        return result;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The archive's bytes stay owned by the caller and
    // must outlive the zip handle, which the guard discards before Extract returns.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), static_cast<zip_uint64_t>(archive.size()), 0, &error);
    if (!source) {
        result.Error = QStringLiteral("The archive cannot be read: ") + zipErrorText(&error);
        zip_error_fini(&error);
        return result;
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        // If the open fails, the source is still ours to free. Once zip_open_from_source succeeds,
        // the zip owns the source and zip_discard releases both.
        zip_source_free(source);
        result.Error = QStringLiteral("The archive cannot be read: ") + zipErrorText(&error);
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    // zip_discard rather than zip_close, because the archive is read-only and nothing is written
    // back.
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, [](zip_t* z) { zip_discard(z); });
    const QByteArray pass = password.toLatin1();

    qsizetype total = 0;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!isHexEntry(name))
            continue;
        zip_file_t* file = zip_fopen_index_encrypted(zip, static_cast<zip_uint64_t>(i), 0, pass.constData());
        if (!file) {
            result.Error = QStringLiteral("The entry %1 cannot be opened (wrong password?): %2")
                               .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(zip_strerror(zip)));
            result.Entries.clear();
            result.Names.clear();
            return result;
        }
        QByteArray text;
        char buffer[16384];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
            // The total runs across all entries and is checked per chunk, so an oversized entry is
            // stopped without being read to its end.
            total += got;
            if (total > MaxTextBytes) {
                zip_fclose(file);
                result.Error = QStringLiteral("The firmware text is larger than %1 bytes.").arg(MaxTextBytes);
                result.Entries.clear();
                result.Names.clear();
                return result;
            }
            text.append(buffer, static_cast<qsizetype>(got));
        }
        const QString readError = got < 0 ? QString::fromLocal8Bit(zip_file_strerror(file)) : QString();
        const int closed = zip_fclose(file);
        if (got < 0 || closed != 0) {
            result.Error = QStringLiteral("The entry %1 is damaged (wrong password or CRC error): %2")
                               .arg(QString::fromLocal8Bit(name), readError.isEmpty() ? QStringLiteral("close failed") : readError);
            result.Entries.clear();
            result.Names.clear();
            return result;
        }
        result.Entries.push_back(text);
        result.Names.push_back(QString::fromLocal8Bit(name));
    }
    if (result.Entries.empty())
        result.Error = QStringLiteral("The archive holds no *.hex file.");
    return result;
}
