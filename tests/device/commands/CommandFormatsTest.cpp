// Loading the command description file: which sections count, defaults, cuts and odd files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the loader: each test writes into its own temporary folder, named after the test,
// and the global format table is cleared before and after each test so no test sees formats loaded
// by another.
class LoadCommandFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCommandFormatTable();
    dir_ = fs::path(::testing::TempDir()) /
           ("kr_cmdformat_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ClearCommandFormatTable();
  }
  // Always writes the same file name in dir_, so a second Write in one test replaces the first;
  // binary mode passes "\r\n" and the BOM bytes to the loader unchanged.
  fs::path Write(const std::string& content) {
    const fs::path p = dir_ / "CmdFormat.ini";
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // In and Out read the global table directly, so the code must be below the table's size.
  static std::string In(int code) { return CommandFormatTable[code].In; }
  static std::string Out(int code) { return CommandFormatTable[code].Out; }

  fs::path dir_;
  TCommands list_;
};

// A section counts only when its whole name is hexadecimal and the value is at most 7F: [146]
// reads as 0x146 and [FFFFFFFF] as -1, so both are skipped, while [100000000] and [General] do not
// convert at all. Counted sections are listed in file order.
TEST_F(LoadCommandFormatsTest, AcceptsHexCodesUpTo7FAndSkipsTheRest) {
  const fs::path p = Write(
      "[46]\nIN=ul f\nOUT=xx\n"
      "[4b]\nIN=c c c\n"
      "[7F]\nOUT=c\n"
      "[80]\nIN=x\n"
      "[General]\nIN=x\n"
      "[0x10]\nIN=x\n"
      "[146]\nIN=x\n"
      "[FFFFFFFF]\nIN=x\n"
      "[100000000]\nIN=x\n");
  EXPECT_TRUE(LoadCommandFormats(p, list_));

  ASSERT_EQ(list_.Count(), 3);
  EXPECT_STREQ(list_.Get(0).Code, "46");
  EXPECT_STREQ(list_.Get(1).Code, "4b");  // the name exactly as written
  EXPECT_STREQ(list_.Get(2).Code, "7F");
  EXPECT_EQ(In(0x46), "ul f");
  EXPECT_EQ(Out(0x46), "xx");
  EXPECT_EQ(In(0x4B), "c c c");
  // [4b] has no OUT key, so it gets the default "h".
  EXPECT_EQ(Out(0x4B), "h");
  EXPECT_EQ(Out(0x7F), "c");
  EXPECT_EQ(In(0x10), "");  // [0x10] is not a hexadecimal number once "0x" is put in front
  EXPECT_EQ(In(0x00), "");
}

TEST_F(LoadCommandFormatsTest, SectionWithoutKeysGetsDefaults) {
  EXPECT_TRUE(LoadCommandFormats(Write("[05]\n"), list_));
  EXPECT_EQ(In(5), "h");
  EXPECT_EQ(Out(5), "h");
  ASSERT_EQ(list_.Count(), 1);
  const TCMD c = list_.Get(0);
  EXPECT_STREQ(c.Category, "");
  EXPECT_STREQ(c.Description, "");
  EXPECT_STREQ(c.In, "h");
  EXPECT_STREQ(c.Out, "h");
}

TEST_F(LoadCommandFormatsTest, MissingOrEmptyFileLoadsNothing) {
  EXPECT_FALSE(LoadCommandFormats(dir_ / "absent.ini", list_));
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_FALSE(LoadCommandFormats(Write(""), list_));
  EXPECT_FALSE(LoadCommandFormats(Write("[General]\nIN=x\n[zz]\n"), list_));
  EXPECT_FALSE(LoadCommandFormats(dir_, list_));  // a folder, not a file
  EXPECT_EQ(list_.Count(), 0);
  // After all these failed loads, every code's formats are still empty.
  for (int code = 0; code < kCommandCodeCount; ++code) {
    EXPECT_EQ(In(code), "") << code;
    EXPECT_EQ(Out(code), "") << code;
  }
}

TEST_F(LoadCommandFormatsTest, LoadingClearsThePreviousList) {
  // The second load starts a new list, so the count drops from 2 to 1 instead of growing to 3.
  LoadCommandFormats(Write("[03]\n[04]\n"), list_);
  ASSERT_EQ(list_.Count(), 2);
  LoadCommandFormats(Write("[05]\n"), list_);
  EXPECT_EQ(list_.Count(), 1);
}

TEST_F(LoadCommandFormatsTest, SameCodeTwiceLaterFormatsWinBothListed) {
  // [046] and [46] are different section names with the same code 0x46, so the table keeps the
  // later IN while the list holds one entry per section.
  LoadCommandFormats(Write("[046]\nIN=first\nDESCRIPTION=a\n[46]\nIN=second\nDESCRIPTION=b\n"), list_);
  EXPECT_EQ(In(0x46), "second");
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_STREQ(list_.Get(0).Description, "a");
  EXPECT_STREQ(list_.Get(1).Description, "b");
}

