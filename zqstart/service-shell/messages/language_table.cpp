/*
 * Maps a language code to a library file name by scanning a fixed table, with a fall-back name
 * when no row matches, and joins such a name to a folder.
 */
#include "zqstart/service-shell/messages/language_table.h"

#include <cstdio>

// An octal escape takes at most three digits, so the "a" after \347 stays a letter of its own.
const LanguageRow LanguageTable[LANGUAGE_ROWS + 1] = {
    {0x1029, "kvlczech.dll", 1140, "Cesky"},
    {0x1043, "kvldutch.dll", 1141, "Nederlands"},
    {0x1034, "kvlespnl.dll", 1150, "Espa\361ol"},
    {0x1033, "kvlengls.dll", 1142, "English"},
    {0x1036, "kvlfrenc.dll", 1143, "Fran\347ais"},
    {0x1030, "kvlgermn.dll", 1144, "Deutsch"},
    {0x1031, "kvlgreek.dll", 1145, "Elleniki"},
    {0x1040, "kvlitaly.dll", 1146, "Italiano"},
    {0x1041, "kvljapan.dll", 1147, "Japanese"},
    {0x1044, "kvlnorwg.dll", 1148, "Norsk"},
    {0x2070, "kvlportg.dll", 1149, "Portugu\352s"},
    {0x1053, "kvlswedi.dll", 1151, "Svenska"},
    {0x1045, "kvlpolis.dll", 1161, "Polis"},
    {0, "", 0, ""},
};

const char FallbackLanguageLibrary[] = "kvllang.dll";

int FindLanguageRow(uint16_t code) {
  // The end row is tested before the comparison, so code 0 gives -1.
  for (int row = 0; LanguageTable[row].LanguageCode != 0; ++row) {
    if (LanguageTable[row].LanguageCode == code) return row;
  }
  return -1;
}

const char *LanguageLibraryName(uint16_t code) {
  int row = FindLanguageRow(code);
  return row < 0 ? FallbackLanguageLibrary : LanguageTable[row].LibraryName;
}

bool JoinLibraryPath(const char *folder, const char *file, char *out, size_t size) {
  if (size == 0) return false;
  int length = std::snprintf(out, size, "%s%s", folder, file);
  // snprintf returns the length without the terminator: 259 fits a size of 260, 260 does not.
  if (length < 0 || static_cast<size_t>(length) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}
