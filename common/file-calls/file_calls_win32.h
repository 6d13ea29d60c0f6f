// File calls made the same way from Windows 98 on, where later systems added other forms.
#pragma once

#include <windows.h>

#include <cstdint>

namespace filecalls {

// The whole 64-bit size of an open file; false when it cannot be read.
bool FileSize(HANDLE file, std::uint64_t& size);

// Moves a written file to its name, replacing a file of that name: in one step where the
// system can (the NT family), else by deleting the old file first (Windows 98 and Me).
bool MoveReplacing(const char* from, const char* to);

// The form of MoveReplacing for Windows 98 and Me, which it falls back on by itself.
bool MoveByDeletingFirst(const char* from, const char* to);

}  // namespace filecalls
