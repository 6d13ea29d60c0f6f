// Test helper: reads an image file the way GetImage does, or holds a file open for a
// while as a program still writing it would.
//   image-delivery-probe read PATH MODE OUT   exit code = GetImageResult; OUT = bitmap bytes;
//                                             prints "file free" when the file, if still there,
//                                             can then be opened unshared in this process, and
//                                             "views left N", the views of the file it left
//   image-delivery-probe hold PATH MS         opens PATH unshared for MS milliseconds
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zqstart/service-shell/image-files/image_delivery.h"

namespace {

// After a reading, no handle of it may still hold the file: the service lives long, and a
// file it held could be neither replaced nor deleted by anyone.
void TellWhetherFileFree(const char* path) {
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("file held %lu\n", GetLastError());
  } else {
    std::printf("file free\n");
    CloseHandle(file);
  }
  std::fflush(stdout);
}

// The views of the named file mapped in this process, over its whole address space.
int CountViewsOf(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  const char* name = slash ? slash + 1 : path;
  int views = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.Type != MEM_MAPPED || region.BaseAddress != region.AllocationBase) continue;
    char mapped[MAX_PATH];
    const DWORD length = GetMappedFileNameA(GetCurrentProcess(), region.BaseAddress, mapped, MAX_PATH);
    const size_t nameLength = std::strlen(name);
    if (length > nameLength && mapped[length - nameLength - 1] == '\\' &&
        lstrcmpiA(mapped + length - nameLength, name) == 0)
      ++views;
  }
  return views;
}

int Read(const char* path, int mode, const char* out) {
  SAFEARRAY* bitmap = nullptr;
  const short result = ImageFileToDib(path, mode, &bitmap);
  std::printf("views left %d\n", CountViewsOf(path));
  if (bitmap) {
    void* data = nullptr;
    SafeArrayAccessData(bitmap, &data);
    const LONG size = LONG(bitmap->rgsabound[0].cElements);
    if (std::FILE* file = std::fopen(out, "wb")) {
      std::fwrite(data, 1, size_t(size), file);
      std::fclose(file);
    }
    SafeArrayUnaccessData(bitmap);
    SafeArrayDestroy(bitmap);
  }
  TellWhetherFileFree(path);
  return result;
}

int Hold(const char* path, DWORD ms) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(ms);
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "read") == 0) return Read(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], DWORD(std::atol(argv[3])));
  std::fprintf(stderr, "usage: image-delivery-probe read PATH MODE OUT | hold PATH MS\n");
  return 2;
}
