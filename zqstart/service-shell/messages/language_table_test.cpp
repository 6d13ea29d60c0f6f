/*
 * Checks the table's contents and order against a separate copy, the lookup of known and unknown
 * codes, and path joining up to the last byte that fits.
 */
#include "zqstart/service-shell/messages/language_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ExpectedRow {
  uint16_t code;
  const char *library;
  uint16_t labelId;
  const char *label;
};

// One literal is split after \xE7 because a hex escape takes all the hex digits that follow, and
// the "a" of "ais" would be one.
const ExpectedRow kRows[] = {
    {0x1029, "kvlczech.dll", 1140, "Cesky"},
    {0x1043, "kvldutch.dll", 1141, "Nederlands"},
    {0x1034, "kvlespnl.dll", 1150, "Espa\xF1ol"},
    {0x1033, "kvlengls.dll", 1142, "English"},
    {0x1036, "kvlfrenc.dll", 1143, "Fran\xE7" "ais"},
    {0x1030, "kvlgermn.dll", 1144, "Deutsch"},
    {0x1031, "kvlgreek.dll", 1145, "Elleniki"},
    {0x1040, "kvlitaly.dll", 1146, "Italiano"},
    {0x1041, "kvljapan.dll", 1147, "Japanese"},
    {0x1044, "kvlnorwg.dll", 1148, "Norsk"},
    {0x2070, "kvlportg.dll", 1149, "Portugu\xEAs"},
    {0x1053, "kvlswedi.dll", 1151, "Svenska"},
    {0x1045, "kvlpolis.dll", 1161, "Polis"},
};

TEST(LanguageTable, HoldsTheThirteenRowsInOrderThenAnEndRow) {
  for (size_t row = 0; row < LANGUAGE_ROWS; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(LanguageTable[row].LanguageCode, kRows[row].code);
    EXPECT_STREQ(LanguageTable[row].LibraryName, kRows[row].library);
    EXPECT_EQ(LanguageTable[row].LabelStringId, kRows[row].labelId);
    EXPECT_STREQ(LanguageTable[row].Label, kRows[row].label);
    // The scan stops at the first match, so a code used twice would fail here at its later row.
    EXPECT_EQ(FindLanguageRow(kRows[row].code), static_cast<int>(row));
  }
  const LanguageRow &end = LanguageTable[LANGUAGE_ROWS];
  EXPECT_EQ(end.LanguageCode, 0);
  EXPECT_STREQ(end.LibraryName, "");
  EXPECT_EQ(end.LabelStringId, 0);
  EXPECT_STREQ(end.Label, "");
}

TEST(LanguageTable, CodeInNoRowSelectsTheFallbackLibrary) {
  // 0 is the end row's own code and still must not match.
  for (uint16_t code : {0, 0xFFFF, 0x1000, 0x0409}) {
    EXPECT_EQ(FindLanguageRow(code), -1) << code;
    EXPECT_STREQ(LanguageLibraryName(code), "kvllang.dll") << code;
  }
  EXPECT_STREQ(LanguageLibraryName(0x1036), "kvlfrenc.dll");
}

TEST(LanguageTable, LibraryPathIsFolderThenNameOrAFailureWhenTooLong) {
  char path[260];
  ASSERT_TRUE(JoinLibraryPath("c:\\Program Files\\Morvek\\kvlcfg\\", "kvlengls.dll", path,
                              sizeof path));
  EXPECT_STREQ(path, "c:\\Program Files\\Morvek\\kvlcfg\\kvlengls.dll");

  // 247 + 12 = 259 characters and the terminator fill the 260 bytes; one more "f" is refused and
  // leaves path empty rather than cut.
  std::string folder(259 - 12, 'f');  // leaves room for exactly "kvlengls.dll"
  EXPECT_TRUE(JoinLibraryPath(folder.c_str(), "kvlengls.dll", path, sizeof path));
  EXPECT_EQ(std::string(path).size(), 259u);
  folder += 'f';
  EXPECT_FALSE(JoinLibraryPath(folder.c_str(), "kvlengls.dll", path, sizeof path));
  EXPECT_STREQ(path, "");
}

}  // namespace
