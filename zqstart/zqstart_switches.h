// The command-line switches of the sensor service. A switch begins after a '-' or '/';
// "RegServer" and "UnregServer" (any case) count only as the rest of the whole command
// line, and any switch whose first character is 'v' asks for confirmation boxes.
#pragma once

namespace zqswitches {

// Steps to the next character of a text; the service uses the platform's multibyte-aware
// step, the portable default steps one byte.
using NextChar = const char* (*)(const char*);
const char* NextByte(const char* p);

// Walks the text and returns the position after the first character that is in `set`, or
// null when none is (or the text is null).
const char* FindOneOf(const char* text, const char* set, NextChar next = NextByte);

enum class Registration { None, Register, Unregister };

struct Switches {
  Registration registration = Registration::None;
  bool verbose = false;
};

// Scans the whole command line, program path included, in the order the entry does: the
// verbose flag is taken from every switch up to the registration switch, which ends the scan.
Switches ScanSwitches(const char* commandLine, NextChar next = NextByte);

}  // namespace zqswitches
