#include "zqstart/service-shell/messages/language_library.h"

#include <commctrl.h>

#include <cstdio>
#include <vector>

#include "common/com/com_handles.h"
#include "zqstart/service-shell/messages/language_resources.h"

#include "zqstart/service-shell/settings/service_settings.h"

using namespace service_settings;
using namespace language_state;

namespace language_state {
uint16_t LoadedLanguageCode = 0xFFFF;
volatile LONG PanelSaving;
uint16_t LanguageComboRows[LANGUAGE_ROWS];
uint16_t LanguageComboCount;
}  // namespace language_state

namespace {

HMODULE LanguageLibrary;

// Guards LanguageLibrary: held while a library is swapped and while a text or the menu
// is read from it, never while a box is shown.
class LanguageLock {
 public:
  LanguageLock() { InitializeCriticalSection(&section_); }
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};
LanguageLock TheLanguageLock;

class HeldLanguageLock {
 public:
  HeldLanguageLock() { TheLanguageLock.Enter(); }
  ~HeldLanguageLock() { TheLanguageLock.Leave(); }
  HeldLanguageLock(const HeldLanguageLock &) = delete;
  HeldLanguageLock &operator=(const HeldLanguageLock &) = delete;
};

enum : DWORD { LIBRARY_SIZE_LIMIT = 16 * 1024 * 1024 };

// Whether the open file is a library whose resources can be read safely.
bool LibraryFileIsSound(HANDLE file) {
  DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE || size > LIBRARY_SIZE_LIMIT) return false;
  std::vector<uint8_t> bytes(size);
  DWORD read = 0;
  if (size != 0 && (!ReadFile(file, bytes.data(), size, &read, nullptr) || read != size)) {
    return false;
  }
  return ResourceLibraryIsSound(bytes.data(), bytes.size());
}

// The library as data only: no entry point, no code, no dependent libraries. A path
// that is not absolute is made so first, since a relative one would be looked for
// along the library search path. The file is checked first and kept from being written
// until it is mapped.
HMODULE LoadLibraryAsData(const char *path) {
  char fullPath[MAX_PATH];
  DWORD length = GetFullPathNameA(path, MAX_PATH, fullPath, nullptr);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  zqcom::UniqueHandle file(CreateFileA(fullPath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid() || !LibraryFileIsSound(file.Get())) return nullptr;
  return LoadLibraryExA(fullPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

void ShowLanguageError(const char *path, uint16_t code) {
  char text[MAX_PATH + 64];
  std::snprintf(text, sizeof text, "V999 : Language dll error : \n %s  \n code (%x) ", path,
                code);
  char caption[kPathTextSize];
  CopySettingText(ToolTip, caption);
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

// Frees the loaded library and loads the one of code in its place; path receives what
// was tried. Runs under the lock.
HMODULE SwitchLanguageLibrary(uint16_t code, char (&path)[MAX_PATH]) {
  if (LanguageLibrary != nullptr) FreeLibrary(LanguageLibrary);
  LanguageLibrary = nullptr;
  char folder[kPathTextSize];
  CopySettingText(FileConfigLocation, folder);
  if (JoinLibraryPath(folder, LanguageLibraryName(code), path, sizeof path)) {
    LanguageLibrary = LoadLibraryAsData(path);
  } else {
    lstrcpynA(path, folder, MAX_PATH);  // too long to name a library: report the folder
  }
  return LanguageLibrary;
}

}  // namespace

int LoadLanguage(uint16_t code) {
  char path[MAX_PATH];
  bool loaded;
  {
    HeldLanguageLock held;
    if (code == LoadedLanguageCode) return LanguageLibrary != nullptr;
    loaded = SwitchLanguageLibrary(code, path) != nullptr;
    LoadedLanguageCode = code;
  }
  if (!loaded && ErrorEnable != 0 && !PanelSaving) ShowLanguageError(path, code);
  return loaded;
}

int FillLanguageCombo(HWND dialog, uint16_t controlId) {
  LanguageComboCount = 0;
  int position = -1;
  char folder[kPathTextSize];
  CopySettingText(StartupConfigLocation, folder);
  for (uint16_t row = 0; LanguageTable[row].LanguageCode != 0; ++row) {
    char path[MAX_PATH];
    if (!JoinLibraryPath(folder, LanguageTable[row].LibraryName, path, sizeof path)) continue;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) continue;
    char text[260];
    bool loaded;
    {
      HeldLanguageLock held;
      loaded = LanguageLibrary != nullptr;
    }
    if (loaded) {
      LoadLanguageString(LanguageTable[row].LabelStringId, text, sizeof text);
    } else {
      lstrcpynA(text, LanguageTable[row].Label, sizeof text);
    }
    LanguageComboRows[LanguageComboCount++] = row;
    SendDlgItemMessageA(dialog, controlId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (LanguageTable[row].LanguageCode == LoadedLanguageCode) position = LanguageComboCount - 1;
  }
  return position;
}

int SelectLanguage(uint16_t position) {
  bool listed = position < LanguageComboCount;
  uint16_t row = listed ? LanguageComboRows[position] : 0;
  LanguageComboCount = 0;
  return listed ? LoadLanguage(LanguageTable[row].LanguageCode) : 0;
}

int LoadLanguageString(uint16_t id, char *buffer, uint16_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  HeldLanguageLock held;
  if (LanguageLibrary == nullptr) return 0;  // the service's own resources hold no texts
  int copied = LoadStringA(LanguageLibrary, id, buffer, size);
  if (copied <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  return copied;
}

HMENU LoadLanguageMenu(uint16_t id) {
  HMENU menu = nullptr;
  {
    HeldLanguageLock held;
    if (LanguageLibrary != nullptr) menu = LoadMenuA(LanguageLibrary, MAKEINTRESOURCEA(id));
  }
  if (menu == nullptr) menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
  return menu;
}

void AddTooltip(HWND control, const char *text) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                 WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, control, nullptr,
                                 instance, nullptr);
  if (tooltip == nullptr) return;
  SetWindowPos(tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TOOLINFOA tool = {};
  tool.cbSize = TTTOOLINFOA_V1_SIZE;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = control;
  tool.uId = 0;
  GetClientRect(control, &tool.rect);
  tool.hinst = instance;
  tool.lpszText = const_cast<char *>(text);
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}
