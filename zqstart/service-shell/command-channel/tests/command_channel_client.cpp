// Test client of the command channel, for the Wine tests: plays the test program's part
// from a process of its own. It opens the shared block, writes the fields given on the
// command line, sends the service's tray window WM_COMMAND ID_SERVICE_COMMAND and prints
// the block afterwards as one JSON line.
//
//   command-channel-client [--fill BYTE] [--no-send] [Field=Value ...]
//
// --fill sets every byte of the block first, then the fields are written; Field is a
// member name of ServiceCommandBlock (Command, Spare, IntegrationTime, ..., BatteryWord,
// ImagePath takes text). Exit status: 0 sent and printed, 1 no service window, 2 bad
// usage, 3 block not openable, 4 the message failed or timed out.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/command-channel/service_command_block.h"
#include "common/tray-ids/tray_ids.h"

namespace {

constexpr UINT kSendTimeoutMs = 20000;

bool SetField(ServiceCommandBlock &block, const char *name, const char *value) {
  unsigned long number = strtoul(value, nullptr, 0);
  const struct {
    const char *name;
    std::uint16_t *field;
  } words[] = {{"IntegrationTime", &block.IntegrationTime}, {"Logarithmic", &block.Logarithmic},
               {"Equalize", &block.Equalize},               {"Despeckle", &block.Despeckle},
               {"Result", &block.Result},                   {"StatusWord", &block.StatusWord},
               {"BatteryWord", &block.BatteryWord}};
  for (const auto &word : words) {
    if (strcmp(name, word.name) == 0) return *word.field = static_cast<std::uint16_t>(number), true;
  }
  if (strcmp(name, "Command") == 0) return block.Command = static_cast<std::uint8_t>(number), true;
  if (strcmp(name, "Spare") == 0) return block.Spare = static_cast<std::uint8_t>(number), true;
  if (strcmp(name, "Reserved") == 0) return block.Reserved = static_cast<std::uint32_t>(number), true;
  if (strcmp(name, "ImagePath") == 0) {
    strncpy(block.ImagePath, value, sizeof block.ImagePath);  // may stay unterminated
    return true;
  }
  return false;
}

std::string Hex(const void *data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    unsigned char byte = static_cast<const unsigned char *>(data)[i];
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

void PrintBlock(const ServiceCommandBlock &block, bool sent) {
  printf("{\"sent\": %s, \"Command\": %u, \"Spare\": %u, \"IntegrationTime\": %u, "
         "\"Logarithmic\": %u, \"Equalize\": %u, \"Despeckle\": %u, \"Result\": %u, "
         "\"ImagePath\": \"%s\", \"Reserved\": %lu, \"StatusWord\": %u, \"BatteryWord\": %u}\n",
         sent ? "true" : "false", block.Command, block.Spare, block.IntegrationTime,
         block.Logarithmic, block.Equalize, block.Despeckle, block.Result,
         Hex(block.ImagePath, sizeof block.ImagePath).c_str(),
         static_cast<unsigned long>(block.Reserved), block.StatusWord, block.BatteryWord);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  bool send = true;
  int fill = -1;
  std::string assignments[32];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-send") == 0) send = false;
    else if (strcmp(argv[i], "--fill") == 0 && i + 1 < argc) fill = strtol(argv[++i], nullptr, 0);
    else if (strchr(argv[i], '=') != nullptr && count < 32) assignments[count++] = argv[i];
    else return fprintf(stderr, "bad argument %s\n", argv[i]), 2;
  }
  HWND window = FindWindowA(TRAY_WINDOW_CLASS, nullptr);
  if (send && window == nullptr) return fprintf(stderr, "no service window\n"), 1;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, COMMAND_BLOCK_NAME);
  if (mapping == nullptr) return fprintf(stderr, "no command block\n"), 3;
  auto *block = static_cast<ServiceCommandBlock *>(
      MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ServiceCommandBlock)));
  if (block == nullptr) return fprintf(stderr, "block not mapped\n"), 3;

  if (fill >= 0) memset(block, fill, sizeof *block);
  for (int i = 0; i < count; ++i) {
    std::string name = assignments[i].substr(0, assignments[i].find('='));
    const char *value = assignments[i].c_str() + name.size() + 1;
    if (!SetField(*block, name.c_str(), value)) return fprintf(stderr, "bad field %s\n", name.c_str()), 2;
  }

  bool sent = false;
  if (send) {
    DWORD_PTR answer;
    sent = SendMessageTimeoutA(window, WM_COMMAND, ID_SERVICE_COMMAND, 0, SMTO_NORMAL,
                               kSendTimeoutMs, &answer) != 0;
  }
  PrintBlock(*block, sent);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  return send && !sent ? 4 : 0;
}
