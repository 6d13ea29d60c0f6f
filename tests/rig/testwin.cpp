// rig-testwin: a tiny window program the rig's own tests drive, and a stand-in for a
// program whose window others message.
//
//   rig-testwin.exe [--class NAME] [--title TEXT] [--quit-on WPARAM] [--box TITLE]
//
// It opens one window (default class "ZqRigTestWindow", title "Rig test window") with a
// static text, an edit field and a button "Press me" (id 1001). At start it writes
// "\rig-testwin.log" at the root of the current drive and the value "Started" under
// HKCU\Software\ZqRigTest. Every WM_COMMAND it receives is appended, as "wparam lparam"
// in hex, to "<class>.commands" in the current folder, and the static text shows the last
// one. WM_COMMAND 2000 ends the program with lParam as its exit code; --quit-on names
// another wParam that ends it with code 0. The button (and --box at start) shows a
// message box with Retry and Cancel; the static text then shows which one was pressed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int kButtonId = 1001;
const int kStaticId = 1002;
const int kEditId = 1003;
const WPARAM kQuitWithCode = 2000;

std::string window_class = "ZqRigTestWindow";
std::string window_title = "Rig test window";
std::string box_title;
WPARAM quit_on = 0;
bool quit_on_given = false;

void record_command(WPARAM wparam, LPARAM lparam) {
  std::string path = window_class + ".commands";
  if (FILE *f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "0x%lx 0x%lx\n", (unsigned long)wparam, (unsigned long)lparam);
    std::fclose(f);
  }
}

void ask(HWND hwnd, const char *title) {
  int answer = MessageBoxA(hwnd, "Shall the rig press a button?", title, MB_RETRYCANCEL);
  char text[64];
  std::snprintf(text, sizeof text, "answer %d", answer);
  SetDlgItemTextA(hwnd, kStaticId, text);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE:
      CreateWindowA("STATIC", "Hello from the rig", WS_CHILD | WS_VISIBLE, 10, 10, 300, 20,
                    hwnd, (HMENU)kStaticId, nullptr, nullptr);
      CreateWindowA("EDIT", "typed text", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 40, 300, 20,
                    hwnd, (HMENU)kEditId, nullptr, nullptr);
      CreateWindowA("BUTTON", "&Press me", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 70, 100,
                    24, hwnd, (HMENU)kButtonId, nullptr, nullptr);
      return 0;
    case WM_COMMAND: {
      if (LOWORD(wparam) == kButtonId && HIWORD(wparam) == BN_CLICKED) {
        ask(hwnd, "Rig box");
        return 0;
      }
      record_command(wparam, lparam);
      char text[64];
      std::snprintf(text, sizeof text, "command 0x%lx", (unsigned long)wparam);
      SetDlgItemTextA(hwnd, kStaticId, text);
      if (wparam == kQuitWithCode) PostQuitMessage((int)lparam);
      if (quit_on_given && wparam == quit_on) PostQuitMessage(0);
      return 0x77;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

void read_arguments() {
  for (int i = 1; i + 1 < __argc; i += 2) {
    std::string option = __argv[i], value = __argv[i + 1];
    if (option == "--class") window_class = value;
    else if (option == "--title") window_title = value;
    else if (option == "--box") box_title = value;
    else if (option == "--quit-on") quit_on = std::strtoul(value.c_str(), nullptr, 0), quit_on_given = true;
  }
}

void leave_traces() {
  if (FILE *f = std::fopen("\\rig-testwin.log", "w")) {
    std::fprintf(f, "started %lu\n", GetCurrentProcessId());
    std::fclose(f);
  }
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ZqRigTest", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    DWORD pid = GetCurrentProcessId();
    RegSetValueExA(key, "Started", 0, REG_DWORD, (const BYTE *)&pid, sizeof pid);
    RegCloseKey(key);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  read_arguments();
  leave_traces();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = window_class.c_str();
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowA(window_class.c_str(), window_title.c_str(), WS_OVERLAPPEDWINDOW,
                            40, 40, 360, 160, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 3;
  ShowWindow(hwnd, show);
  UpdateWindow(hwnd);
  if (!box_title.empty()) ask(hwnd, box_title.c_str());
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}
