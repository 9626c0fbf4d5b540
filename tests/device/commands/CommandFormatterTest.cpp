// The command data formatter in both directions: every item of the format language, the unsigned
// mark and pending count rules, packing of hexadecimal digits, and the buffer limits.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "device/commands/CommandFormats.h"
#include "device/commands/CommandFormatter.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Reply(const std::string& format, const Bytes& data) {
  char text[kFormatterBufferSize] = {};
  FormatReplyWith(format, data.data(), data.size(), text, sizeof text);
  return text;
}

Bytes Request(const std::string& format, const std::string& text) {
  uint8_t buf[kFormatterBufferSize];
  const std::size_t n = ParseRequestWith(format, text, buf, sizeof buf);
  return Bytes(buf, buf + n);
}

struct ReplyCase {
  const char* format;
  Bytes data;
  const char* text;
};

TEST(FormatReply, EdgeCases) {
  const ReplyCase cases[] = {
      {"x", {0x01, 0x02, 0x03}, "01"},
      {"3x", {0x01, 0x02, 0x03}, "010203"},
      {"5x", {0x01, 0x02, 0x03}, "010203"},
      {"0x", {0x01, 0x02, 0x03}, "01"},
      {"d", {0xFF, 0xFF}, "-1"},
      {"ud", {0xFF, 0xFF}, "65535"},
      {"c c", {0xFF, 0xFF}, "255 255"},
      {"S c", {0x41, 0x42, 0x00, 0x05}, "\"AB\" 0"},
      {"f f", {0x41, 0xCC, 0x00, 0x00}, "25.500000 "},
      {"ul f x x", {0x00, 0x00, 0x00, 0x07, 0x41, 0xCC, 0x00, 0x00, 0x00, 0x00}, "7 25.500000 00 00"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(Reply(c.format, c.data), c.text) << c.format;
}

TEST(FormatReply, ItemsAndMarks) {
  const ReplyCase cases[] = {
      // Integers: signed unless U stands right before; the byte is never sign-extended.
      {"C", {0x80}, "128"},
      {"uc", {0x80}, "128"},
      {"i", {0x80, 0x00}, "-32768"},
      {"UI", {0x80, 0x00}, "32768"},
      {"l", {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
      {"ul", {0xFF, 0xFF, 0xFF, 0xFE}, "4294967294"},
      // The mark ends at the first character that is not an item letter.
      {"ul l", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295 -1"},
      {"ull", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "42949672954294967295"},
      {"uxd", {0x01, 0xFF, 0xFF}, "0165535"},
      {"u1d", {0xFF, 0xFF}, "-1"},
      // Floats: %E, %e, %f.
      {"E", {0x41, 0xCC, 0x00, 0x00}, "2.550000E+01"},
      {"e", {0x41, 0xCC, 0x00, 0x00}, "2.550000e+01"},
      {"F", {0xC0, 0x00, 0x00, 0x00}, "-2.000000"},
      {"f", {0x7F, 0x80, 0x00, 0x00}, "inf"},
      {"E", {0x7F, 0x80, 0x00, 0x00}, "INF"},
      // Strings: up to the zero byte or the end of the data.
      {"s", {0x41, 0x42}, "\"AB\""},
      {"s", {}, "\"\""},
      {"s x", {0x41, 0x00}, "\"A\" 00"},
      // Pending count: only X uses it; a blank prints it; trailing digits print nothing.
      {"2 x", {0xAB, 0xCD}, "2 ab"},
      {"2c x", {0x01, 0xAB, 0xCD}, "12 ab"},
      {"2cx", {0x01, 0xAB, 0xCD}, "1abcd"},
      {"12", {0x01}, ""},
      {"x12", {0x01}, "01"},
      {"1x2x", {0x01, 0x02, 0x03}, "010203"},
      // Anything else is copied.
      {"h", {0x01}, "h"},
      {"T=f K", {0x43, 0x91, 0x00, 0x00}, "T=290.000000 K"},
      {"", {0x01}, ""},
      // A value that does not fit ends the text; X prints only what is left.
      {"c d", {0x01, 0x02}, "1 "},
      {"4x", {}, ""},
      {"c 4x", {0x01, 0x02}, "1 02"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(Reply(c.format, c.data), c.text) << c.format;
}

TEST(FormatReply, FloatsIgnoreTheUserLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  bool commaLocale = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE", "German"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      commaLocale = true;
      break;
    }
  }
  if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(Reply("f", {0x41, 0xCC, 0x00, 0x00}), "25.500000");
  EXPECT_EQ(Request("f", "25.5"), (Bytes{0x41, 0xCC, 0x00, 0x00}));
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatReply, TextIsCutToTheBuffer) {
  const Bytes data(255, 0xAB);
  char text[kFormatterBufferSize];
  std::memset(text, '#', sizeof text);
  // 255 bytes of "%E" would need far more than 512 characters.
  FormatReplyWith(std::string(255, 'E') + std::string(200, 'x'), data.data(), data.size(), text, sizeof text);
  EXPECT_EQ(std::strlen(text), kFormatterBufferSize - 1);

  char small[8];
  std::memset(small, '#', sizeof small);
  FormatReplyWith("255x", data.data(), data.size(), small, 5);
  EXPECT_STREQ(small, "abab");
  EXPECT_EQ(small[5], '#');
}

struct RequestCase {
  const char* format;
  const char* text;
  Bytes bytes;
};

TEST(ParseRequest, EdgeCases) {
  const RequestCase cases[] = {
      {"ul l", "010 010", {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0A}},
      {"l l", "010 010", {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08}},
      {"xxxx", "0200", {0x02, 0x00}},
      {"XX", "0200", {0x02}},
      {"s", "word \"two words\"", {'t', 'w', 'o', ' ', 'w', 'o', 'r', 'd', 's', 0x00}},
      {"", "1 2 3", {}},
      {"xxxx f", "0200 25.5", {0x02, 0x00, 0x41, 0xCC, 0x00, 0x00}},
      {"C C", "1,2", {0x01}},
  };
  for (const RequestCase& c : cases) EXPECT_EQ(Request(c.format, c.text), c.bytes) << c.format << " / " << c.text;
}

TEST(ParseRequest, Items) {
  const RequestCase cases[] = {
      // %i: decimal, 0x hexadecimal, leading-0 octal; low bits kept.
      {"c c c", "0x1F 017 300", {0x1F, 0x0F, 0x2C}},
      {"c", "-1", {0xFF}},
      {"d", "-2", {0xFF, 0xFE}},
      {"D", "0x1234", {0x12, 0x34}},
      {"i", "70000", {0x11, 0x70}},
      {"l", "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"L", "0xDEADBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
      // %u after U (to the end of the format): decimal only.
      {"u c d", "010 0x10", {0x0A, 0x00, 0x00}},
      {"c uc", "010 010", {0x08, 0x0A}},
      // Floats: all four letters read as %f.
      {"e E F", "1e3 -2 0.5", {0x44, 0x7A, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00}},
      // %2x reads at most two digits; lower-case xx packs, anything else needs blanks.
      {"x", "abc", {0xAB}},
      {"xxxx", "A1b2", {0xA1, 0xB2}},
      {"xx", "0200", {0x02}},
      {"xxx", "0200 7", {0x02, 0x00}},
      {"xxxxxx", "0A0B0C", {0x0A, 0x0B, 0x0C}},
      {"xX", "0102", {0x01}},
      {"x x", "1 2", {0x01, 0x02}},
      {"xxxxc", "0102 7", {0x01, 0x02, 0x07}},
      // Strings: from the next quote to the following quote or the end; nothing without a quote.
      {"s", "\"abc", {'a', 'b', 'c', 0x00}},
      {"s", "abc", {}},
      {"s c", "\"a b\" 5", {'a', ' ', 'b', 0x00, 0x05}},
      {"xxxx s", "0200  \"KEY1\"", {0x02, 0x00, 'K', 'E', 'Y', '1', 0x00}},
      // Only item letters read; other characters and digits of the format are skipped.
      {"h", "12", {}},
      {"c,9c", "1 2", {0x01, 0x02}},
      // A token that is not a number stores zero of its width and parsing goes on.
      {"c d c", "q zz 5", {0x00, 0x00, 0x00, 0x05}},
      {"f", "abc", {0x00, 0x00, 0x00, 0x00}},
      // Text shorter than the format: the items read so far.
      {"c c c", "1 2", {0x01, 0x02}},
      {"c c", "   ", {}},
      {"c", "", {}},
  };
  for (const RequestCase& c : cases) EXPECT_EQ(Request(c.format, c.text), c.bytes) << c.format << " / " << c.text;
}

TEST(ParseRequest, NeverWritesMoreThanAFrameCarries) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "1 ";
  const std::string format(400, 'c');
  uint8_t buf[kFormatterBufferSize + 8];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(ParseRequestWith(format, text, buf, kFormatterBufferSize), kMaxRequestBytes);
  EXPECT_EQ(buf[kMaxRequestBytes], 0xEE);

  // A 4-byte item that does not fit in the room stops the parsing.
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(ParseRequestWith("c l", "1 2", buf, 4), 1u);
  EXPECT_EQ(ParseRequestWith("s", "\"abcdef\"", buf, 4), 0u);
  EXPECT_EQ(buf[4], 0xEE);
}

class FormatterTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCommandFormatTable(); }
  void TearDown() override { ClearCommandFormatTable(); }
  static void SetFormats(int code, const char* in, const char* out) {
    std::strcpy(CommandFormatTable[code].In, in);
    std::strcpy(CommandFormatTable[code].Out, out);
  }
};

TEST_F(FormatterTableTest, CodesFrom80AreRefusedWithoutWriting) {
  char text[kFormatterBufferSize];
  std::strcpy(text, "untouched");
  uint8_t data[kFormatterBufferSize] = {0x5A};
  uint8_t length = 77;
  for (int code : {0x80, 0xC0, 0xFF}) {
    EXPECT_FALSE(FormatReply(static_cast<uint8_t>(code), 1, data, text, 0));
    EXPECT_FALSE(ParseRequest(static_cast<uint8_t>(code), "0200", &length, data));
  }
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(length, 77);
  EXPECT_EQ(data[0], 0x5A);
  EXPECT_EQ(FormatReplyText(0x80, {1}), std::nullopt);
  EXPECT_EQ(ParseRequestBytes(0x80, "1"), std::nullopt);
}

TEST_F(FormatterTableTest, UsesTheCodesFormats) {
  SetFormats(0x4B, "c c c x x", "xxxx c c c");
  uint8_t data[kFormatterBufferSize];
  uint8_t length = 0;
  EXPECT_TRUE(ParseRequest(0x4B, "0200 1 0 4", &length, data));
  EXPECT_EQ(Bytes(data, data + length), (Bytes{0x02, 0x00, 0x01, 0x00, 0x04}));
  EXPECT_EQ(FormatReplyText(0x4B, {0x01, 0x00, 0x04, 0x00, 0x10}), "1 0 4 00 10");

  // A code without formats: no request bytes, nothing written to the text.
  EXPECT_TRUE(ParseRequest(0x07, "0200 5", &length, data));
  EXPECT_EQ(length, 0);
  char text[kFormatterBufferSize];
  std::strcpy(text, "kept");
  EXPECT_TRUE(FormatReply(0x07, 2, data, text, 0));
  EXPECT_STREQ(text, "kept");
}

TEST_F(FormatterTableTest, TelemetryDecodeFlagUsesTheFixedFormat) {
  SetFormats(0x46, "x", "xx");
  const Bytes reply = {0x00, 0x00, 0x00, 0x07, 0x41, 0xCC, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00,
                       0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x04};
  EXPECT_EQ(FormatReplyText(0x46, reply, 1), "7 25.500000 1.000000 2.000000 3.000000 00 04");
  EXPECT_EQ(FormatReplyText(0x46, reply, 0), "00");
  EXPECT_EQ(FormatReplyText(0x46, reply, 2), "00");
  SetFormats(0x45, "x", "xx");
  EXPECT_EQ(FormatReplyText(0x45, reply, 1), "00");  // only 0x46 has a fixed format
}

}  // namespace
