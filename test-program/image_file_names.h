// Which files the test program may touch in the service's image folder: the fetch opens
// (and may delete) only the service's own numbered image files there, and the exit
// deletes only files whose long name ends in ".tif" or ".raw".
#pragma once

#include <cstddef>

namespace uvotest {

// The path is folder, one or more backslashes and a name the service gives its image
// files ("KVL", at least five decimal digits, then ".TIF" or ".RAW"), with nothing else
// between (case ignored; the folder may end in a backslash of its own, as the default
// "c:\kvltemp\" does).
bool IsServiceImageInFolder(const char* path, const char* folder);

// The long name ends exactly in ".tif" or ".raw" (case ignored): no "x.tiff", no
// "y.rawdata", whatever a wildcard would match through short names.
bool IsExitDeletableName(const char* name);

// folder + "\" + name into out; false (out empty) when it does not fit.
bool JoinFolderPath(char* out, std::size_t size, const char* folder, const char* name);

}  // namespace uvotest
