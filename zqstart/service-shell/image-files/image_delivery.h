// GetImage: hands a client the next unread image file of FinalLocation, its path and, on
// request, its pixels as an 8-bit bitmap in a byte array.
#pragma once

#include <windows.h>
#include <oaidl.h>

// GetImageResult values.
enum GetImageResult : short {
  GETIMAGE_OK = 0,
  GETIMAGE_NONE = 1,          // a transfer runs, or nothing is ready and nothing waits
  GETIMAGE_NO_FILE = 2,       // no unread file, or a file that is no image (or not whole)
  GETIMAGE_NO_RESOURCE = 3,   // the file cannot be mapped, or the bitmap cannot be made
  GETIMAGE_OPEN_FAILED = 4,   // the file cannot be opened
};

// Path: a new 260-character string; Data: touched only on success with Mode 1 or 2
// (may be null); Mode: 1 bitmap with palette, 2 without, other: path only.
void GetImage(BSTR* Path, VARIANT* Data, short* Mode, short* pVal);

// Reads one image file into a new byte array holding its bitmap (mode 1 or 2).
short ImageFileToDib(const char* path, int mode, SAFEARRAY** bitmap);
