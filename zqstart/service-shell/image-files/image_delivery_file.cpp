// Reading one image file of the folder into a bitmap in a new byte array. The files may
// have been put there by anyone: sizes are checked against the real length before
// anything is mapped or allocated.
#include <cstring>

#include "common/file-calls/file_calls_win32.h"
#include "common/image-formats/image_dib.h"
#include "zqstart/service-shell/image-files/image_delivery.h"

namespace {

// Files larger than this are no image of ours and are never mapped.
constexpr ULONGLONG kLargestImageFile = 0x40000000;

// Errors of a file that someone else still holds open, perhaps still writing it.
bool HeldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// The mapped view of one file, released in reverse order however the reading ends.
class MappedFile {
 public:
  ~MappedFile() { Close(); }
  void Close() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
  }
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const uint8_t* view_ = nullptr;
  ULONGLONG length_ = 0;
};

// The bitmap block: movable, zero-filled global memory, locked while it is filled.
class BitmapBlock {
 public:
  explicit BitmapBlock(SIZE_T size) : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) {
    if (handle_) bytes_ = static_cast<uint8_t*>(GlobalLock(handle_));
  }
  ~BitmapBlock() {
    if (bytes_) GlobalUnlock(handle_);
    if (handle_) GlobalFree(handle_);
  }
  uint8_t* bytes_ = nullptr;

 private:
  HGLOBAL handle_;
};

SAFEARRAY* ByteArrayOf(const uint8_t* bytes, ULONG size) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, size);
  if (!array) return nullptr;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  std::memcpy(data, bytes, size);
  SafeArrayUnaccessData(array);
  return array;
}

}  // namespace

short ImageFileToDib(const char* path, int mode, SAFEARRAY** bitmap) {
  MappedFile f;
  f.file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.file_ == INVALID_HANDLE_VALUE) {
    if (!HeldByAnother(GetLastError())) DeleteFileA(path);
    return GETIMAGE_OPEN_FAILED;
  }
  uint64_t length = 0;
  if (!filecalls::FileSize(f.file_, length)) return GETIMAGE_NO_RESOURCE;
  f.length_ = length;
  if (f.length_ > kLargestImageFile) return GETIMAGE_NO_RESOURCE;
  // An empty file has nothing to map: the mapping's failure, told and kept.
  if (f.length_ != 0) f.mapping_ = CreateFileMappingA(f.file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!f.mapping_) {
    MessageBoxA(nullptr, "V820 getimg:CreateFileMapping error ", "ERROR", MB_OK);
    return GETIMAGE_NO_RESOURCE;
  }
  f.view_ = static_cast<const uint8_t*>(MapViewOfFile(f.mapping_, FILE_MAP_READ, 0, 0, 0));
  if (!f.view_) {
    MessageBoxA(nullptr, "V821 getimg:MapViewOfFile error ", "ERROR", MB_OK);
    return GETIMAGE_NO_RESOURCE;
  }
  zq::DibPlan plan;
  switch (zq::PlanDib(f.view_, f.length_, mode, plan)) {
    case zq::DibCheck::UnknownKind:
      f.Close();
      DeleteFileA(path);
      return GETIMAGE_NO_FILE;
    case zq::DibCheck::Short:
    case zq::DibCheck::NoPixels:
      return GETIMAGE_NO_FILE;
    case zq::DibCheck::TooLarge:
      return GETIMAGE_NO_RESOURCE;
    case zq::DibCheck::Ok:
      break;
  }
  BitmapBlock block(SIZE_T(plan.TotalSize));
  if (!block.bytes_) return GETIMAGE_NO_RESOURCE;
  zq::WriteDib(f.view_, plan, mode, block.bytes_);
  *bitmap = ByteArrayOf(block.bytes_, ULONG(plan.TotalSize));
  return *bitmap ? GETIMAGE_OK : GETIMAGE_NO_RESOURCE;
}
