// The C and C++ runtime linked into every program (libgcc's threads and unwinder, the C
// library's locale and random-number helpers) calls CreateSemaphoreW, GetModuleHandleW and
// LoadLibraryW, which Windows 98 and Me have only as stubs that fail. Defining the import
// slots those calls go through here takes them out of the import table and sends them to
// the ANSI twins that every system implements. The runtime passes plain ASCII names, or
// none at all.
#include <windows.h>

namespace {

// The ANSI form of a name (null stays null); false when it does not fit.
bool AnsiName(LPCWSTR name, char (&ansi)[MAX_PATH]) {
  if (!name) return true;
  if (WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, MAX_PATH, nullptr, nullptr) > 0) return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

HANDLE WINAPI CreateSemaphoreAnsi(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum, LPCWSTR name) {
  char ansi[MAX_PATH];
  if (!AnsiName(name, ansi)) return nullptr;
  return CreateSemaphoreA(security, initial, maximum, name ? ansi : nullptr);
}

HMODULE WINAPI GetModuleHandleAnsi(LPCWSTR name) {
  char ansi[MAX_PATH];
  if (!AnsiName(name, ansi)) return nullptr;
  return GetModuleHandleA(name ? ansi : nullptr);
}

HMODULE WINAPI LoadLibraryAnsi(LPCWSTR name) {
  char ansi[MAX_PATH];
  if (!AnsiName(name, ansi)) return nullptr;
  return LoadLibraryA(name ? ansi : nullptr);
}

}  // namespace

extern "C" {
void* CreateSemaphoreWSlot __asm__("__imp__CreateSemaphoreW@16") = reinterpret_cast<void*>(&CreateSemaphoreAnsi);
void* GetModuleHandleWSlot __asm__("__imp__GetModuleHandleW@4") = reinterpret_cast<void*>(&GetModuleHandleAnsi);
void* LoadLibraryWSlot __asm__("__imp__LoadLibraryW@4") = reinterpret_cast<void*>(&LoadLibraryAnsi);
}
