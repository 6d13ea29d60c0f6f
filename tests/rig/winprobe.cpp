// winprobe: the Windows side of the Wine test rig. A console program that looks at and
// drives the windows of other processes, answers message boxes, runs programs and reports
// their full 32-bit exit codes (Wine's Unix exit status keeps only the low byte).
//
// Every result is printed as one JSON object per line on stdout (UTF-8), so that the
// python side can parse it without guessing. Exit status: 0 done, 1 not found or timed
// out, 2 bad usage, 3 the operation failed.
//
//   winprobe list
//   winprobe find    [SEL] [--wait MS] [--gone]
//   winprobe texts   [SEL] [--wait MS]
//   winprobe click   [SEL] (--text T | --id N) [--wait MS]
//   winprobe answer  [SEL] --button NAME|ID [--wait MS]    (SEL defaults to message boxes)
//   winprobe boxes   [--dismiss]                         (every visible dialog, #32770)
//   winprobe watch   [--for MS]                             (dismisses every box that shows)
//   winprobe send    [SEL] [--msg N] [--wparam W] [--lparam L] [--post] [--timeout MS=5000]
//                    [--wait MS]
//   winprobe run     [--timeout MS=none] [--cwd DIR] [--out FILE] [--show SW]
//                    (--cmdline TEXT | -- PROGRAM ARGS...)
//   winprobe kill    --pid N [--code N]
//   winprobe mapping NAME [--read N]
//   winprobe version                                       (what GetVersionEx reports)
//
// SEL: --class C, --title T (exact), --title-has T (part), --pid N, --hwnd H. Windows are
// looked up among top-level and message-only windows, hidden ones included; --hwnd may
// also name a child window (a control).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- output -----------------------------------------------------------------------

std::string utf8(const std::wstring &text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], size, nullptr,
                      nullptr);
  return out;
}

// One JSON object, built field by field and printed as one line.
class JsonLine {
 public:
  JsonLine &str(const char *key, const std::wstring &value) {
    return raw(key, quote(utf8(value)));
  }
  JsonLine &str(const char *key, const std::string &value) { return raw(key, quote(value)); }
  JsonLine &num(const char *key, unsigned long long value) {
    return raw(key, std::to_string(value));
  }
  JsonLine &flag(const char *key, bool value) { return raw(key, value ? "true" : "false"); }
  void print() {
    std::printf("{%s}\n", body_.c_str());
    std::fflush(stdout);
  }

 private:
  JsonLine &raw(const char *key, const std::string &value) {
    if (!body_.empty()) body_ += ", ";
    body_ += quote(key) + ": " + value;
    return *this;
  }
  static std::string quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += (char)c;
      } else if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += (char)c;
      }
    }
    return out + "\"";
  }
  std::string body_;
};

void error_line(const std::string &what) { JsonLine().str("error", what).print(); }

// ---- windows ----------------------------------------------------------------------

const UINT kTextTimeoutMs = 2000;

std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  return name;
}

// The text as the window's own procedure gives it (edit contents too), falling back to
// the stored caption when the owner does not answer in time.
std::wstring text_of(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs,
                           &length)) {
    wchar_t text[1024] = L"";
    GetWindowTextW(hwnd, text, 1024);
    return text;
  }
  std::vector<wchar_t> text(length + 2, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), (LPARAM)text.data(), SMTO_ABORTIFHUNG,
                      kTextTimeoutMs, &copied);
  return std::wstring(text.data());
}

DWORD pid_of(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

struct Selector {
  std::wstring cls, title, title_part;
  bool has_cls = false, has_title = false, has_title_part = false;
  DWORD pid = 0;
  HWND hwnd = nullptr;

  bool empty() const {
    return !has_cls && !has_title && !has_title_part && !pid && !hwnd;
  }
  bool matches(HWND w) const {
    if (hwnd && w != hwnd) return false;
    if (has_cls && lstrcmpiW(class_of(w).c_str(), cls.c_str()) != 0) return false;
    if (pid && pid_of(w) != pid) return false;
    if (has_title || has_title_part) {
      wchar_t text[1024] = L"";
      GetWindowTextW(w, text, 1024);
      if (has_title && title != text) return false;
      if (has_title_part && std::wstring(text).find(title_part) == std::wstring::npos)
        return false;
    }
    return true;
  }
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND> *>(list)->push_back(hwnd);
  return TRUE;
}

// Top-level windows, then message-only windows.
std::vector<HWND> all_windows() {
  std::vector<HWND> list;
  EnumWindows(collect_window, (LPARAM)&list);
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr));)
    list.push_back(w);
  return list;
}

