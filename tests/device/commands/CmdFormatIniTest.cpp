// The shipped "CmdFormat.ini" against the controller's request and reply layouts: every command has
// a section, every OUT format turns typed values into exactly the request bytes (extended address
// first), and every IN format renders exactly the reply bytes, the two status bytes included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/commands/CommandFormats.h"
#include "device/commands/CommandFormatter.h"
#include "device/commands/Commands.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Field kinds of the command set: b byte, u16, u32, i32, f float, t text (zero-ended on requests,
// ended by the status on replies).
struct Layout {
  int code;
  std::vector<std::string> requests;  // every request form of the code, fields after the extended address
  std::string reply;                  // reader's reply fields before the status bytes
};

const std::vector<Layout>& CommandSet() {
  static const std::vector<Layout> set = {
      {0x03, {""}, "u16"},
      {0x04, {""}, "t"},
      {0x05, {""}, "t"},
      {0x07, {"b"}, ""},
      {0x08, {""}, "u16"},
      {0x10, {"b b"}, ""},
      {0x11, {"b f"}, ""},
      {0x14, {"b"}, "b f b b"},
      {0x16, {"b"}, "b u32 f f"},
      {0x18, {"", "b"}, "b"},
      {0x19, {"b b"}, ""},
      {0x1A, {"b b", "b b f"}, ""},
      {0x1B, {"b b"}, "b b b f"},
      {0x1D, {"b b"}, "b"},
      {0x21, {"b f"}, ""},
      {0x22, {"b u16"}, ""},
      {0x23, {"b f f"}, ""},
      {0x24, {"b"}, "b f f f"},
      {0x25, {"b f"}, ""},
      {0x26, {"b", "b f"}, "b f"},
      {0x30, {"b b"}, ""},
      {0x31, {"b f f f"}, ""},
      {0x32, {"b"}, "b f f f"},
      {0x33, {"b", "b b"}, "b b"},
      {0x34, {"b", "b f"}, "b f f b b"},
      {0x35, {"b b f"}, ""},
      {0x37, {"b b b"}, ""},
      {0x38, {""}, ""},
      {0x3B, {"b", "b b f u16"}, "b b f u16"},
      {0x3C, {"b f f b"}, ""},
      {0x3D, {"b"}, "b f f b"},
      {0x3E, {""}, "b f f f"},
      {0x3F, {"b"}, "b f f f"},
      {0x40, {"b b b"}, ""},
      {0x44, {"b b u16 b"}, "b"},
      {0x45, {"b b b f u16 b b"}, "b b b f u16 b b"},
      // Polled telemetry with every field of the mask 0x337F: counter, seven values, the two
      // channel status bytes, the two setpoints.
      {0x46, {""}, "i32 f f f f f f f b b f f"},
      {0x49, {"b b b f"}, ""},
      {0x4A, {""}, "b b b"},
      {0x4B, {"", "b b b"}, "b b b"},
      {0x4D, {"", "b"}, "b"},
      {0x4E, {"b", "b b"}, "b b"},
      {0x51, {"b"}, ""},
      {0x53, {""}, ""},
      {0x54, {"", "b"}, "b"},
      // Raw frames of other features: dump read and write and the thermistor table dump carry the
      // extended address only and get their data as raw text; 0x02 carries the access code.
      {0x41, {""}, ""},
      {0x42, {""}, ""},
      {0x1E, {""}, ""},
      {0x02, {"t"}, ""},
  };
  return set;
}

