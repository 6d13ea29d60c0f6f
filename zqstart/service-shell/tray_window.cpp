/*
 * Keeps one invisible popup window and one notification-area icon tied to it. CreateTrayWindow
 * fills TrayWindow, and SetTrayIcon copies that handle into its icon record, so the window is
 * created before the icon is added and the icon is deleted before DestroyTrayWindow clears the
 * handle. Window messages arrive in TrayWndProc, where a quit identifier ends the message loop of
 * the thread and icon callbacks are swallowed.
 */
#include "zqstart/service-shell/tray_window.h"

#include <shellapi.h>
#include <stdio.h>

HWND TrayWindow;
int TrayClassRegistered;
volatile LONG PanelOpen;
unsigned short PanelOpenCommand;
HWND PanelWindow;

namespace {

// The 88-byte form of the icon record, whose tip holds 63 characters and a NUL.
constexpr DWORD kIconRecordSize = NOTIFYICONDATAA_V1_SIZE;
constexpr UINT kTrayIconId = 1;

void TraceTrayIcon(unsigned short message, unsigned short iconId, int result) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("ZQ_TRAY_TRACE", path, sizeof path);
  // Zero means unset or empty; a length of MAX_PATH or more means that the path did not fit.
  if (length == 0 || length >= sizeof path) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[64];
  int size = snprintf(line, sizeof line, "SetTrayIcon %u %u %d\n", message, iconId, result);
  DWORD written;
  WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

// An unrecognised message falls to the default and deletes the icon.
DWORD ShellActionOf(unsigned short message) {
  switch (message) {
    case TRAY_ICON_ADD: return NIM_ADD;
    case TRAY_ICON_MODIFY: return NIM_MODIFY;
    default: return NIM_DELETE;
  }
}

void PostQuit() { PostQuitMessage(0); }

LRESULT OnCommand(WPARAM command) {
  switch (command) {
    case ID_SERVICE_QUIT:
    case ID_SERVICE_QUIT_ALT:
      PostQuit();
      break;
    default:
      break;  // other identifiers and control notifications are ignored
  }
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
  // Icon 0 leaves hIcon null, which suffices for a delete, as the shell finds the icon by hWnd and
  // uID.
  if (iconId != 0) record.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId));
  int result = Shell_NotifyIconA(ShellActionOf(message), &record) ? 1 : 0;
  TraceTrayIcon(message, iconId, result);
  return result;
}

HWND CreateTrayWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // The class stays registered after DestroyTrayWindow, so a second window must skip this step.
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
  // IsWindow covers a window that was already destroyed elsewhere.
  if (TrayClassRegistered && TrayWindow != nullptr && IsWindow(TrayWindow))
    DestroyWindow(TrayWindow);
  TrayWindow = nullptr;
}

LRESULT CALLBACK TrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam);
    case WM_TRAYICON:
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