std::vector<HWND> find_windows(const Selector &sel) {
  std::vector<HWND> found;
  // A window named by its handle may be a child window (a control) as well.
  if (sel.hwnd) {
    if (IsWindow(sel.hwnd) && sel.matches(sel.hwnd)) found.push_back(sel.hwnd);
    return found;
  }
  for (HWND w : all_windows())
    if (sel.matches(w)) found.push_back(w);
  return found;
}

// Polls until a window matches (or, with `gone`, until none does) or the time is up.
std::vector<HWND> wait_windows(const Selector &sel, DWORD wait_ms, bool gone = false) {
  DWORD start = GetTickCount();
  for (;;) {
    std::vector<HWND> found = find_windows(sel);
    if (found.empty() == gone) return found;
    if (GetTickCount() - start >= wait_ms) return found;
    Sleep(50);
  }
}

void print_window(HWND w) {
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(w, &pid);
  wchar_t title[1024] = L"";
  GetWindowTextW(w, title, 1024);
  JsonLine()
      .num("hwnd", (ULONG_PTR)w)
      .str("class", class_of(w))
      .str("title", std::wstring(title))
      .num("pid", pid)
      .num("tid", tid)
      .flag("visible", IsWindowVisible(w) != FALSE)
      .print();
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND> *>(list)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> list;
  EnumChildWindows(parent, collect_child, (LPARAM)&list);
  return list;
}

// Button texts compare without their mnemonic ampersands and without case.
std::wstring plain_label(const std::wstring &text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'&') out += c;
  return out;
}

HWND child_by_text(HWND parent, const std::wstring &label) {
  for (HWND c : children_of(parent))
    if (lstrcmpiW(plain_label(text_of(c)).c_str(), plain_label(label).c_str()) == 0) return c;
  return nullptr;
}

// ---- message boxes ----------------------------------------------------------------

const wchar_t kDialogClass[] = L"#32770";

struct ButtonName {
  const wchar_t *name;
  int id;
};
const ButtonName kButtonNames[] = {
    {L"ok", IDOK},         {L"cancel", IDCANCEL},      {L"abort", IDABORT},
    {L"retry", IDRETRY},   {L"ignore", IDIGNORE},      {L"yes", IDYES},
    {L"no", IDNO},         {L"close", 8},              {L"help", 9},
    {L"tryagain", 10},     {L"continue", 11},
};

// A button named like the message box buttons, or a number, or a button's label.
int button_id(HWND box, const std::wstring &button) {
  for (const ButtonName &b : kButtonNames)
    if (lstrcmpiW(b.name, button.c_str()) == 0) return b.id;
  wchar_t *end = nullptr;
  long number = wcstol(button.c_str(), &end, 0);
  if (end && *end == 0 && !button.empty()) return (int)number;
  HWND child = child_by_text(box, button);
  return child ? GetDlgCtrlID(child) : 0;
}

// The box's message is its static control 0xFFFF; other statics (the icon) have no text.
std::wstring box_message(HWND box) {
  HWND message = GetDlgItem(box, 0xFFFF);
  return message ? text_of(message) : std::wstring();
}

std::wstring box_buttons(HWND box) {
  std::wstring list;
  for (HWND c : children_of(box)) {
    if (lstrcmpiW(class_of(c).c_str(), L"Button") != 0) continue;
    if (!list.empty()) list += L"|";
    list += plain_label(text_of(c));
  }
  return list;
}

void print_box(HWND box, const char *action) {
  wchar_t title[1024] = L"";
  GetWindowTextW(box, title, 1024);
  JsonLine line;
  line.num("hwnd", (ULONG_PTR)box)
      .str("title", std::wstring(title))
      .str("text", box_message(box))
      .str("buttons", box_buttons(box))
      .num("pid", pid_of(box));
  if (action) line.str("action", std::string(action));
  line.print();
}

