// Reading one image file of the folder into a bitmap in a new byte array. The files may
// have been put there by anyone: sizes are checked against the real length before
// anything is mapped or allocated.
#include <cstring>

#include "common/com/com_handles.h"
#include "common/file-calls/file_calls_win32.h"
#include "common/image-formats/image_dib.h"
#include "zqstart/service-shell/image-files/image_delivery.h"

namespace {

// Files larger than this are no image of ours and are never mapped.
constexpr ULONGLONG kLargestImageFile = 0x40000000;

// Errors of a file that someone else still holds open, perhaps still writing it.
bool HeldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// One file mapped for reading; members go in reverse order, the view first, however the
// reading ends.
struct MappedFile {
  void Close() {
    view.Unmap();
    mapping.Reset();
    file.Reset();
  }
  const uint8_t* Bytes() const { return view.As<const uint8_t>(); }
  zqcom::UniqueHandle file;
  zqcom::UniqueHandle mapping;
  zqcom::MappedView view;
  ULONGLONG length = 0;
};

// The bitmap goes straight into a new byte array, zero-filled first as WriteDib expects.
SAFEARRAY* DibArrayOf(const uint8_t* data, const zq::DibPlan& plan, int mode) {
  const ULONG size = ULONG(plan.TotalSize);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, size);
  if (!array) return nullptr;
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(array, &bytes))) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  std::memset(bytes, 0, size);
  zq::WriteDib(data, plan, mode, static_cast<uint8_t*>(bytes));
  SafeArrayUnaccessData(array);
  return array;
}

}  // namespace

short ImageFileToDib(const char* path, int mode, SAFEARRAY** bitmap) {
  MappedFile f;
  f.file.Reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.file.Valid()) {
    if (!HeldByAnother(GetLastError())) DeleteFileA(path);
    return GETIMAGE_OPEN_FAILED;
  }
  uint64_t length = 0;
  if (!filecalls::FileSize(f.file.Get(), length)) return GETIMAGE_NO_RESOURCE;
  f.length = length;
  if (f.length > kLargestImageFile) return GETIMAGE_NO_RESOURCE;
  // An empty file has nothing to map: the mapping's failure, told and kept.
  if (f.length != 0) f.mapping.Reset(CreateFileMappingA(f.file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!f.mapping.Valid()) {
    MessageBoxA(nullptr, "V820 getimg:CreateFileMapping error ", "ERROR", MB_OK);
    return GETIMAGE_NO_RESOURCE;
  }
  f.view = zqcom::MappedView(MapViewOfFile(f.mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!f.view.Valid()) {
    MessageBoxA(nullptr, "V821 getimg:MapViewOfFile error ", "ERROR", MB_OK);
    return GETIMAGE_NO_RESOURCE;
  }
  zq::DibPlan plan;
  switch (zq::PlanDib(f.Bytes(), f.length, mode, plan)) {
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
  *bitmap = DibArrayOf(f.Bytes(), plan, mode);
  return *bitmap ? GETIMAGE_OK : GETIMAGE_NO_RESOURCE;
}
