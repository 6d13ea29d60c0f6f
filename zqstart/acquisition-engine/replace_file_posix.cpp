/*
 * Creates the temporary file with mkstemp, which leaves it existing and empty, and moves it by
 * rename, which fails across file systems.
 */
#include "zqstart/acquisition-engine/replace_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace zq {

std::string NewTemporaryFileIn(const std::string& folder) {
  std::string name = folder + "/zqwXXXXXX";
  const int made = mkstemp(&name[0]);
  if (made < 0) return std::string();
  close(made);
  return name;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace zq
