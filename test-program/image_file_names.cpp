#include "test-program/image_file_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace uvotest {
namespace {

// A string shorter than length ends the loop at its terminator, provided the other has a character
// there.
bool EqualsIgnoringCase(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool EndsWithIgnoringCase(const char* text, const char* end) {
  const std::size_t length = std::strlen(text), endLength = std::strlen(end);
  return length >= endLength && EqualsIgnoringCase(text + length - endLength, end, endLength);
}

// "KVL", at least five decimal digits, then ".TIF" or ".RAW" (case ignored): the names
// the service gives its image files.
bool IsServiceImageName(const char* name) {
  if (!name || !EqualsIgnoringCase(name, "KVL", 3)) return false;
  const char* p = name + 3;
  std::size_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
  if (digits < 5) return false;
  p += digits;
  // The length test makes the extension the end of the name: ".TIFF" leaves 5 characters and is
  // refused.
  return std::strlen(p) == 4 && (EqualsIgnoringCase(p, ".TIF", 4) || EqualsIgnoringCase(p, ".RAW", 4));
}

std::string Lower(const char* text) {
  std::string lower(text ? text : "");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The folder as a key: lower case, without trailing backslashes ("c:\kvltemp\" and
// "C:\KVLTEMP" are one folder).
std::string FolderKey(const char* folder) {
  std::string key = Lower(folder);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

}  // namespace

bool IsServiceImageInFolder(const char* path, const char* folder) {
  if (!path || !folder) return false;
  std::size_t folderLength = std::strlen(folder);
  while (folderLength > 0 && folder[folderLength - 1] == '\\') --folderLength;
  if (folderLength == 0 || std::strlen(path) <= folderLength) return false;
  // Without the backslash test a path in "c:\kvltemp2" would pass for the folder "c:\kvltemp".
  if (!EqualsIgnoringCase(path, folder, folderLength) || path[folderLength] != '\\') return false;
  const char* name = path + folderLength;
  while (*name == '\\') ++name;
  return IsServiceImageName(name);
}

bool IsExitDeletableName(const char* name) {
  return name && (EndsWithIgnoringCase(name, ".tif") || EndsWithIgnoringCase(name, ".raw"));
}

bool JoinFolderPath(char* out, std::size_t size, const char* folder, const char* name) {
  if (size == 0) return false;
  const int length = std::snprintf(out, size, "%s\\%s", folder, name);
  // snprintf returns the length it needed without the terminator, so a result equal to size was
  // already cut.
  if (length < 0 || std::size_t(length) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

StartingImageFiles::StartingImageFiles(const char* folder) : folder_(FolderKey(folder)) {}

void StartingImageFiles::Note(const char* name) { names_.insert(Lower(name)); }

bool StartingImageFiles::MayDeleteAtExit(const char* folder, const char* name) const {
  return listed_ && FolderKey(folder) == folder_ && IsExitDeletableName(name) &&
         names_.count(Lower(name)) == 0;
}

}  // namespace uvotest
