/*
 * Wraps a modal Win32 dialog in a C++ object and ties its life to a lock count kept for automation
 * clients. RunModal passes the object to DialogProc through the creation parameter; DialogProc
 * stores it in the window, and Dispatch turns each later message into a virtual call. LockApp and
 * UnlockApp share the file-level state with Dispatch, so that the last unlock ends the main dialog
 * at once or, if it has no window yet, during its WM_INITDIALOG.
 */
#include "common/dialog-app/dialog_app.h"

#include <cstring>

namespace dialog_app {
namespace {

HINSTANCE g_instance = nullptr;
Dialog* g_mainDialog = nullptr;
bool g_startedByAutomation = false;
LONG g_lockCount = 0;  // UI thread only: automation calls arrive through its messages
// The last client left before the main dialog was shown: it ends as soon as it starts.
bool g_endMainWhenShown = false;

}  // namespace

Dialog::Dialog(int templateId) : templateId_(templateId) {}

// Clears the global pointer so that MainDialog and UnlockApp can't reach a destroyed object.
Dialog::~Dialog() {
  if (g_mainDialog == this) g_mainDialog = nullptr;
}

// Blocks until End is called and returns its result; DialogBoxParamA returns -1 if the dialog
// can't be created. The object must outlive the call, since the window holds a raw pointer to it.
INT_PTR Dialog::RunModal(HWND owner) {
  if (!owner && g_mainDialog && g_mainDialog != this) owner = g_mainDialog->Window();
  return DialogBoxParamA(Instance(), MAKEINTRESOURCEA(templateId_), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

void Dialog::End(INT_PTR result) {
  if (window_) EndDialog(window_, result);
}

// Returning false before any BeginPaint leaves the update region intact for the default painting.
bool Dialog::OnPaint() {
  if (!icon_ || !IsIconic(window_)) return false;
  PaintMinimisedIcon();
  return true;
}

void Dialog::PaintMinimisedIcon() {
  PAINTSTRUCT paint;
  // BeginPaint validates the update region; without it WM_PAINT would keep coming.
  HDC dc = BeginPaint(window_, &paint);
  SendMessageA(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  // The + 1 rounds an odd gap up: a client width of 35 with a 32-pixel icon gives (3 + 1) / 2 = 2.
  int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon_);
  EndPaint(window_, &paint);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Dialog* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lparam);
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet.
  if (!self) return FALSE;
  bool handled = true;
  INT_PTR result = self->Dispatch(message, wparam, lparam, handled);
  // Detached only after Dispatch, so the handlers still see a valid window_ during the last
  // message; End does nothing from then on.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, DWLP_USER, 0);
    self->window_ = nullptr;
  }
  if (!handled) return FALSE;
  // The dialog manager takes the answers to these two messages straight from the return value;
  // others go through DWLP_MSGRESULT.
  if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON) return result;
  SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
  switch (message) {
    case WM_INITDIALOG: {
      if (icon_) {
        SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
      }
      const BOOL focus = OnInitDialog() ? TRUE : FALSE;
      // Runs after OnInitDialog, so initialisation is complete even when the dialog ends before it
      // is seen.
      if (this == g_mainDialog && g_endMainWhenShown) {
        g_endMainWhenShown = false;
        End(IDCANCEL);
      }
      return focus;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      int code = HIWORD(wparam);
      HWND control = reinterpret_cast<HWND>(lparam);
      // The derived class sees each command first and can so override the OK and Cancel buttons.
      // Enter and Esc also arrive here as IDOK and IDCANCEL, with code 0, which equals BN_CLICKED.
      if (OnCommand(id, code, control)) return 0;
      if (id == IDOK && code == BN_CLICKED) OnOK();
      else if (id == IDCANCEL && code == BN_CLICKED) OnCancel();
      else handled = false;
      return 0;
    }
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_PAINT:
      handled = OnPaint();
      return 0;
    case WM_SIZE:
      OnSize(static_cast<UINT>(wparam), LOWORD(lparam), HIWORD(lparam));
      // OnSize only observes; the default handling still runs.
      handled = false;
      return 0;
    case WM_TIMER:
      OnTimer(wparam);
      return 0;
    case WM_SYSCOMMAND:
      handled = OnSysCommand(static_cast<UINT>(wparam), lparam);
      return 0;
    case WM_QUERYDRAGICON:
      handled = icon_ != nullptr;
      return reinterpret_cast<INT_PTR>(icon_);
    default:
      return OnOtherMessage(message, wparam, lparam, handled);
  }
}

HINSTANCE Instance() { return g_instance ? g_instance : GetModuleHandleA(nullptr); }
void SetInstance(HINSTANCE instance) { g_instance = instance; }
Dialog* MainDialog() { return g_mainDialog; }
void SetMainDialog(Dialog* dialog) { g_mainDialog = dialog; }
void SetStartedByAutomation(bool started) { g_startedByAutomation = started; }

// A new client cancels an end that was still waiting for the main dialog to start.
void LockApp() {
  g_endMainWhenShown = false;
  ++g_lockCount;
}

// The count stops at zero. After two locks, the first unlock leaves 1 and returns; the second
// reaches 0 and goes on to end the main dialog. A disabled main window means a nested modal dialog
// is running, and the main dialog is then left open.
void UnlockApp() {
  if (g_lockCount > 0) --g_lockCount;
  if (g_lockCount != 0 || !g_startedByAutomation) return;
  HWND main = g_mainDialog ? g_mainDialog->Window() : nullptr;
  if (!main)
    g_endMainWhenShown = true;
  else if (IsWindowEnabled(main))
    g_mainDialog->End(IDCANCEL);
}

// Picking the item sends WM_SYSCOMMAND, whose wparam reaches OnSysCommand unmasked.
void AppendSystemMenuItem(HWND dialog, UINT command, const char* text) {
  HMENU menu = GetSystemMenu(dialog, FALSE);
  if (!menu || !text || !*text) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, command, text);
}

bool HasSwitch(const char* commandLine, const char* name) {
  size_t length = std::strlen(name);
  for (const char* p = commandLine; p && *p; ++p) {
    if ((*p == '-' || *p == '/') && _strnicmp(p + 1, name, length) == 0) {
      // The name must end here, so "/Embedding" matches "embedding" but "/EmbeddingX" doesn't. The
      // index stays inside the string because the name's characters have just matched.
      char after = p[1 + length];
      if (after == '\0' || after == ' ' || after == '\t') return true;
    }
  }
  return false;
}

}  // namespace dialog_app
