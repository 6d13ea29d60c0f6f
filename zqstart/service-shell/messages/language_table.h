// The languages the service knows: each names the resource library that carries its
// texts and the built-in label shown when no library is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 2)
struct LanguageRow {
  uint16_t LanguageCode;
  char LibraryName[20];
  uint16_t LabelStringId;
  char Label[20];  // code page 1252
};
#pragma pack(pop)
static_assert(sizeof(LanguageRow) == 44, "rows are 44 bytes");

enum : size_t { LANGUAGE_ROWS = 13 };

// The 13 languages and an all-zero end row; a row with code 0 ends every scan.
extern const LanguageRow LanguageTable[LANGUAGE_ROWS + 1];

// Library of a code that is in no row.
extern const char FallbackLanguageLibrary[];

// Row number of the first row with this code, or -1.
int FindLanguageRow(uint16_t code);

// Library file name for a code: its row's library, or the fall-back library.
const char *LanguageLibraryName(uint16_t code);

// folder directly followed by the file name (no separator inserted: configuration
// folders end in a backslash). False, and an empty output, when the two do not fit.
bool JoinLibraryPath(const char *folder, const char *file, char *out, size_t size);
