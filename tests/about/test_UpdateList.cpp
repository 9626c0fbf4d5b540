// The update list, version comparison and the addresses built from settings and server names.
#include <gtest/gtest.h>

#include "windows/about/TUpdateList.h"
#include "windows/about/UpdateUrls.h"

namespace {

// nullopt means at least one side is no version. Up to four dot-separated numbers of at most nine
// digits each are accepted, optionally inside a balanced pair of brackets.
TEST(UpdateVersions, ComparePartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    } cases[] = {
        {"[1.0.3.16]", "1.0.3.15", 1},
        {"1.0.3.15", "[1.0.3.15]", 0},
        {"1.0.3.14", "1.0.3.15", -1},
        {"1.0.10", "1.1.0", -1},          // joined digits would say 1010 > 110
        {"0.9.99.99", "1.0.0.0", -1},
        {"1.1", "1.1.0.0", 0},            // missing parts are 0
        {"1.0.0.1", "1.0", 1},
        {"4294967295", "4294967294", std::nullopt},   // 10 digits: no version
        {"999999999.0", "1.0", 1},
        {"1..2", "1.0", std::nullopt},
        {"1.2.3.4.5", "1.0", std::nullopt},
        {"v1.2", "1.0", std::nullopt},
        {"", "1.0", std::nullopt},
        {"[1.2", "1.0", std::nullopt},
        {"1.-2", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The texts are passed as Latin-1.
        EXPECT_EQ(CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected);
    }
}

TEST(UpdateList, TakesOnlyAPlainInstallerNameFromLineTwo)
{
    struct Case {
        const char* name;
        QByteArray body;
        const char* version;
        const char* file;
    } cases[] = {
        {"usual", "[1.0.3.16]\r\nFILENAME=KR7700Setup.exe\r\n", "[1.0.3.16]", "KR7700Setup.exe"},
        {"lower-case key, blanks", "  [2.0] \n filename= My Setup.exe \n", "[2.0]", "My Setup.exe"},
        {"bom", "\xEF\xBB\xBF[1.1]\nFILENAME=a.exe", "[1.1]", "a.exe"},
        {"key not at the start", "[1.1]\nXFILENAME=abc\n", "[1.1]", ""},
        {"path in the name", "[1.1]\nFILENAME=../evil.exe\n", "[1.1]", ""},
        {"backslash", "[1.1]\nFILENAME=a\\b.exe\n", "[1.1]", ""},
        {"drive colon", "[1.1]\nFILENAME=c:setup.exe\n", "[1.1]", ""},
        {"empty name", "[1.1]\nFILENAME=\n", "[1.1]", ""},
        {"one line", "[1.1]\n", "[1.1]", ""},
        {"invalid utf-8", "[1.1]\nFILENAME=\xFF.exe\n", "", ""},
    };
    // Invalid UTF-8 anywhere refuses the whole body, so even the good first line gives no version.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TUpdateList list = ParseUpdateList(c.body);
        EXPECT_EQ(list.VersionText.toStdString(), c.version);
        EXPECT_EQ(list.FileName.toStdString(), c.file);
    }
    // An offer needs both a version on line one and a plain file name.
    EXPECT_TRUE(ParseUpdateList("[1.1]\nFILENAME=a.exe").Offerable());
    EXPECT_FALSE(ParseUpdateList("[1.1]\nFILENAME=../a.exe").Offerable());
    // "newest" is no version, so a good file name alone is not enough.
    EXPECT_FALSE(ParseUpdateList("newest\nFILENAME=a.exe").Offerable());
    // A body one byte over the limit is not split into lines at all.
    EXPECT_EQ(ParseUpdateList(QByteArray(kMaxUpdateListBytes + 1, 'x')).LineCount, 0);
}

TEST(UpdateUrls, OnlySchemeHostAndPortAreTakenFromTheSetting)
{
    struct Case {
        const char* setting;
        std::optional<QString> expected;
    } cases[] = {
        {"http://downloads.example.com", QStringLiteral("http://downloads.example.com")},
        {"https://downloads.example.com/", QStringLiteral("https://downloads.example.com")},
        {"http://127.0.0.1:8080", QStringLiteral("http://127.0.0.1:8080")},
        {"", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"file:///etc", std::nullopt},
        {"http://user:pw@example.com", std::nullopt},
        {"http://example.com/path", std::nullopt},
        {"http://example.com?x=1", std::nullopt},
        {"http://example.com#frag", std::nullopt},
        {"example.com", std::nullopt},
        {"http://", std::nullopt},
    };
    // Only http and https with a host and an optional port pass; a trailing slash is dropped,
    // while user info, path, query or fragment refuse the setting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(NormalizeUpdateBaseUrl(QString::fromLatin1(c.setting)), c.expected);
    }
    // Space, '?', '#' and '/' are all escaped, so a served name cannot add path parts, a query or
    // a fragment.
    EXPECT_EQ(EncodePathSegment(QStringLiteral("KR7700 Setup?x#1/2.exe")), "KR7700%20Setup%3Fx%231%2F2.exe");
    // The control characters are dropped or replaced, and the text is cut to 200 characters.
    EXPECT_EQ(PlainReasonText(QStringLiteral("Not\r\nFound\x07") + QString(300, u'x')).size(), 200);
    // The line break together with the blank after it reads as a single space.
    EXPECT_EQ(PlainReasonText(QStringLiteral("Not\r\n Found")), "Not Found");
}

} // namespace
