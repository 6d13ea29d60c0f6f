/*
 * Finds each '-' or '/' in a command line and compares the whole text behind it with the
 * registration words. The scan resumes from the last mark until a registration word or the end of
 * the text stops it.
 */
#include "zqstart/zqstart_switches.h"

#include <cctype>

namespace zqswitches {

namespace {

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
      return false;
  // At least one text is at its terminator here, so this holds only when both end together: "Reg"
  // against "RegServer" compares 0 with 'S' and fails.
  return *a == *b;
}

}  // namespace

const char* NextByte(const char* p) { return *p ? p + 1 : p; }

const char* FindOneOf(const char* text, const char* set, NextChar next) {
  if (!text) return nullptr;
  for (const char* p = text; *p; p = next(p)) {
    for (const char* s = set; *s; ++s)
      if (*p == *s) return p + 1;
  }
  return nullptr;
}

Switches ScanSwitches(const char* commandLine, NextChar next) {
  Switches result;
  const char* position = FindOneOf(commandLine, "-/", next);
  while (position) {
    if (*position == 'v') result.verbose = true;
    if (EqualNoCase(position, "UnregServer")) {
      result.registration = Registration::Unregister;
      break;
    }
    if (EqualNoCase(position, "RegServer")) {
      result.registration = Registration::Register;
      break;
    }
    position = FindOneOf(position, "-/", next);
  }
  return result;
}

}  // namespace zqswitches
