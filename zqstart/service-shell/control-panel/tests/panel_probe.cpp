// Looks at and works the service's control panel from another process, as a user would:
// one JSON object per output line.
//
//   panel-probe state TITLE          the panel's tabs, page, controls and where its tab
//                                    control's client area lies on the screen
//   panel-probe tab TITLE N          clicks tab N with the mouse messages a click makes
//   panel-probe select TITLE ID N    selects entry N of list ID (-1: none)
//   panel-probe check TITLE ID 0|1   unchecks or checks the check box ID
//   panel-probe key TITLE VK         presses a key in the panel's focused control
//   panel-probe extents FACE HEIGHT WEIGHT HEX...
//                                    width and height of each text (its code page 1252
//                                    bytes in hex) in that font, as CreateFont makes it
//                                    (a negative height: a character height), with the
//                                    width of a list's drop-down arrow
//
// Exit status 0 done, 1 no panel with that title, 2 bad usage.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kControls[] = {213, 214, 216, 217, 218, 219, 228, 229, 232, 233, 234, 235, 237};

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') { out += '\\'; out += char(c); }
    else if (c < 0x20 || c >= 0x7F) { char hex[8]; std::snprintf(hex, sizeof hex, "\\u%04x", c); out += hex; }
    else out += char(c);
  }
  return out + "\"";
}

HWND FindPanel(const char* title) {
  HWND found = FindWindowA("#32770", title);
  return found && IsWindowVisible(found) ? found : nullptr;
}

// Lends the panel's process a copy of `local`: prepare(remote address) fills it in, send
// (remote address) has the panel use it, and the panel's copy comes back into `local`.
template <class Prepare, class Send>
bool WithRemote(HWND window, void* local, SIZE_T size, Prepare prepare, Send send) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return false;
  void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  bool ok = false;
  if (remote) {
    prepare(remote);
    ok = WriteProcessMemory(process, remote, local, size, nullptr) != 0;
    if (ok) send(remote);
    ok = ok && ReadProcessMemory(process, remote, local, size, nullptr) != 0;
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return ok;
}

std::string TabText(HWND tab, int index) {
  struct Block {
    TCITEMA item;
    char text[260];
  } block = {};
  WithRemote(
      tab, &block, sizeof block,
      [&](void* remote) {
        block.item.mask = TCIF_TEXT;
        block.item.pszText = static_cast<Block*>(remote)->text;
        block.item.cchTextMax = sizeof block.text;
      },
      [&](void* remote) { SendMessageA(tab, TCM_GETITEMA, WPARAM(index), LPARAM(remote)); });
  block.text[sizeof block.text - 1] = '\0';
  return block.text;
}

RECT TabRect(HWND tab, int index) {
  RECT rect = {};
  WithRemote(
      tab, &rect, sizeof rect, [](void*) {},
      [&](void* remote) { SendMessageA(tab, TCM_GETITEMRECT, WPARAM(index), LPARAM(remote)); });
  return rect;
}

std::string WindowText(HWND window) {
  char text[512] = "";
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, LPARAM(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

std::string ListJson(HWND list) {
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  std::string items = "[";
  for (LRESULT i = 0; i < count; ++i) {
    // The wide form: only it crosses the process boundary whole.
    WCHAR wide[512] = L"";
    char text[512] = "";
    if (SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(512))
      SendMessageW(list, CB_GETLBTEXT, WPARAM(i), LPARAM(wide));
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    items += (i ? "," : "") + Quoted(text);
  }
  char head[64];
  std::snprintf(head, sizeof head, ",\"selected\":%ld,\"items\":", long(SendMessageA(list, CB_GETCURSEL, 0, 0)));
  return head + items + "]";
}

int State(HWND panel) {
  HWND tab = GetDlgItem(panel, 213);
  const int tabs = int(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0));
  std::string names = "[";
  for (int i = 0; i < tabs; ++i) names += (i ? "," : "") + Quoted(TabText(tab, i));
  names += "]";
  POINT origin = {0, 0};
  ClientToScreen(tab, &origin);
  RECT client;
  GetClientRect(tab, &client);
  std::printf("{\"hwnd\":%lu,\"title\":%s,\"tabs\":%d,\"tab_names\":%s,\"page\":%ld,"
              "\"tab_origin\":[%ld,%ld],\"tab_size\":[%ld,%ld],\"controls\":{",
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(panel)), Quoted(WindowText(panel)).c_str(), tabs,
              names.c_str(), long(SendMessageA(tab, TCM_GETCURSEL, 0, 0)), origin.x, origin.y,
              client.right, client.bottom);
  bool first = true;
  for (int id : kControls) {
    HWND control = GetDlgItem(panel, id);
    if (!control) continue;
    char cls[64] = "";
    GetClassNameA(control, cls, sizeof cls);
    const bool list = lstrcmpiA(cls, "ComboBox") == 0;
    RECT r;
    GetWindowRect(control, &r);
    POINT at = {r.left, r.top};
    ScreenToClient(panel, &at);
    std::printf("%s\"%d\":{\"visible\":%s,\"enabled\":%s,\"text\":%s,\"checked\":%ld,\"at\":[%ld,%ld],"
                "\"size\":[%ld,%ld]%s}",
                first ? "" : ",", id,
                (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) ? "true" : "false",
                IsWindowEnabled(control) ? "true" : "false",
                list ? "\"\"" : Quoted(WindowText(control)).c_str(),
                long(SendMessageA(control, BM_GETCHECK, 0, 0)), at.x, at.y, r.right - r.left, r.bottom - r.top,
                list ? ListJson(control).c_str() : "");
    first = false;
  }
  std::printf("}}\n");
  return 0;
}

