#include "zqstart/service-shell/tray/tray_window.h"

#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "common/com/com_handles.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"

using namespace service_settings;
using namespace tray_state;

namespace tray_state {
HWND TrayWindow;
int TrayClassRegistered;
}  // namespace tray_state

TrayCommandHooksList& TrayCommandHooks() {
  static TrayCommandHooksList hooks{};
  return hooks;
}

namespace {

// The 88-byte form of the icon record, whose tip holds 63 characters and a NUL.
constexpr DWORD kIconRecordSize = NOTIFYICONDATAA_V1_SIZE;
constexpr UINT kTrayIconId = 1;
constexpr size_t kTipCharacters = 63;
constexpr UINT kCloseQuestionId = 1152;  // language string: confirm the Close command
constexpr size_t kQuestionSize = 260;

void TraceTrayIcon(unsigned short message, unsigned short iconId, int result) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("ZQ_TRAY_TRACE", path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  zqcom::UniqueHandle file(CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return;
  char line[64];
  int size = snprintf(line, sizeof line, "SetTrayIcon %u %u %d\n", message, iconId, result);
  DWORD written;
  WriteFile(file.Get(), line, static_cast<DWORD>(size), &written, nullptr);
}

DWORD ShellActionOf(unsigned short message) {
  switch (message) {
    case TRAY_ICON_ADD: return NIM_ADD;
    case TRAY_ICON_MODIFY: return NIM_MODIFY;
    default: return NIM_DELETE;
  }
}

// Starts "<start-up configuration folder>\<file>" without waiting. The started program
// sees the command line "Kelvane Kelvane": the first word stands in its program-name
// place. The path goes to the platform as the program to run, never through a command
// line that it would have to split at blanks, and one that does not fit is not started.
void StartConfiguredProgram(const char *file) {
  char path[MAX_PATH];
  int length = snprintf(path, sizeof path, "%s\\%s", StartupConfigLocation, file);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) return;
  char commandLine[] = "Kelvane Kelvane";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return;  // a missing program is not reported
  // Not waited for: both handles are closed at once.
  zqcom::UniqueHandle thread(process.hThread), started(process.hProcess);
}

void ConfirmClose() {
  char question[kQuestionSize];
  LoadLanguageString(kCloseQuestionId, question, sizeof question);
  if (MessageBoxA(nullptr, question, Title, MB_OKCANCEL) != IDCANCEL)
    StartConfiguredProgram("ZqStop.exe");
}

void ShowTrayMenu(HWND window) {
  POINT cursor;
  GetCursorPos(&cursor);
  HMENU menu = LoadLanguageMenu(IDR_TRAY_MENU);
  if (menu == nullptr) return;
  HMENU popup = GetSubMenu(menu, 0);
  if (popup != nullptr) {
    // The menu closes on a click elsewhere only while its owner is the foreground window;
    // the null message afterwards lets the next right click open it at once.
    SetForegroundWindow(window);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    PostMessageA(window, WM_NULL, 0, 0);
  }
  DestroyMenu(menu);
}

LRESULT OnCommand(HWND window, WPARAM command) {
  switch (command) {
    case ID_SERVICE_QUIT:
    case ID_SERVICE_QUIT_ALT:
      PostQuitMessage(0);
      break;
    case ID_SERVICE_COMMAND:
      if (TrayCommandHooks().runServiceCommand) TrayCommandHooks().runServiceCommand();
      break;
    case ID_STATUS:
    case ID_CONFIGURE:
    case ID_INFORMATION:
      if (TrayCommandHooks().openControlPanel)
        TrayCommandHooks().openControlPanel(window, static_cast<unsigned short>(command));
      break;
    case ID_TEST:
      StartConfiguredProgram("uvotest.exe");
      break;
    case ID_CLOSE:
      ConfirmClose();
      break;
    default:
      break;  // other identifiers and control notifications are ignored
  }
  return 0;
}

LRESULT OnTrayIcon(HWND window, LPARAM mouseMessage) {
  if (mouseMessage == WM_LBUTTONDOWN)
    PostMessageA(window, WM_COMMAND, ID_STATUS, 0);
  else if (mouseMessage == WM_RBUTTONDOWN)
    ShowTrayMenu(window);
  return 0;
}

}  // namespace

int SetTrayIcon(unsigned short message, unsigned short iconId) {
  NOTIFYICONDATAA record = {};
  record.cbSize = kIconRecordSize;
  record.hWnd = TrayWindow;
  record.uID = kTrayIconId;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = WM_TRAYICON;
  if (iconId != 0) record.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId));
  strncpy(record.szTip, ToolTip, kTipCharacters);
  int result = Shell_NotifyIconA(ShellActionOf(message), &record) ? 1 : 0;
  TraceTrayIcon(message, iconId, result);
  return result;
}

HWND CreateTrayWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!TrayClassRegistered) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TrayWndProc;
    windowClass.cbWndExtra = 4;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = TRAY_WINDOW_CLASS;
    RegisterClassA(&windowClass);
    TrayClassRegistered = 1;
  }
  TrayWindow = CreateWindowExA(0, TRAY_WINDOW_CLASS, TRAY_WINDOW_TITLE, WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, instance, nullptr);
  return TrayWindow;
}

void DestroyTrayWindow() {
  if (TrayClassRegistered && TrayWindow != nullptr && IsWindow(TrayWindow))
    DestroyWindow(TrayWindow);
  TrayWindow = nullptr;
}

LRESULT CALLBACK TrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(window, wParam);
    case WM_TRAYICON:
      return OnTrayIcon(window, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
