// Image file naming over the real image folder: one listing of the folder per call.
#include <windows.h>

#include <cstdio>

#include "common/com/com_handles.h"
#include "zqstart/service-shell/image-files/image_naming_win32.h"
#include "zqstart/service-shell/settings/service_settings.h"

using namespace service_settings;
using namespace naming_state;

namespace naming_state {
int32_t ImageCursor = -1;
}  // namespace naming_state

namespace {

// The folder as a folder: an existing one is used whatever its other attributes; a
// missing one is created, one level.
bool EnsureFolder(const char *folder) {
  DWORD attributes = GetFileAttributesA(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return true;
  }
  return CreateDirectoryA(folder, nullptr) != 0;
}

// Every name in the folder that begins with "kvl", in one scan. The pattern also matches
// through short 8.3 names; the listing itself checks each real name. Only "no such file"
// makes an empty listing: a folder that cannot be read (access denied, gone meanwhile)
// fails, so that no number already in use is chosen again.
bool ListFolder(const char *folder, ImageFolderListing *listing) {
  char pattern[MAX_PATH];
  int length = std::snprintf(pattern, sizeof pattern, "%s\\kvl*.*", folder);
  if (length < 0 || length >= static_cast<int>(sizeof pattern)) return false;
  WIN32_FIND_DATAA found;
  zqcom::FindHandle search(FindFirstFileA(pattern, &found));
  if (!search.Valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
  }
  do {
    listing->Add(found.cFileName);
  } while (FindNextFileA(search.Get(), &found));
  return true;
}

}  // namespace

uint16_t MakeImagePathInFolder(const char *folder, char *out, uint16_t mode) {
  out[0] = '\0';
  ImageFolderListing listing;
  if (!EnsureFolder(folder) || !ListFolder(folder, &listing)) return 0;
  return ChooseImagePath(folder, listing, mode, &ImageCursor, out, kPathTextSize);
}

uint16_t MakeImagePath(char *out, uint16_t mode) {
  char folder[kPathTextSize];
  CopySettingText(FinalLocation, folder);
  return MakeImagePathInFolder(folder, out, mode);
}