std::vector<HWND> visible_boxes() {
  Selector sel;
  sel.cls = kDialogClass;
  sel.has_cls = true;
  std::vector<HWND> boxes;
  for (HWND w : find_windows(sel))
    if (IsWindowVisible(w)) boxes.push_back(w);
  return boxes;
}

// Presses the box's default button (OK of an OK box, else its default push button or,
// when none is marked, its first button), as Enter would.
void dismiss_box(HWND box) {
  HWND chosen = nullptr;
  for (HWND c : children_of(box)) {
    if (lstrcmpiW(class_of(c).c_str(), L"Button") != 0) continue;
    if (!chosen) chosen = c;
    if ((GetWindowLongW(c, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
      chosen = c;
      break;
    }
  }
  int id = chosen ? GetDlgCtrlID(chosen) : IDCANCEL;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)chosen);
}

// ---- processes --------------------------------------------------------------------

// Quotes one argument the way the C runtime splits command lines.
std::wstring quote_argument(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE open_output(const std::wstring &path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ---- command line -----------------------------------------------------------------

struct Args {
  std::vector<std::wstring> items;
  size_t pos = 0;
  bool more() const { return pos < items.size(); }
  const std::wstring &next() { return items[pos++]; }
};

unsigned long long number(const std::wstring &text) {
  return wcstoull(text.c_str(), nullptr, 0);
}

struct Options {
  Selector sel;
  DWORD wait_ms = 0;
  bool gone = false, post = false, dismiss = false;
  std::wstring text, button, cwd, out, cmdline, name;
  bool has_text = false, has_id = false, has_cmdline = false;
  int id = 0;
  UINT msg = WM_COMMAND;
  unsigned long long wparam = 0, lparam = 0;
  DWORD timeout_ms = 0;  // 0: the command's own default
  DWORD for_ms = 0xFFFFFFFF;
  DWORD pid = 0, code = 1;
  int show = -1;  // the show-state given to a started program; -1: the default
  size_t read = 0;
  std::vector<std::wstring> program;
};

bool parse_options(Args &args, Options &o) {
  while (args.more()) {
    std::wstring a = args.next();
    if (a == L"--") {
      while (args.more()) o.program.push_back(args.next());
      return true;
    }
    if (a.compare(0, 2, L"--") != 0) {
      o.name = a;
      continue;
    }
    if (!args.more() && a != L"--gone" && a != L"--post" && a != L"--dismiss") {
      error_line("option " + utf8(a) + " needs a value");
      return false;
    }
    if (a == L"--class") o.sel.cls = args.next(), o.sel.has_cls = true;
    else if (a == L"--title") o.sel.title = args.next(), o.sel.has_title = true;
    else if (a == L"--title-has") o.sel.title_part = args.next(), o.sel.has_title_part = true;
    else if (a == L"--hwnd") o.sel.hwnd = (HWND)(ULONG_PTR)number(args.next());
    else if (a == L"--wait") o.wait_ms = (DWORD)number(args.next());
    else if (a == L"--gone") o.gone = true;
    else if (a == L"--post") o.post = true;
    else if (a == L"--dismiss") o.dismiss = true;
    else if (a == L"--text") o.text = args.next(), o.has_text = true;
    else if (a == L"--id") o.id = (int)number(args.next()), o.has_id = true;
    else if (a == L"--button") o.button = args.next();
    else if (a == L"--msg") o.msg = (UINT)number(args.next());
    else if (a == L"--wparam") o.wparam = number(args.next());
    else if (a == L"--lparam") o.lparam = number(args.next());
    else if (a == L"--timeout") o.timeout_ms = (DWORD)number(args.next());
    else if (a == L"--for") o.for_ms = (DWORD)number(args.next());
    else if (a == L"--cwd") o.cwd = args.next();
    else if (a == L"--out") o.out = args.next();
    else if (a == L"--cmdline") o.cmdline = args.next(), o.has_cmdline = true;
    else if (a == L"--code") o.code = (DWORD)number(args.next());
    else if (a == L"--read") o.read = (size_t)number(args.next());
    else if (a == L"--show") o.show = (int)number(args.next());
    else if (a == L"--pid") {
      o.pid = (DWORD)number(args.next());
      o.sel.pid = o.pid;
    } else {
      error_line("unknown option " + utf8(a));
      return false;
    }
  }
  return true;
}

// ---- commands ---------------------------------------------------------------------

int cmd_list(Options &) {
  for (HWND w : all_windows()) print_window(w);
  return 0;
}

int cmd_find(Options &o) {
  std::vector<HWND> found = wait_windows(o.sel, o.wait_ms, o.gone);
  for (HWND w : found) print_window(w);
  return found.empty() == o.gone ? 0 : 1;
}

// The first window that matches, waited for; prints an error line when there is none.
HWND target_window(Options &o) {
  if (o.sel.empty()) {
    error_line("no window selector given");
    return nullptr;
  }
  std::vector<HWND> found = wait_windows(o.sel, o.wait_ms);
  if (found.empty()) {
    error_line("window not found");
    return nullptr;
  }
  return found.front();
}

int cmd_texts(Options &o) {
  HWND w = target_window(o);
  if (!w) return 1;
  JsonLine().num("hwnd", (ULONG_PTR)w).str("class", class_of(w)).str("text", text_of(w)).print();
  for (HWND c : children_of(w))
    JsonLine()
        .num("hwnd", (ULONG_PTR)c)
        .num("parent", (ULONG_PTR)GetParent(c))
        .num("id", (unsigned)GetDlgCtrlID(c))
        .str("class", class_of(c))
        .str("text", text_of(c))
        .flag("visible", IsWindowVisible(c) != FALSE)
        .print();
  return 0;
}

// Clicks like a user: the button's parent receives BN_CLICKED from it.
int press(HWND parent, int id, HWND button) {
  if (!PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button)) {
    error_line("posting the click failed");
    return 3;
  }
  JsonLine().num("hwnd", (ULONG_PTR)parent).num("id", (unsigned)id).flag("clicked", true).print();
  return 0;
}

int cmd_click(Options &o) {
  HWND w = target_window(o);
  if (!w) return 1;
  HWND button = o.has_id ? GetDlgItem(w, o.id) : o.has_text ? child_by_text(w, o.text) : nullptr;
  if (!button) {
    error_line("button not found");
    return 1;
  }
  return press(GetParent(button), GetDlgCtrlID(button), button);
}

int cmd_answer(Options &o) {
  if (o.sel.empty() || !o.sel.has_cls) o.sel.cls = kDialogClass, o.sel.has_cls = true;
  HWND box = target_window(o);
  if (!box) return 1;
  int id = button_id(box, o.button);
  HWND button = id ? GetDlgItem(box, id) : nullptr;
  if (!button) {
    print_box(box, "no such button");
    return 1;
  }
  print_box(box, "answered");
  return press(box, id, button);
}

int cmd_boxes(Options &o) {
  for (HWND box : visible_boxes()) {
    print_box(box, o.dismiss ? "dismissed" : nullptr);
    if (o.dismiss) dismiss_box(box);
  }
  return 0;
}

// Dismisses every box that shows, once each, until the time is up or the rig ends the
// session. A box that ignores its default button is reported and left alone.
int cmd_watch(Options &o) {
  DWORD start = GetTickCount();
  std::vector<HWND> handled;
  while (GetTickCount() - start < o.for_ms) {
    std::vector<HWND> alive;  // forget closed boxes: their handles may come back
    for (HWND h : handled)
      if (IsWindow(h)) alive.push_back(h);
    handled.swap(alive);
    for (HWND box : visible_boxes()) {
      bool seen = false;
      for (HWND h : handled) seen = seen || h == box;
      if (seen) continue;
      handled.push_back(box);
      print_box(box, "dismissed");
      dismiss_box(box);
    }
    Sleep(100);
  }
  return 0;
}

int cmd_send(Options &o) {
  HWND w = target_window(o);
  if (!w) return 1;
  if (o.post) {
    BOOL posted = PostMessageW(w, o.msg, (WPARAM)o.wparam, (LPARAM)o.lparam);
    JsonLine().num("hwnd", (ULONG_PTR)w).flag("posted", posted != FALSE).print();
    return posted ? 0 : 3;
  }
  DWORD_PTR result = 0;
  LRESULT ok = SendMessageTimeoutW(w, o.msg, (WPARAM)o.wparam, (LPARAM)o.lparam,
                                   SMTO_NORMAL, o.timeout_ms ? o.timeout_ms : 5000, &result);
  JsonLine()
      .num("hwnd", (ULONG_PTR)w)
      .flag("ok", ok != 0)
      .num("result", result)
      .num("last_error", ok ? 0 : GetLastError())
      .print();
  return ok ? 0 : 3;
}

int cmd_run(Options &o) {
  std::wstring line = o.cmdline;
  if (!o.has_cmdline) {
    for (const std::wstring &arg : o.program) {
      if (!line.empty()) line += L" ";
      line += quote_argument(arg);
    }
  }
  if (line.empty()) {
    error_line("nothing to run");
    return 2;
  }
  STARTUPINFOW si = {sizeof si};
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!o.out.empty()) {
    out = open_output(o.out);
    if (out == INVALID_HANDLE_VALUE) {
      error_line("cannot create " + utf8(o.out));
      return 3;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = si.hStdError = out;
  }
  if (o.show >= 0) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)o.show;
  }
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  BOOL started = CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                                0, nullptr, o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &pi);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    JsonLine().str("error", std::string("cannot start")).num("last_error", GetLastError()).print();
    return 3;
  }
  JsonLine().num("started", pi.dwProcessId).print();
  CloseHandle(pi.hThread);
  DWORD waited = WaitForSingleObject(pi.hProcess, o.timeout_ms ? o.timeout_ms : INFINITE);
  if (waited != WAIT_OBJECT_0) {
    // Still running: it is our own child, so end it rather than leave it behind.
    TerminateProcess(pi.hProcess, 0xDEAD);
    JsonLine().flag("timeout", true).num("pid", pi.dwProcessId).print();
    CloseHandle(pi.hProcess);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", (unsigned long)code);
  JsonLine().num("pid", pi.dwProcessId).num("exit_code", code).str("hex", std::string(hex)).print();
  return 0;
}