std::vector<std::string> Fields(const std::string& layout) {
  std::istringstream in(layout);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

void PutBE(Bytes& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
template <typename T>
std::string Fmt(const char* f, T v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// A text the user could type for each field and the bytes it must become. Byte values stay below
// 10 so that they read alike as decimal and as hexadecimal.
void RequestSample(const std::vector<std::string>& fields, std::string& text, Bytes& bytes) {
  text = "0200";
  bytes = {0x02, 0x00};
  int i = 0;
  for (const std::string& f : fields) {
    ++i;
    if (f == "b") {
      text += " " + std::to_string(i % 10);
      bytes.push_back(static_cast<uint8_t>(i % 10));
    } else if (f == "u16") {
      text += " " + std::to_string(1000 + i);
      PutBE(bytes, 1000 + i, 2);
    } else if (f == "u32" || f == "i32") {
      text += " " + std::to_string(70000 + i);
      PutBE(bytes, 70000 + i, 4);
    } else if (f == "f") {
      text += " " + std::to_string(i) + ".5";
      PutBE(bytes, FloatBits(static_cast<float>(i) + 0.5f), 4);
    } else if (f == "t") {
      text += " \"KEY" + std::to_string(i) + "\"";
      for (char c : "KEY" + std::to_string(i)) bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    } else {
      ADD_FAILURE() << "unknown field " << f;
    }
  }
}

// Reply bytes for the fields plus the status 00 00, and for each printed item the renderings that
// are right for it (an item may be shown in decimal or hexadecimal, a float with %f, %e or %E).
void ReplySample(const std::vector<std::string>& fields, Bytes& bytes, std::vector<std::set<std::string>>& items) {
  bytes.clear();
  items.clear();
  int i = 0;
  for (const std::string& f : fields) {
    ++i;
    if (f == "b") {
      bytes.push_back(static_cast<uint8_t>(i % 10));
      items.push_back({std::to_string(i % 10), Fmt("%.2x", i % 10)});
    } else if (f == "u16") {
      PutBE(bytes, 1000 + i, 2);
      items.push_back({std::to_string(1000 + i), Fmt("%.4x", 1000 + i)});
    } else if (f == "u32" || f == "i32") {
      PutBE(bytes, 70000 + i, 4);
      items.push_back({std::to_string(70000 + i)});
    } else if (f == "f") {
      const double v = i + 0.5;
      PutBE(bytes, FloatBits(static_cast<float>(v)), 4);
      items.push_back({Fmt("%f", v), Fmt("%e", v), Fmt("%E", v)});
    } else if (f == "t") {
      for (char c : std::string("v1.334")) bytes.push_back(static_cast<uint8_t>(c));
      items.push_back({"\"v1.334\""});
    }
  }
  bytes.push_back(0x00);
  bytes.push_back(0x00);
  items.push_back({"00"});
  items.push_back({"00"});
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class ShippedCmdFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* src = std::getenv("KR7700_SOURCE_DIR");
    path_ = fs::path(src ? src : KR7700_SOURCE_DIR_FALLBACK) / "resources" / "CmdFormat.ini";
  }
  void SetUp() override {
    ClearCommandFormatTable();
    ASSERT_TRUE(LoadCommandFormats(path_, list_)) << path_;
  }
  void TearDown() override { ClearCommandFormatTable(); }

  static fs::path path_;
  TCommands list_;
};
fs::path ShippedCmdFormat::path_;

TEST_F(ShippedCmdFormat, DescribesEveryCommandOnceWithCategoryAndDescription) {
  std::map<int, int> seen;
  for (int i = 0; i < list_.Count(); ++i) {
    const TCMD c = list_.Get(i);
    const int code = HexTextToCode(c.Code);
    ++seen[code];
    EXPECT_EQ(std::strlen(c.Code), 2u) << c.Code;
    EXPECT_STRNE(c.Category, "") << c.Code;
    EXPECT_STRNE(c.Description, "") << c.Code;
    EXPECT_STRNE(c.In, "h") << c.Code;
    EXPECT_STRNE(c.Out, "h") << c.Code;
  }
  std::set<int> expected;
  for (const Layout& l : CommandSet()) expected.insert(l.code);
  for (const auto& [code, count] : seen) {
    EXPECT_EQ(count, 1) << std::hex << code;
    EXPECT_TRUE(expected.count(code)) << "section for an unknown command " << std::hex << code;
  }
  for (int code : expected) EXPECT_TRUE(seen.count(code)) << "no section for " << std::hex << code;

  // Categories stand together, so the command menu lists each once in file order.
  std::vector<std::string> order;
  for (int i = 0; i < list_.Count(); ++i) {
    const std::string cat = list_.Get(i).Category;
    if (order.empty() || order.back() != cat) order.push_back(cat);
  }
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size());
}

TEST_F(ShippedCmdFormat, OutFormatsEncodeTheRequestLayouts) {
  for (const Layout& l : CommandSet()) {
    for (const std::string& request : l.requests) {
      std::string text;
      Bytes expected;
      RequestSample(Fields(request), text, expected);
      const auto bytes = ParseRequestBytes(static_cast<uint8_t>(l.code), text);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(*bytes, expected) << std::hex << "code " << l.code << " text " << text;
    }
  }
}

TEST_F(ShippedCmdFormat, ExtendedAddressAloneGivesTwoBytes) {
  // The probe, the dumps and the table dump send only the extended address text.
  for (int code : {0x4B, 0x41, 0x42, 0x1E}) {
    EXPECT_EQ(ParseRequestBytes(static_cast<uint8_t>(code), "0200"), (Bytes{0x02, 0x00})) << std::hex << code;
    EXPECT_EQ(ParseRequestBytes(static_cast<uint8_t>(code), "0300"), (Bytes{0x03, 0x00})) << std::hex << code;
  }
  // The interface-access frame's text form gives the bytes of its binary form.
  EXPECT_EQ(ParseRequestBytes(0x02, "0200  \"AbC1\""), (Bytes{0x02, 0x00, 'A', 'b', 'C', '1', 0x00}));
  EXPECT_EQ(ParseRequestBytes(0x4B, "0200 0 0 4"), (Bytes{0x02, 0x00, 0x00, 0x00, 0x04}));
}

TEST_F(ShippedCmdFormat, InFormatsConsumeExactlyTheReplyLayout) {
  for (const Layout& l : CommandSet()) {
    Bytes data;
    std::vector<std::set<std::string>> items;
    ReplySample(Fields(l.reply), data, items);
    const auto text = FormatReplyText(static_cast<uint8_t>(l.code), data);
    ASSERT_TRUE(text.has_value());
    const std::vector<std::string> words = Words(*text);
    ASSERT_EQ(words.size(), items.size()) << std::hex << "code " << l.code << ": " << *text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(items[i].count(words[i])) << std::hex << "code " << l.code << " item " << i << ": " << *text;
    }
    // One more byte is not read; one byte less loses the last status byte.
    Bytes longer = data;
    longer.push_back(0x5A);
    EXPECT_EQ(FormatReplyText(static_cast<uint8_t>(l.code), longer), text) << std::hex << l.code;
    Bytes shorter(data.begin(), data.end() - 1);
    EXPECT_NE(FormatReplyText(static_cast<uint8_t>(l.code), shorter), text) << std::hex << l.code;
  }
}

TEST_F(ShippedCmdFormat, TelemetryWithDecodeShowsCounterFourValuesAndStatus) {
  Bytes data;
  PutBE(data, 123, 4);
  for (float v : {1.5f, 2.5f, 3.5f, 4.5f}) PutBE(data, FloatBits(v), 4);
  data.push_back(0x00);
  data.push_back(0x04);
  EXPECT_EQ(FormatReplyText(0x46, data, 1), "123 1.500000 2.500000 3.500000 4.500000 00 04");
}

}  // namespace