TEST_F(LoadCommandFormatsTest, ProfileSemantics) {
  // Key and section names without regard to case, blanks around names and values dropped,
  // values otherwise as written (commas, semicolons, percent signs stay), first key of a name wins,
  // one pair of enclosing quotes dropped as the profile functions do.
  const fs::path p = Write(
      "\xEF\xBB\xBF; comment before any section\r\n"
      "[21]\r\n"
      "  in  =  c f, x;y %s  \r\n"
      "IN=ignored, the first key wins\r\n"
      "Out=\"xx c f\"\r\n"
      "CATEGORY = Output stage\r\n"
      "description=Set output voltage: channel, volts\r\n"
      "[22]\n"
      "OUT\n"  // a key without "=" has no value
      "IN=\"s\n");
  // The BOM and the comment line before the first section are skipped, and the "\r\n" line endings
  // are accepted.
  EXPECT_TRUE(LoadCommandFormats(p, list_));
  EXPECT_EQ(In(0x21), "c f, x;y %s");
  EXPECT_EQ(Out(0x21), "xx c f");
  // A bare "OUT" line gives no value, so the default "h" applies; IN="s has no closing quote, so
  // its quote stays.
  EXPECT_EQ(Out(0x22), "h");
  EXPECT_EQ(In(0x22), "\"s");
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_STREQ(list_.Get(0).Category, "Output stage");
  EXPECT_STREQ(list_.Get(0).Description, "Set output voltage: channel, volts");
}

TEST_F(LoadCommandFormatsTest, DuplicateSectionNamesReadTheFirstSection) {
  // [4B] and [4b] match as one section name without regard to case, so the second listed entry
  // reads the first section's keys: IN "first", and "h" because that section has no OUT.
  LoadCommandFormats(Write("[4B]\nIN=first\n[4b]\nIN=second\nOUT=only here\n"), list_);
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_STREQ(list_.Get(1).In, "first");
  EXPECT_STREQ(list_.Get(1).Out, "h");
}

TEST_F(LoadCommandFormatsTest, ValuesAreCutTo511Characters) {
  const std::string longValue(5000, 'x');
  LoadCommandFormats(Write("[30]\nIN=" + longValue + "\nOUT=" + longValue + "\nCATEGORY=" + longValue +
                           "\nDESCRIPTION=" + longValue + "\n"),
                     list_);
  EXPECT_EQ(In(0x30), std::string(511, 'x'));
  EXPECT_EQ(Out(0x30), std::string(511, 'x'));
  const TCMD c = list_.Get(0);
  EXPECT_EQ(std::strlen(c.Category), 511u);
  EXPECT_EQ(std::strlen(c.Description), 511u);
}

TEST_F(LoadCommandFormatsTest, JunkAndManySectionsLoadWithoutHarm) {
  // The fixed seed gives the same 64 KiB of random bytes on each run, and a valid section follows
  // them.
  std::mt19937 rng(7);
  std::string junk(1 << 16, '\0');
  for (char& ch : junk) ch = static_cast<char>(rng());
  junk += "\n[12]\nIN=c\n";
  EXPECT_TRUE(LoadCommandFormats(Write(junk), list_));
  EXPECT_EQ(In(0x12), "c");

  std::string many;
  // Names are read as hexadecimal, so "80" to "99" and every name of three or more digits exceed
  // 7F and are skipped.
  for (int i = 0; i < 20000; ++i) many += "[" + std::to_string(i) + "]\nIN=x\n";
  EXPECT_TRUE(LoadCommandFormats(Write(many), list_));
  // Decimal names that read as hexadecimal 00..7F: 0-9, 10-19, ..., 70-79.
  EXPECT_EQ(list_.Count(), 80);
}

// The whole text must be hexadecimal digits, and leading zeros are allowed; any 32-bit value
// converts, with FFFFFFFF coming back as -1. Blanks, signs, a 0x prefix, empty text or more than
// 32 bits throw EConvertError.
TEST(HexTextToCode, ConvertsHexAndRejectsTheRest) {
  EXPECT_EQ(HexTextToCode("46"), 0x46);
  EXPECT_EQ(HexTextToCode("4b"), 0x4B);
  EXPECT_EQ(HexTextToCode("0000046"), 0x46);
  EXPECT_EQ(HexTextToCode("7FFFFFFF"), 0x7FFFFFFF);
  EXPECT_EQ(HexTextToCode("FFFFFFFF"), -1);
  for (const char* bad : {"", "0x10", "General", " 46", "46 ", "-5", "+5", "100000000", "4G"}) {
    EXPECT_THROW(HexTextToCode(bad), EConvertError) << bad;
  }
}

}  // namespace
