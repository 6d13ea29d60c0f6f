// Test helper: reads an image file the way GetImage does, or holds a file open for a
// while as a program still writing it would.
//   image-delivery-probe read PATH MODE OUT   exit code = GetImageResult; OUT = bitmap bytes
//   image-delivery-probe hold PATH MS         opens PATH unshared for MS milliseconds
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zqstart/service-shell/image-files/image_delivery.h"

namespace {

int Read(const char* path, int mode, const char* out) {
  SAFEARRAY* bitmap = nullptr;
  const short result = ImageFileToDib(path, mode, &bitmap);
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
