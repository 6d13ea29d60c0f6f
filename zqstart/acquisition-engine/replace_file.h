// The two file-system steps that let an image file appear only whole: a temporary file made
// beside the final one, and the move that puts it in place. One binding per platform
// (replace_file_win32.cpp, replace_file_posix.cpp).
#pragma once

#include <string>

namespace zq {

// A new, empty file with a short name in the folder, for a file while it is written: no
// longer than an image's own name, so a final path at the platform's full length still
// takes its rename. Its path, or empty when none can be made.
std::string NewTemporaryFileIn(const std::string& folder);

// Moves the written file to its final name, replacing a file of that name.
bool MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace zq
