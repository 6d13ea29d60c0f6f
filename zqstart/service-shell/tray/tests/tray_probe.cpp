// Test probe for the service's notification-area icon and tray menu, for the Wine tests.
// Prints one JSON line per command; exit status 0 done, 1 not found or timed out, 2 bad
// usage.
//
//   tray-probe tip                 hovers over the first icon of the shell's tray window
//                                  and prints the text of the tooltip that appears, and
//                                  the screen area of the tray where the icon shows
//   tray-probe icons PROGRAM ID... draws each icon resource of the program and prints
//                                  its size and how many pixels have each basic colour
//   tray-probe menu [KEY ...]      right-clicks the service's icon (the tray callback
//                                  message), waits for the popup menu, prints its size,
//                                  then presses the keys: a number is a virtual-key code,
//                                  "c" and a letter types that letter
//
// The shell's tray window is the one Wine shows when no tray manager runs.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/tray-ids/tray_ids.h"

namespace {

constexpr DWORD kWaitMs = 10000;
constexpr DWORD kStepMs = 100;
constexpr DWORD kKeyPauseMs = 150;
constexpr DWORD kMenuPopupClassAtom = 32768;

template <typename Find>
HWND WaitFor(Find find) {
  for (DWORD waited = 0; waited < kWaitMs; waited += kStepMs) {
    if (HWND window = find()) return window;
    Sleep(kStepMs);
  }
  return nullptr;
}

HWND VisibleMenuPopup() {
  HWND popup = FindWindowA(MAKEINTATOM(kMenuPopupClassAtom), nullptr);
  return popup != nullptr && IsWindowVisible(popup) ? popup : nullptr;
}

struct TooltipSearch {
  HWND found;
  char text[256];
};

BOOL CALLBACK FindShownTooltip(HWND window, LPARAM context) {
  auto *search = reinterpret_cast<TooltipSearch *>(context);
  char name[64];
  if (!GetClassNameA(window, name, sizeof name) || lstrcmpiA(name, "tooltips_class32") != 0 ||
      !IsWindowVisible(window))
    return TRUE;
  DWORD_PTR length = 0;
  if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof search->text, (LPARAM)search->text,
                          SMTO_NORMAL, 2000, &length) && length > 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

void PrintJsonText(const char *key, const char *text) {
  printf("\"%s\": \"", key);
  for (const unsigned char *c = (const unsigned char *)text; *c; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20 || *c >= 0x80) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

int ShowTip() {
  HWND tray = WaitFor([] { return FindWindowA(nullptr, "Wine System Tray"); });
  if (tray == nullptr) return puts("{\"error\": \"no tray window\"}"), 1;
  POINT overIcon = {6, 8};  // inside the first icon of the tray
  ClientToScreen(tray, &overIcon);
  SetCursorPos(overIcon.x, overIcon.y);
  Sleep(kKeyPauseMs);
  SetCursorPos(overIcon.x + 2, overIcon.y + 1);  // a move over the icon starts the tooltip
  TooltipSearch search = {};
  WaitFor([&search] {
    EnumWindows(FindShownTooltip, (LPARAM)&search);
    return search.found;
  });
  if (search.found == nullptr) return puts("{\"error\": \"no tooltip\"}"), 1;
  POINT origin = {0, 0};
  ClientToScreen(tray, &origin);
  RECT client;
  GetClientRect(tray, &client);
  printf("{");
  PrintJsonText("tip", search.text);
  printf(", \"area\": [%ld, %ld, %ld, %ld]}\n", origin.x, origin.y, client.bottom, client.bottom);
  return 0;
}

// The basic colour a pixel is closest to, by its name in the icon pictures.
const char *ColourName(COLORREF pixel) {
  const int r = GetRValue(pixel) >= 128, g = GetGValue(pixel) >= 128, b = GetBValue(pixel) >= 128;
  static const char *const names[2][2][2] = {{{"black", "blue"}, {"green", "cyan"}},
                                            {{"red", "magenta"}, {"yellow", "white"}}};
  return names[r][g][b];
}

int DrawIcons(const char *program, int idCount, char **ids) {
  HMODULE module = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return puts("{\"error\": \"program not loadable\"}"), 1;
  HDC screen = GetDC(nullptr);
  HDC canvas = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  SelectObject(canvas, bitmap);
  int status = 0;
  for (int i = 0; i < idCount; ++i) {
    const int id = atoi(ids[i]);
    HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    ICONINFO info = {};
    BITMAP picture = {};
    if (icon == nullptr || !GetIconInfo(icon, &info) ||
        !GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof picture, &picture)) {
      printf("{\"id\": %d, \"error\": \"no icon\"}\n", id);
      status = 1;
      continue;
    }
    // A magenta background, which no icon uses, shows the transparent pixels.
    HBRUSH background = CreateSolidBrush(RGB(255, 0, 255));
    RECT all = {0, 0, 32, 32};
    FillRect(canvas, &all, background);
    DeleteObject(background);
    DrawIconEx(canvas, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    const char *names[] = {"black", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
    int counts[8] = {};
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (int n = 0; n < 8; ++n)
          if (strcmp(ColourName(GetPixel(canvas, x, y)), names[n]) == 0) ++counts[n];
    printf("{\"id\": %d, \"width\": %ld, \"height\": %ld", id, picture.bmWidth,
           info.hbmColor ? picture.bmHeight : picture.bmHeight / 2);
    for (int n = 0; n < 8; ++n) printf(", \"%s\": %d", names[n], counts[n]);
    printf("}\n");
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DeleteDC(canvas);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
  return status;
}

// A real left click of the mouse on the screen, away from the popup.
void ClickOutside(HWND popup) {
  RECT menu;
  GetWindowRect(popup, &menu);
  const int x = menu.left > 60 ? menu.left - 40 : menu.right + 40;
  const int y = menu.top > 60 ? menu.top - 40 : menu.bottom + 40;
  SetCursorPos(x, y);
  INPUT clicks[2] = {};
  clicks[0].type = clicks[1].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clicks, sizeof clicks[0]);
}

// A key: "c" and a character, a virtual-key code, or "outside" for a click beside the menu.
void PressKey(HWND popup, const char *key) {
  if (strcmp(key, "outside") == 0) {
    ClickOutside(popup);
  } else if (key[0] == 'c' && key[1] != 0) {
    PostMessageA(popup, WM_CHAR, (unsigned char)key[1], 0);
  } else {
    WPARAM code = strtoul(key, nullptr, 0);
    PostMessageA(popup, WM_KEYDOWN, code, 1);
    PostMessageA(popup, WM_KEYUP, code, 0xC0000001);
  }
  Sleep(kKeyPauseMs);
}

int DriveMenu(int keyCount, char **keys) {
  HWND service = FindWindowA(TRAY_WINDOW_CLASS, nullptr);
  if (service == nullptr) return puts("{\"error\": \"no service window\"}"), 1;
  PostMessageA(service, WM_TRAYICON, 0, WM_RBUTTONDOWN);
  HWND popup = WaitFor(VisibleMenuPopup);
  if (popup == nullptr) return puts("{\"error\": \"no menu\"}"), 1;
  RECT size;
  GetWindowRect(popup, &size);
  DWORD owner = 0;
  GetWindowThreadProcessId(popup, &owner);
  DWORD serviceProcess = 0;
  GetWindowThreadProcessId(service, &serviceProcess);
  for (int i = 0; i < keyCount; ++i) PressKey(popup, keys[i]);
  bool closed = keyCount == 0 ||
                WaitFor([] { return VisibleMenuPopup() ? nullptr : GetDesktopWindow(); }) != nullptr;
  printf("{\"width\": %ld, \"height\": %ld, \"service_owned\": %s, \"closed\": %s}\n",
         size.right - size.left, size.bottom - size.top,
         owner == serviceProcess ? "true" : "false", closed ? "true" : "false");
  return closed ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "tip") == 0) return ShowTip();
  if (argc >= 2 && strcmp(argv[1], "menu") == 0) return DriveMenu(argc - 2, argv + 2);
  if (argc >= 3 && strcmp(argv[1], "icons") == 0) return DrawIcons(argv[2], argc - 3, argv + 3);
  fputs("usage: tray-probe tip | menu [KEY ...] | icons PROGRAM ID ...\n", stderr);
  return 2;
}
