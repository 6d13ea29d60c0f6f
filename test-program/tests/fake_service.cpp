// A stand-in for the sensor service's command channel, for the link tests: the hidden
// window "ywnstart" and the block "kelvane3filemap". Every command it receives is logged;
// the answers come from a script that is read again at each command, so a test can
// change them while it runs.
//
// Usage: uvotest-fake-service.exe <script> <log>
// Script lines (numbers decimal or 0x hex):
//   no_mapping              make no shared block (read at start only)
//   leave_set [CODE]        leave the Command byte set (for CODE only, or for all)
//   result CODE VALUE       Result for the command CODE
//   status WORD BATTERY     StatusWord and BatteryWord for CMD_GET_STATUS(_FW)
//   path TEXT               ImagePath for CMD_GET_IMAGE (the rest of the line)
//   path_fill COUNT CHAR    ImagePath filled with COUNT bytes CHAR, unterminated at 260
// Log lines: "command CODE time IT processing LOG EQ DESP reserved R".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/command-channel/service_command_block.h"
#include "common/tray-ids/tray_ids.h"

namespace {

const char* g_scriptPath = "";
const char* g_logPath = "";
ServiceCommandBlock* g_block = nullptr;

struct Answers {
  bool leaveAll = false;
  int leaveCode = -1;
  unsigned results[256] = {};
  unsigned statusWord = 0, batteryWord = 0;
  std::string path;
  int fillCount = -1;
  char fillChar = 'p';
  bool noMapping = false;
};

unsigned Number(const char* text) { return unsigned(std::strtoul(text, nullptr, 0)); }

Answers ReadScript() {
  Answers answers;
  FILE* script = std::fopen(g_scriptPath, "r");
  if (!script) return answers;
  char line[512];
  while (std::fgets(line, sizeof line, script)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char word[32] = "";
    std::sscanf(line, "%31s", word);
    const char* rest = line + std::strlen(word);
    while (*rest == ' ') ++rest;
    unsigned a = 0, b = 0;
    if (!std::strcmp(word, "no_mapping")) {
      answers.noMapping = true;
    } else if (!std::strcmp(word, "leave_set")) {
      if (*rest) answers.leaveCode = int(Number(rest));
      else answers.leaveAll = true;
    } else if (!std::strcmp(word, "result") && std::sscanf(rest, "%i %i", &a, &b) == 2) {
      answers.results[a & 0xFF] = b;
    } else if (!std::strcmp(word, "status") && std::sscanf(rest, "%i %i", &a, &b) == 2) {
      answers.statusWord = a;
      answers.batteryWord = b;
    } else if (!std::strcmp(word, "path")) {
      answers.path = rest;
    } else if (!std::strcmp(word, "path_fill")) {
      char c = 'p';
      if (std::sscanf(rest, "%i %c", &a, &c) >= 1) {
        answers.fillCount = int(a);
        answers.fillChar = c;
      }
    }
  }
  std::fclose(script);
  return answers;
}

void LogCommand() {
  if (FILE* log = std::fopen(g_logPath, "a")) {
    std::fprintf(log, "command %u time %u processing %u %u %u reserved %lu\n", g_block->Command,
                 g_block->IntegrationTime, g_block->Logarithmic, g_block->Equalize,
                 g_block->Despeckle, static_cast<unsigned long>(g_block->Reserved));
    std::fclose(log);
  }
}

void RunCommand() {
  if (!g_block) return;
  LogCommand();
  const Answers answers = ReadScript();
  const unsigned code = g_block->Command;
  switch (code) {
    case CMD_GET_IMAGE:
      std::memset(g_block->ImagePath, 0, sizeof g_block->ImagePath);
      if (answers.fillCount >= 0)
        std::memset(g_block->ImagePath, answers.fillChar,
                    std::min<size_t>(size_t(answers.fillCount), sizeof g_block->ImagePath));
      else
        std::strncpy(g_block->ImagePath, answers.path.c_str(), sizeof g_block->ImagePath - 1);
      g_block->Result = uint16_t(answers.results[code]);
      break;
    case CMD_GET_STATUS:
      g_block->Result = uint16_t(answers.results[code]);
      // fall through: the status words as for CMD_GET_STATUS_FW
    case CMD_GET_STATUS_FW:
      g_block->StatusWord = uint16_t(answers.statusWord);
      g_block->BatteryWord = uint16_t(answers.batteryWord);
      break;
    case CMD_IS_IMAGE_GRABBED:
      g_block->Result = uint16_t(answers.results[code]);
      break;
    default:
      break;
  }
  if (answers.leaveAll || answers.leaveCode == int(code)) return;
  g_block->Command = 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && wparam == ID_SERVICE_COMMAND) {
    RunCommand();
    return 0;
  }
  if (message == WM_COMMAND && wparam == ID_SERVICE_QUIT) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: uvotest-fake-service <script> <log>\n");
    return 2;
  }
  g_scriptPath = argv[1];
  g_logPath = argv[2];
  if (!ReadScript().noMapping) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kCommandBlockSize, COMMAND_BLOCK_NAME);
    if (!mapping) return 3;
    g_block = static_cast<ServiceCommandBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!g_block) return 3;
  }
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = TRAY_WINDOW_CLASS;
  if (!RegisterClassA(&windowClass)) return 3;
  if (!CreateWindowA(TRAY_WINDOW_CLASS, TRAY_WINDOW_TITLE, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                     nullptr, windowClass.hInstance, nullptr))
    return 3;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
