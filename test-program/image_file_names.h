// Which files the test program may touch in the service's image folder: the fetch opens
// (and may delete) only the service's own numbered image files there, and the exit
// deletes only files whose long name ends in ".tif" or ".raw" and that appeared while the
// program ran.
#pragma once

#include <cstddef>
#include <set>
#include <string>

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

// The files the image folder held when the program started. They are the imaging
// application's (waiting to be fetched, or kept there), so the exit leaves them and
// deletes only the images made while the program ran: its own grabs and cycle tests.
class StartingImageFiles {
 public:
  explicit StartingImageFiles(const char* folder);

  void Note(const char* name);
  // The folder could not be listed whole: nothing is known of what it held, so the exit
  // deletes nothing.
  void MarkUnlisted() { listed_ = false; }

  // A file `name` found in `folder` at exit may go: an exit-deletable name, not there at
  // the start, in the folder that was listed then (case ignored, trailing backslashes too).
  bool MayDeleteAtExit(const char* folder, const char* name) const;

 private:
  std::string folder_;
  std::set<std::string> names_;  // lower case
  bool listed_ = true;
};

}  // namespace uvotest
