#include "common/file-calls/file_calls_win32.h"

namespace filecalls {

namespace {

typedef BOOL(WINAPI* MoveFileExRoutine)(LPCSTR, LPCSTR, DWORD);

// Windows 98 and Me export MoveFileExA only as a stub that fails with
// ERROR_CALL_NOT_IMPLEMENTED; it is found at run time, so no system depends on the stub.
MoveFileExRoutine FindMoveFileEx() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<MoveFileExRoutine>(GetProcAddress(kernel, "MoveFileExA")) : nullptr;
}

}  // namespace

// GetFileSize with its high word gives all 64 bits on every system (GetFileSizeEx exists
// only from Windows 2000 on).
bool FileSize(HANDLE file, std::uint64_t& size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);  // a size whose low word is all ones is told apart by the error
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = (std::uint64_t(high) << 32) | low;
  return true;
}

bool MoveReplacing(const char* from, const char* to) {
  static const MoveFileExRoutine moveFileEx = FindMoveFileEx();
  if (moveFileEx) {
    if (moveFileEx(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
  }
  return MoveByDeletingFirst(from, to);
}

// Delete, then move. Not atomic: for a moment no file has the name, and a crash in between
// leaves the whole new file under its temporary name only. An old file held open by a
// reader stays, and the move then fails.
bool MoveByDeletingFirst(const char* from, const char* to) {
  DeleteFileA(to);
  return MoveFileA(from, to) != 0;
}

}  // namespace filecalls
