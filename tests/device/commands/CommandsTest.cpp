// The command list: find by typed text, copy semantics and the index check of Get.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "device/commands/Commands.h"

namespace {

// Builds a record through SetCmdText on Code and Description only; Category keeps what a fresh
// TCMD holds, which the last test shows is empty.
TCMD Cmd(const char* code, const char* description = "") {
  TCMD c;
  SetCmdText(c.Code, code);
  SetCmdText(c.Description, description);
  return c;
}

// Find takes the record whose code text is a case-insensitive prefix of the typed text, so "4b01"
// and "4B 0 0 1" find "4B". "4" is shorter than both codes and "b4" starts with neither, so
// neither finds anything.
TEST(TCommands, FindMatchesCodeTextAsCaseInsensitivePrefix) {
  TCommands list;
  list.Add(Cmd("46", "telemetry"));
  list.Add(Cmd("4B", "interface"));

  struct Case {
    const char* typed;
    const char* expectedCode;  // null: not found
  } cases[] = {
      {"4b01", "4B"}, {"4B 0 0 1", "4B"}, {"4b", "4B"}, {"46", "46"},
      {"4", nullptr},  // shorter than every code text
      {"", nullptr},   {"47", nullptr}, {"b4", nullptr},
  };
  for (const Case& c : cases) {
    const TCMD* found = list.Find(c.typed);
    if (c.expectedCode == nullptr) {
      EXPECT_EQ(found, nullptr) << c.typed;
    } else {
      // ASSERT ends the case before a null result could be dereferenced.
      ASSERT_NE(found, nullptr) << c.typed;
      EXPECT_STREQ(found->Code, c.expectedCode) << c.typed;
    }
  }
}

// The first record in Add order that matches wins: "46" starts with "4", so the "four" record is
// found even though "46" matches exactly.
TEST(TCommands, EarlierShorterCodeWinsOverLongerOne) {
  TCommands list;
  list.Add(Cmd("4", "four"));
  list.Add(Cmd("46", "forty-six"));
  const TCMD* found = list.Find("46");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->Description, "four");
}

TEST(TCommands, FindOnEmptyListIsNull) {
  TCommands list;
  EXPECT_EQ(list.Find("46"), nullptr);
  EXPECT_EQ(list.Find(""), nullptr);
}

TEST(TCommands, AddKeepsOrderAndCopiesTheRecord) {
  TCommands list;
  TCMD c = Cmd("03", "first");
  list.Add(c);
  // Add stored its own copy, so this change to c does not reach the list.
  SetCmdText(c.Description, "changed after adding");
  list.Add(Cmd("04", "second"));

  ASSERT_EQ(list.Count(), 2);
  EXPECT_STREQ(list.Get(0).Description, "first");
  EXPECT_STREQ(list.Get(1).Description, "second");

  TCMD copy = list.Get(0);
  SetCmdText(copy.Code, "7F");
  EXPECT_STREQ(list.Get(0).Code, "03");  // Get hands out a copy

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TCommands, GetOutOfRangeThrowsWithItsMessage) {
  TCommands list;
  list.Add(Cmd("03"));
  // An index equal to Count, one past it and a negative one are all refused.
  for (int index : {1, 2, -1}) {
    try {
      (void)list.Get(index);
      FAIL() << "no exception for index " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index out of range! file: Commands line:88");
    }
  }
}

TEST(TCMD, TextFieldsHoldAtMost511Characters) {
  TCMD c;
  EXPECT_STREQ(c.Category, "");
  const std::string longText(2000, 'q');
  SetCmdText(c.Description, longText.c_str());
  EXPECT_EQ(std::strlen(c.Description), 511u);

  // A record without terminators is stored terminated.
  TCMD raw;
  // Every byte becomes 'z', the last one of each text field included, so Add itself must cut each
  // field to 511 characters and terminate it.
  std::memset(static_cast<void*>(&raw), 'z', sizeof raw);
  TCommands list;
  list.Add(raw);
  EXPECT_EQ(std::strlen(list.Get(0).Code), 511u);
  // The 511-character 'z' code is a case-insensitive prefix of 600 'Z', so Find matches it.
  EXPECT_NE(list.Find(std::string(600, 'Z').c_str()), nullptr);
}

}  // namespace
