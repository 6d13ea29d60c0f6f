// langprobe: drives the service's language, coded message and image naming modules
// outside the service, for the Wine tests beside it. It stands in for
// the service's settings and writes one result per line into OUTFILE:
//
//   langprobe OUTFILE strings CONFIG ERRORENABLE CODE...  load each code; texts and menu
//   langprobe OUTFILE combo STARTUP CONFIG CODE POS...    fill a language list; select
//   langprobe OUTFILE message CONFIG CODE KIND MSG ERRORENABLE CHECKCONNECT
//                                                         one coded message; waits for
//                                                         its dialog to be answered
//   langprobe OUTFILE naming FOLDER MODE...               MakeImagePath in FOLDER
//   langprobe OUTFILE tooltip TEXT                        a tooltip on a control; its tool
//   langprobe OUTFILE race CONFIG SWITCHES                texts read on a thread while
//                                                         the main thread switches
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/image-files/image_naming_win32.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"

using namespace service_settings;
using namespace naming_state;
using namespace message_state;
using namespace language_state;

// The settings the modules read, as the service would hold them.
namespace service_settings {
char FinalLocation[kSettingTextSize];
char FileConfigLocation[kSettingTextSize];
char StartupConfigLocation[kSettingTextSize];
std::atomic<std::int16_t> ErrorEnable{1};
std::atomic<std::uint16_t> CheckConnect;
char ToolTip[kSettingTextSize] = "Morvek Kelvane USB";
char Title[kSettingTextSize] = "Kelvane USB Control Panel";
}  // namespace service_settings

// The probe has one thread: its settings need no lock.
void CopySettingText(const char (&setting)[kSettingTextSize], char (&copy)[kSettingTextSize]) {
  std::memcpy(copy, setting, kSettingTextSize);
}

