// The server's firmware list and the addresses built from it, without a window.
#include <gtest/gtest.h>

#include "wizard/UpdateList.h"

namespace {

// One expected row, written with plain C strings and compared field by field with what
// TUpdateList::Parse returns.
struct Row {
    int ver;
    const char* file;
    const char* description;
};

} // namespace

TEST(UpdateList, SectionsGiveRowsOnlyWithTheirOwnPlainFileName)
{
    // Each case pairs a list's raw bytes with the rows Parse must give, in order, and the Skipped
    // count it must report.
    const struct {
        const char* what;
        const char* list;
        std::vector<Row> rows;
        // The Skipped count Parse must report; in the sixth case, section 106 names no file and
        // accounts for the one skipped.
        int skipped;
    } cases[] = {
        {"two releases in file order", "[104]\nFILENAME=fw104.dx\nDESCRIPTION=New.\n[103]\nFILENAME=fw103.dx\n",
         {{104, "fw104.dx", "New."}, {103, "fw103.dx", ""}}, 0},
        {"empty list", "", {}, 0},
        {"blanks, CRLF, byte order mark, key in any case", "\xEF\xBB\xBF  [105]  \r\n   filename=fw.dx \r\n dEsCrIpTiOn=Fix\r\n",
         {{105, "fw.dx", "Fix"}}, 0},
        {"free text joins the description unchanged", "[1]\nDESCRIPTION=Fixes\nand more\nFILENAME=x.dx\n",
         {{1, "x.dx", "Fixesand more"}}, 0},
        // Nothing carries over from the section before.
        {"a section with only its file name has no description", "[105]\nFILENAME=a.dx\nDESCRIPTION=Old\n[106]\nFILENAME=b.dx\n",
         {{105, "a.dx", "Old"}, {106, "b.dx", ""}}, 0},
        {"no file name, no row (not the release before's file)", "[105]\nFILENAME=a.dx\n[106]\nDESCRIPTION=New\n",
         {{105, "a.dx", ""}}, 1},
        {"text before the first section is not a release's", "FILENAME=stray.dx\nDESCRIPTION=Stray\n[7]\n", {}, 1},
        {"a key counts only at the start of its line", "[5]\nsee FILENAME=evil.dx\n", {}, 1},
        {"the same number again is one section", "[5]\nFILENAME=a.dx\n[5]\nFILENAME=b.dx\n", {{5, "b.dx", ""}}, 0},
        {"section 0 and non-numbers close without a row", "[5]\nFILENAME=a.dx\n[0]\nFILENAME=b.dx\n[x]\nFILENAME=c.dx\n",
         {{5, "a.dx", ""}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // QByteArray built from a C string stops at the first NUL byte; none of the lists contain
        // one, so each case reaches Parse whole.
        const TUpdateListResult r = TUpdateList::Parse(QByteArray(c.list));
        // ASSERT returns from the whole test on a size mismatch, which skips the remaining cases
        // but keeps the indexing below within both vectors.
        ASSERT_EQ(r.Rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(r.Rows[i].Ver, c.rows[i].ver);
            // Expected texts are UTF-8 literals and are converted the same way before comparing
            // with the QString fields.
            EXPECT_EQ(r.Rows[i].FileName, QString::fromUtf8(c.rows[i].file));
            EXPECT_EQ(r.Rows[i].Description, QString::fromUtf8(c.rows[i].description));
        }
        EXPECT_EQ(r.Skipped, c.skipped);
    }
}

// Each name is checked twice: directly through IsServerFileName, and as the FILENAME of a
// one-section list. The two must agree.
TEST(UpdateList, ServerNamesArePlainNamesOnly)
{
    // A 255-character name passes and a 256-character name fails. Separators of either kind, query
    // and fragment marks, percent escapes and control characters (tab and U+0085 included) are
    // refused.
    const struct { QString name; bool ok; } cases[] = {
        {"fw105.dx", true},
        {"Firmware 1.0 (beta).HEX", true},
        {QString(255, u'a'), true},
        {QString(256, u'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../fw.dx", false},
        {"sub/fw.dx", false},
        {"sub\\fw.dx", false},
        {"fw.dx?x=1", false},
        {"fw.dx#top", false},
        {"fw%2e.dx", false},
        {"fw\x01.dx", false},
        {"fw\t.dx", false},
        {QStringLiteral("fw\u0085.dx"), false},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, so the 256-character names stay
        // readable.
        SCOPED_TRACE(c.name.left(40).toStdString());
        EXPECT_EQ(TUpdateList::IsServerFileName(c.name), c.ok);
        // A bad name never becomes a row.
        const QByteArray list = "[9]\nFILENAME=" + c.name.toUtf8() + "\n";
        // Parse must yield one row exactly when the name passes, so a list cannot smuggle in a
        // name the check refuses.
        EXPECT_EQ(TUpdateList::Parse(list).Rows.size(), c.ok ? 1u : 0u);
    }
}

// SectionVersion gives 0 for anything other than a positive decimal that fits an int. Blanks
// inside the brackets are allowed, as "[ 7 ]" gives 7. "[9999999999]" is above 2147483647, so it
// also gives 0, the value that closes a section without a row.
TEST(UpdateList, SectionNumbers)
{
    const struct { const char* line; int ver; } cases[] = {
        {"[105]", 105}, {"[ 7 ]", 7}, {"[]", 0}, {"[", 0}, {"[1.0.5]", 0}, {"[-3]", 0}, {"[12a]", 0}, {"[9999999999]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TUpdateList::SectionVersion(QString::fromLatin1(c.line)), c.ver);
    }
}

// Leading blanks, CR/LF and a UTF-8 byte order mark are passed over, and the tag matches in any
// case. A list, an Intel HEX end record, a zip signature and an empty body are not pages.
TEST(UpdateList, WebPagesAreTold)
{
    const struct { QByteArray body; bool html; } cases[] = {
        {"<!DOCTYPE html><html></html>", true},
        {" \r\n<HTML>", true},
        {"\xEF\xBB\xBF<html>", true},
        {"[105]\nFILENAME=a.dx", false},
        {":00000001FF\r\n", false},
        {QByteArray("PK\x03\x04", 4), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(TUpdateList::LooksLikeHtml(c.body), c.html);
    }
}

// An address is accepted only with an http or https scheme and a host. It is trimmed, its scheme
// lower-cased, a doubled slash collapsed and a trailing slash added, while existing percent
// escapes are kept.
TEST(UpdateList, FolderAndFileAddresses)
{
    // A null folder means UpdateFolderUrl must return no value.
    const struct { const char* base; const char* folder; } cases[] = {
        {"http://example.com/downloads/kr7xxx/", "http://example.com/downloads/kr7xxx/"},
        {"  https://example.com:8443/downloads/kr7xxx", "https://example.com:8443/downloads/kr7xxx/"},
        {"HTTP://127.0.0.1:8000", "http://127.0.0.1:8000/"},
        {"http://example.com//downloads/kr7xxx/", "http://example.com/downloads/kr7xxx/"},
        {"http://example.com/a%20b/", "http://example.com/a%20b/"},
        {"", nullptr},
        {"/downloads/kr7xxx/", nullptr},
        {"ftp://example.com/downloads/", nullptr},
        {"file:///etc/", nullptr},
        {"http://user:pw@example.com/d/", nullptr},
        {"http://example.com/d/?x=1", nullptr},
        {"http://example.com/d/#x", nullptr},
        {"http:///d/", nullptr},
        {"http://exa mple.com/d/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto folder = UpdateFolderUrl(QString::fromLatin1(c.base));
        // Asserted first so the dereference below happens only when a value exists.
        ASSERT_EQ(folder.has_value(), c.folder != nullptr);
        if (folder)
            EXPECT_EQ(*folder, QString::fromLatin1(c.folder));
    }
    const QString folder = QStringLiteral("http://h/d/");
    // The file name is percent-encoded onto the folder: a space becomes %20, and "<" and ">"
    // become %3C and %3E.
    EXPECT_EQ(UpdateFileUrl(folder, QStringLiteral("fw 106.hex")), "http://h/d/fw%20106.hex");
    EXPECT_EQ(UpdateFileUrl(folder, QStringLiteral("<b>fw.hex")), "http://h/d/%3Cb%3Efw.hex");
    // ü is encoded from its UTF-8 bytes C3 BC.
    EXPECT_EQ(UpdateFileUrl(folder, QStringLiteral("f\u00fc.dx")), "http://h/d/f%C3%BC.dx");
}
