// The file calls under Wine, in a folder given on the command line: the replacing move in
// both its forms, with and without an old file and with the old file held open by a reader,
// and 64-bit file sizes. Prints one line per case; exit code 0 when all hold.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/file-calls/file_calls_win32.h"

namespace {

std::string g_folder;

std::string PathOf(const char* name) { return g_folder + "\\" + name; }

bool WriteText(const std::string& path, const char* text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool written = WriteFile(file, text, DWORD(lstrlenA(text)), &wrote, nullptr) && wrote == DWORD(lstrlenA(text));
  return CloseHandle(file) && written;
}

// The file's text, or "(none)" when it does not open.
std::string ReadText(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  char text[64] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof text - 1, &read, nullptr);
  CloseHandle(file);
  return std::string(text, read);
}

struct MoveCase {
  const char* name;
  bool (*move)(const char*, const char*);
  bool oldFile, oldHeldOpen;
  bool moved;               // what the move answers
  const char* finalText;    // what the final name then holds
};

bool RunMove(const MoveCase& c) {
  const std::string from = PathOf("new.tmp"), to = PathOf("final.tif");
  DeleteFileA(to.c_str());
  if (!WriteText(from, "new") || (c.oldFile && !WriteText(to, "old"))) return false;
  HANDLE reader = c.oldHeldOpen ? CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr)
                                : INVALID_HANDLE_VALUE;
  const bool moved = c.move(from.c_str(), to.c_str());
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const bool temporaryAsExpected = (ReadText(from) == "(none)") == moved;
  const bool held = moved == c.moved && ReadText(to) == c.finalText && temporaryAsExpected;
  DeleteFileA(from.c_str());
  DeleteFileA(to.c_str());
  return held;
}

bool SizeIs(LONGLONG length, std::uint64_t want) {
  const std::string path = PathOf("sized.bin");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LONG high = LONG(length >> 32);
  SetLastError(NO_ERROR);  // a position whose low word is all ones is told apart by the error
  const bool placed = SetFilePointer(file, LONG(length & 0xFFFFFFFF), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
                      GetLastError() == NO_ERROR;
  const bool sized = placed && SetEndOfFile(file);
  std::uint64_t size = 0;
  const bool read = filecalls::FileSize(file, size);
  CloseHandle(file);
  DeleteFileA(path.c_str());
  return sized && read && size == want;
}

bool Report(const std::string& what, bool held) {
  std::printf("%s: %s\n", what.c_str(), held ? "ok" : "FAILED");
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_folder = argv[1];
  const MoveCase moves[] = {
      {"one step, old file replaced", filecalls::MoveReplacing, true, false, true, "new"},
      {"one step, no old file", filecalls::MoveReplacing, false, false, true, "new"},
      {"one step, old file held by a reader", filecalls::MoveReplacing, true, true, false, "old"},
      {"delete first, old file replaced", filecalls::MoveByDeletingFirst, true, false, true, "new"},
      {"delete first, no old file", filecalls::MoveByDeletingFirst, false, false, true, "new"},
      {"delete first, old file held by a reader", filecalls::MoveByDeletingFirst, true, true, false, "old"},
  };
  bool all = true;
  for (const MoveCase& c : moves) all &= Report(c.name, RunMove(c));
  const struct {
    const char* name;
    LONGLONG length;
  } sizes[] = {{"size of an empty file", 0}, {"size of 4 GiB - 1", 0xFFFFFFFFll}, {"size of 5 GiB", 5ll << 30}};
  for (const auto& s : sizes) all &= Report(s.name, SizeIs(s.length, std::uint64_t(s.length)));
  return all ? 0 : 1;
}