namespace {

// Every string id the service reads from a language library.
const uint16_t kShownIds[] = {
    256,  257,  259,  512,  514,  768,  1024, 1025, 1280,                    // messages
    1100, 1101, 1102, 1103, 1104, 1105, 1106, 1108, 1109, 1110, 1112, 1137,  // status
    1155, 1156, 1157, 1158, 1160,                                            // page
    1113, 1115, 1117, 1118, 1119, 1120, 1121,                                // information
    1127, 1128, 1129, 1130,                                                  // configuration
    1122, 1123, 1124, 1125, 1126, 1139, 1164,                                // control panel
    1132, 1133, 1134, 1135, 1136, 1165,                                      // tooltips
    1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149, 1150, 1151,  // languages
    1161, 1152, 1162, 1163};

long Number(const char *text) { return std::strtol(text, nullptr, 0); }

void SetText(char (&setting)[kSettingTextSize], const char *value) {
  lstrcpynA(setting, value, kSettingTextSize);
}

// A text on one line: line breaks and backslashes written as "\\n" and "\\\\".
void PrintOneLine(const char *text) {
  for (; *text; ++text) {
    if (*text == '\n') std::fputs("\\n", stdout);
    else if (*text == '\\') std::fputs("\\\\", stdout);
    else std::putchar(*text);
  }
}

void PrintTexts() {
  for (uint16_t id : kShownIds) {
    char text[1024];  // larger than any buffer of the service: the count is the whole text
    int count = LoadLanguageString(id, text, sizeof text);
    std::printf("text %u %d ", id, count);
    PrintOneLine(text);
    std::printf("\n");
  }
  HMENU menu = LoadLanguageMenu(205);
  HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
  for (int item = 0; popup && item < GetMenuItemCount(popup); ++item) {
    char text[260];
    GetMenuStringA(popup, item, text, sizeof text, MF_BYPOSITION);
    std::printf("menu %u %s\n", GetMenuItemID(popup, item), text);
  }
  if (menu) DestroyMenu(menu);
}

int Strings(int argc, char **argv) {
  SetText(FileConfigLocation, argv[0]);
  ErrorEnable = static_cast<int16_t>(Number(argv[1]));
  for (int i = 2; i < argc; ++i) {
    int result = LoadLanguage(static_cast<uint16_t>(Number(argv[i])));
    std::printf("load %s %d %u\n", argv[i], result, LoadedLanguageCode);
    PrintTexts();
  }
  return 0;
}

int Combo(int argc, char **argv) {
  SetText(StartupConfigLocation, argv[0]);
  SetText(FileConfigLocation, argv[1]);
  ErrorEnable = 0;
  LoadLanguage(static_cast<uint16_t>(Number(argv[2])));
  HWND dialog = CreateWindowExA(0, "STATIC", "langprobe", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 10, 100, dialog,
                  reinterpret_cast<HMENU>(216), GetModuleHandleA(nullptr), nullptr);
  int position = FillLanguageCombo(dialog, 216);
  int count = static_cast<int>(SendDlgItemMessageA(dialog, 216, CB_GETCOUNT, 0, 0));
  std::printf("position %d count %d\n", position, count);
  for (int entry = 0; entry < count; ++entry) {
    char text[260] = "";
    SendDlgItemMessageA(dialog, 216, CB_GETLBTEXT, entry, reinterpret_cast<LPARAM>(text));
    std::printf("entry %d %s\n", entry, text);
  }
  for (int i = 3; i < argc; ++i) {
    int result = SelectLanguage(static_cast<uint16_t>(Number(argv[i])));
    std::printf("select %s %d %u\n", argv[i], result, LoadedLanguageCode);
  }
  DestroyWindow(dialog);
  return 0;
}

// A top-level window of this process with the class (and, when given, the owner).
struct WindowSearch {
  const char *className;
  HWND owner;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
  auto *search = reinterpret_cast<WindowSearch *>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[32];
  if (process == GetCurrentProcessId() && GetClassNameA(window, name, sizeof name) &&
      std::strcmp(name, search->className) == 0 &&
      (search->owner == nullptr || GetWindow(window, GW_OWNER) == search->owner)) {
    search->found = window;
  }
  return TRUE;
}

HWND FindOwnWindow(const char *className, HWND owner = nullptr) {
  WindowSearch search = {className, owner, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool OwnDialogOpen() { return FindOwnWindow("#32770") != nullptr; }

// Waits up to appearMs for a dialog of this process, then until the user closes it.
bool WaitForDialog(DWORD appearMs) {
  DWORD start = GetTickCount();
  while (!OwnDialogOpen()) {
    if (GetTickCount() - start > appearMs) return false;
    Sleep(20);
  }
  while (OwnDialogOpen()) Sleep(20);
  return true;
}

int Message(int, char **argv) {
  SetText(FileConfigLocation, argv[0]);
  ErrorEnable = 0;
  LoadLanguage(static_cast<uint16_t>(Number(argv[1])));
  ErrorEnable = static_cast<int16_t>(Number(argv[4]));
  CheckConnect = static_cast<uint16_t>(Number(argv[5]));
  ShowMessage(static_cast<uint16_t>(Number(argv[2])), static_cast<uint16_t>(Number(argv[3])));
  std::printf("status %u\nupper %s\nlower %s\n", Status, MessageUpperText, MessageLowerText);
  std::fflush(stdout);
  std::printf("dialog %d\n", WaitForDialog(1500) ? 1 : 0);
  return 0;
}

// Two messages at once: each dialog must keep its own text. Waits until both are answered.
int TwoMessages(int, char **argv) {
  SetText(FileConfigLocation, argv[0]);
  ErrorEnable = 0;
  LoadLanguage(static_cast<uint16_t>(Number(argv[1])));
  ErrorEnable = 1;
  ShowMessage(static_cast<uint16_t>(Number(argv[2])), static_cast<uint16_t>(Number(argv[3])));
  ShowMessage(static_cast<uint16_t>(Number(argv[4])), static_cast<uint16_t>(Number(argv[5])));
  std::printf("dialog %d\n", WaitForDialog(5000) ? 1 : 0);
  return 0;
}

int Naming(int argc, char **argv) {
  SetText(FinalLocation, argv[0]);
  for (int i = 1; i < argc; ++i) {
    char path[IMAGE_PATH_SIZE];
    uint16_t found = MakeImagePath(path, static_cast<uint16_t>(Number(argv[i])));
    std::printf("path %s %u %ld %s\n", argv[i], found, static_cast<long>(ImageCursor), path);
  }
  return 0;
}

int Tooltip(int, char **argv) {
  InitCommonControls();
  HWND dialog = CreateWindowExA(0, "STATIC", "langprobe", WS_POPUP, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND control = CreateWindowExA(0, "BUTTON", "control", WS_CHILD | WS_VISIBLE, 10, 10, 80, 20,
                                 dialog, reinterpret_cast<HMENU>(216), nullptr, nullptr);
  char text[260];
  lstrcpynA(text, argv[0], sizeof text);
  AddTooltip(control, text);
  std::memset(text, 'x', sizeof text - 1);  // the tooltip keeps its own copy
  HWND tooltip = FindOwnWindow(TOOLTIPS_CLASSA, dialog);  // a pop-up's owner is top-level
  if (!tooltip) {
    std::printf("tooltip none\n");
    return 0;
  }
  char toolText[260] = "";
  TOOLINFOA tool = {};
  tool.cbSize = TTTOOLINFOA_V1_SIZE;
  tool.lpszText = toolText;
  LRESULT count = SendMessageA(tooltip, TTM_GETTOOLCOUNT, 0, 0);
  SendMessageA(tooltip, TTM_ENUMTOOLSA, 0, reinterpret_cast<LPARAM>(&tool));
  LONG style = GetWindowLongA(tooltip, GWL_STYLE);
  LONG exStyle = GetWindowLongA(tooltip, GWL_EXSTYLE);
  std::printf("tooltip %ld %s %s %s %s\n", static_cast<long>(count),
              tool.hwnd == control && tool.uId == 0 ? "control" : "other",
              (tool.uFlags & TTF_SUBCLASS) ? "subclass" : "plain",
              (style & (TTS_NOPREFIX | TTS_ALWAYSTIP)) == (TTS_NOPREFIX | TTS_ALWAYSTIP) &&
                      (exStyle & WS_EX_TOPMOST)
                  ? "topmost"
                  : "style?",
              toolText);
  DestroyWindow(dialog);
  return 0;
}

volatile LONG RaceDone;

DWORD WINAPI ReadTexts(void *reads) {
  while (!RaceDone) {
    char text[260];
    LoadLanguageString(1142, text, sizeof text);
    HMENU menu = LoadLanguageMenu(205);
    if (menu) DestroyMenu(menu);
    InterlockedIncrement(static_cast<LONG *>(reads));
  }
  return 0;
}

int Race(int, char **argv) {
  SetText(FileConfigLocation, argv[0]);
  ErrorEnable = 0;
  long switches = Number(argv[1]);
  LONG reads = 0;
  HANDLE reader = CreateThread(nullptr, 0, ReadTexts, &reads, 0, nullptr);
  int loaded = 0;
  for (long i = 0; i < switches; ++i) loaded += LoadLanguage(i % 2 ? 0x1036 : 0x1033);
  RaceDone = 1;
  WaitForSingleObject(reader, INFINITE);
  std::printf("race %d %s\n", loaded, reads > 0 ? "read" : "unread");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || !std::freopen(argv[1], "w", stdout)) return 2;
  setvbuf(stdout, nullptr, _IONBF, 0);
  --argc;
  ++argv;
  struct Command {
    const char *name;
    int arguments;
    int (*run)(int, char **);
  } commands[] = {{"strings", 3, Strings}, {"combo", 3, Combo}, {"message", 6, Message},
                  {"messages", 6, TwoMessages},
                  {"naming", 1, Naming},   {"tooltip", 1, Tooltip},
                  {"race", 2, Race}};
  for (const Command &command : commands) {
    if (argc >= 2 && std::strcmp(argv[1], command.name) == 0 && argc - 2 >= command.arguments) {
      return command.run(argc - 2, argv + 2);
    }
  }
  std::fprintf(stderr, "usage: langprobe OUTFILE strings|combo|message|naming|race ...\n");
  return 2;
}
