// An automation client that fetches one image from the service the way an imaging
// application does: it waits for IsImageGrabbed, calls GetImage for the path and the
// bitmap, and writes the bitmap as a .bmp file.
//   image-fetch-client MODE OUT.bmp [WAIT_MS]
// Prints "grabbed N", "result N", "path P", "bytes N", "width N", "height N",
// "grabbed after N" and "again N" (a second GetImage right after).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqstart_idl.h"

namespace {

std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; text && i < SysStringLen(text) && text[i]; ++i) out.push_back(char(text[i] & 0xFF));
  return out;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A bitmap file: the 14-byte file head before the bitmap GetImage hands out.
void WriteBmp(const char* path, const uint8_t* dib, uint32_t size, bool palette) {
  uint8_t head[14] = {'B', 'M'};
  const uint32_t total = size + 14, offset = 14 + 40 + (palette ? 1024 : 0);
  for (int i = 0; i < 4; ++i) head[2 + i] = uint8_t(total >> (8 * i)), head[10 + i] = uint8_t(offset >> (8 * i));
  if (std::FILE* file = std::fopen(path, "wb")) {
    std::fwrite(head, 1, sizeof head, file);
    std::fwrite(dib, 1, size, file);
    std::fclose(file);
  }
}

int Fetch(short mode, const char* out, DWORD waitMs) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(L"Zqstart.zqusb", &clsid))) return 3;
  Izqusb* sensor = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_Izqusb, reinterpret_cast<void**>(&sensor));
  if (FAILED(hr)) {
    std::printf("create failed 0x%08lx\n", static_cast<unsigned long>(hr));
    return 3;
  }
  LONG grabbed = 0;
  for (DWORD waited = 0; waited <= waitMs; waited += 200) {
    if (SUCCEEDED(sensor->get_IsImageGrabbed(&grabbed)) && grabbed == 1) break;
    Sleep(200);
  }
  std::printf("grabbed %ld\n", static_cast<long>(grabbed));
  BSTR path = nullptr;
  VARIANT data;
  VariantInit(&data);
  short result = -1;
  sensor->GetImage(&path, &data, &mode, &result);
  std::printf("result %d\npath %s\n", result, Narrow(path).c_str());
  if (result == 0 && V_VT(&data) == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = V_ARRAY(&data);
    void* bytes = nullptr;
    SafeArrayAccessData(array, &bytes);
    const uint32_t size = array->rgsabound[0].cElements;
    const uint8_t* dib = static_cast<const uint8_t*>(bytes);
    std::printf("bytes %lu\nwidth %lu\nheight %lu\n", static_cast<unsigned long>(size),
                static_cast<unsigned long>(U32(dib + 4)), static_cast<unsigned long>(U32(dib + 8)));
    WriteBmp(out, dib, size, mode == 1);
    SafeArrayUnaccessData(array);
  }
  VariantClear(&data);
  SysFreeString(path);
  sensor->get_IsImageGrabbed(&grabbed);
  std::printf("grabbed after %ld\n", static_cast<long>(grabbed));
  short pathOnly = 0;
  path = nullptr;
  sensor->GetImage(&path, &data, &pathOnly, &result);
  std::printf("again %d\n", result);
  SysFreeString(path);
  sensor->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: image-fetch-client MODE OUT.bmp [WAIT_MS]\n");
    return 2;
  }
  CoInitialize(nullptr);
  const int rc = Fetch(short(std::atoi(argv[1])), argv[2], argc > 3 ? DWORD(std::atol(argv[3])) : 30000);
  CoUninitialize();
  std::fflush(stdout);
  return rc;
}