int ClickTab(HWND panel, int index) {
  HWND tab = GetDlgItem(panel, 213);
  RECT r = TabRect(tab, index);
  RECT client;
  GetClientRect(tab, &client);
  if (r.left >= 0 && r.right <= client.right && r.right > r.left) {
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(tab, WM_LBUTTONUP, 0, at);
  } else {
    // Scrolled out of sight: as the arrow keys would, with the same notifications.
    SendMessageA(tab, TCM_SETCURFOCUS, WPARAM(index), 0);
  }
  std::printf("{\"clicked\":%d,\"page\":%ld}\n", index, long(SendMessageA(tab, TCM_GETCURSEL, 0, 0)));
  return 0;
}

std::string FromHex(const char* hex) {
  std::string text;
  for (; hex[0] && hex[1]; hex += 2) text += char(std::strtol(std::string(hex, 2).c_str(), nullptr, 16));
  return text;
}

int Extents(int argc, char** argv) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontA(std::atoi(argv[1]), 0, 0, 0, std::atoi(argv[2]), FALSE, FALSE, FALSE,
                           ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH, argv[0]);
  HGDIOBJ old = SelectObject(dc, font);
  std::printf("{\"arrow\":%d,\"extents\":[", GetSystemMetrics(SM_CXVSCROLL));
  for (int i = 3; i < argc; ++i) {
    const std::string text = FromHex(argv[i]);
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
    std::printf("%s[%ld,%ld]", i > 3 ? "," : "", size.cx, size.cy);
  }
  std::printf("]}\n");
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1];
  if (command == "extents" && argc >= 5) return Extents(argc - 2, argv + 2);
  HWND panel = FindPanel(argv[2]);
  if (!panel) {
    std::printf("{\"error\":\"no panel\"}\n");
    return 1;
  }
  if (command == "state") return State(panel);
  if (command == "tab" && argc == 4) return ClickTab(panel, std::atoi(argv[3]));
  if (command == "select" && argc == 5) {
    SendDlgItemMessageA(panel, std::atoi(argv[3]), CB_SETCURSEL, WPARAM(std::atoi(argv[4])), 0);
    std::printf("{\"selected\":%s}\n", argv[4]);
    return 0;
  }
  if (command == "check" && argc == 5) {
    CheckDlgButton(panel, std::atoi(argv[3]), std::atoi(argv[4]) ? BST_CHECKED : BST_UNCHECKED);
    std::printf("{\"checked\":%s}\n", argv[4]);
    return 0;
  }
  if (command == "key" && argc == 4) {
    // The key goes to the panel's focused control, whose dialog manager turns Enter and
    // Escape into the commands IDOK and IDCANCEL.
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(panel, nullptr), &gui);
    HWND focus = gui.hwndFocus ? gui.hwndFocus : panel;
    const WPARAM key = WPARAM(std::atoi(argv[3]));
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    PostMessageA(focus, WM_KEYUP, key, LPARAM(0xC0000001));
    std::printf("{\"key\":%s}\n", argv[3]);
    return 0;
  }
  return 2;
}
