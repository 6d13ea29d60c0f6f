// zqstop: tells a running sensor service to quit. It opens one small window, sends the
// quit command to the service's tray window, writes the outcome into its window and ends
// with exit code 0, also when no service runs. The tray menu's Close starts it.
#include <windows.h>

#include "common/tray-ids/tray_ids.h"

namespace {

const char kClassName[] = "zqstop";
const char kTitle[] = "Zqstop";
const int kWindowSize = 460;

const char kStartText[] = "YWN Stop...";
// The trailing blanks cover what is left of the start text.
const char kStoppedText[] = "Zqstart Stopped.            ";
const char kNotFoundText[] = "Zqstart Not Found.            ";

// Commands of this window's own (nothing in the system sends them).
const WORD ID_STOP_CLOSE = 101;
const WORD ID_STOP_INFO = 102;

enum class Outcome { NotAsked, Stopped, NotFound };
Outcome StopOutcome = Outcome::NotAsked;

// Sends the quit command once per run, whichever comes first: the first paint, or the
// end of the start when no paint came (the window was started hidden or minimised).
// The send is synchronous: it returns once the service's window has handled it.
Outcome StopService() {
  if (StopOutcome == Outcome::NotAsked) {
    HWND service = FindWindowA(TRAY_WINDOW_CLASS, nullptr);
    if (service) SendMessageA(service, WM_COMMAND, ID_SERVICE_QUIT, 0);
    StopOutcome = service ? Outcome::Stopped : Outcome::NotFound;
  }
  return StopOutcome;
}

void WriteText(HDC dc, const char *text) { TextOutA(dc, 0, 0, text, lstrlenA(text)); }

void PaintOutcome(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  WriteText(dc, kStartText);
  WriteText(dc, StopService() == Outcome::Stopped ? kStoppedText : kNotFoundText);
  EndPaint(hwnd, &ps);
  PostQuitMessage(0);
}

LRESULT CALLBACK StopWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_PAINT:
      PaintOutcome(hwnd);
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == ID_STOP_CLOSE) PostMessageA(hwnd, WM_CLOSE, 0, 0);
      else if (LOWORD(wparam) == ID_STOP_INFO) MessageBoxA(hwnd, "Comando 1", "INFO", MB_OK);
      break;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

bool RegisterStopClass(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = StopWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
  if (!previous) RegisterStopClass(instance);
  HWND hwnd = CreateWindowA(kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, kWindowSize, kWindowSize, nullptr, nullptr,
                            instance, nullptr);
  if (hwnd) {
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);  // the first paint comes here, before the loop, when visible
  }
  if (StopOutcome == Outcome::NotAsked) {
    // No paint came (hidden, minimised, or no window at all): stop the service anyway.
    StopService();
    PostQuitMessage(0);
  }
  MSG msg = {};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}