int cmd_kill(Options &o) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, o.pid);
  BOOL ended = process && TerminateProcess(process, o.code);
  if (process) CloseHandle(process);
  JsonLine().num("pid", o.pid).flag("killed", ended != FALSE).print();
  return ended ? 0 : 3;
}

int cmd_mapping(Options &o) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, o.name.c_str());
  JsonLine line;
  line.str("name", o.name).flag("exists", mapping != nullptr);
  if (mapping && o.read) {
    const unsigned char *view =
        (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, o.read);
    std::string hex;
    for (size_t i = 0; view && i < o.read; ++i) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", view[i]);
      hex += byte;
    }
    if (view) UnmapViewOfFile(view);
    line.str("bytes", hex);
  }
  line.print();
  if (mapping) CloseHandle(mapping);
  return mapping ? 0 : 1;
}

int cmd_version(Options &) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) {
    JsonLine().num("last_error", GetLastError()).print();
    return 3;
  }
  JsonLine()
      .num("platform", version.dwPlatformId)
      .num("major", version.dwMajorVersion)
      .num("minor", version.dwMinorVersion)
      .num("build", version.dwBuildNumber)
      .print();
  return 0;
}

struct Command {
  const wchar_t *name;
  int (*run)(Options &);
};
const Command kCommands[] = {
    {L"list", cmd_list},     {L"find", cmd_find},   {L"texts", cmd_texts},
    {L"click", cmd_click},   {L"answer", cmd_answer}, {L"boxes", cmd_boxes},
    {L"watch", cmd_watch},   {L"send", cmd_send},   {L"run", cmd_run},
    {L"kill", cmd_kill},     {L"mapping", cmd_mapping}, {L"version", cmd_version},
};

}  // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Args args;
  for (int i = 2; argv && i < argc; ++i) args.items.push_back(argv[i]);
  if (argc < 2) {
    error_line("usage: winprobe COMMAND [options]");
    return 2;
  }
  Options options;
  if (!parse_options(args, options)) return 2;
  for (const Command &c : kCommands)
    if (lstrcmpiW(c.name, argv[1]) == 0) return c.run(options);
  error_line("unknown command " + utf8(argv[1]));
  return 2;
}
