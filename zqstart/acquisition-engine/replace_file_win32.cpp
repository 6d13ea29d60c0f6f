#include "zqstart/acquisition-engine/replace_file.h"

#include <windows.h>

#include "common/file-calls/file_calls_win32.h"

namespace zq {

std::string NewTemporaryFileIn(const std::string& folder) {
  char name[MAX_PATH];
  if (!GetTempFileNameA(folder.c_str(), "zqw", 0, name)) return std::string();
  return name;  // made empty and unique by the call
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  return filecalls::MoveReplacing(from.c_str(), to.c_str());
}

}  // namespace zq
