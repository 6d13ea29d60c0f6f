// An automation client for the lifetime tests: creates "Uvotest.Application" as a local
// server, holds the object until the file named by its argument exists, then releases it.
// Prints "created <hresult>" and "released".
#include <windows.h>
#include <ole2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (FAILED(CoInitialize(nullptr))) return 3;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"Uvotest.Application", &clsid);
  IDispatch* app = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&app));
  std::printf("created %08lx\n", static_cast<unsigned long>(hr));
  std::fflush(stdout);
  if (FAILED(hr)) return 1;
  while (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  app->Release();
  std::printf("released\n");
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
