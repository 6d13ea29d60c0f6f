// Drives the test program's service link operation by operation, for the link tests:
// each argument is one operation, its result printed on a line of its own.
//   open N | close | grabbed | image | status | noxray | proc A B C | wait FILE
// "wait FILE" waits until the file exists (the test ends the service meanwhile).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test-program/sensor_link.h"

namespace {

unsigned Arg(char** argv, int& i) { return unsigned(std::strtoul(argv[++i], nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
  CSensorLink link;
  for (int i = 1; i < argc; ++i) {
    const char* op = argv[i];
    if (!std::strcmp(op, "open")) {
      std::printf("open %u\n", link.Open(uint16_t(Arg(argv, i))));
    } else if (!std::strcmp(op, "close")) {
      std::printf("close %u\n", link.Close());
    } else if (!std::strcmp(op, "grabbed")) {
      std::printf("grabbed %u\n", link.IsImageGrabbed());
    } else if (!std::strcmp(op, "image")) {
      char path[kPathTextSize] = "untouched";
      const unsigned result = link.GetImage(path);
      std::printf("image %u length %u path %s\n", result, unsigned(std::strlen(path)), path);
    } else if (!std::strcmp(op, "status")) {
      const unsigned result = link.GetStatus();
      std::printf("status %u code %u words %04x %04x\n", result, SensorStatus.Code,
                  SensorStatus.StatusWord, SensorStatus.BatteryWord);
    } else if (!std::strcmp(op, "noxray")) {
      std::printf("noxray %u\n", link.NoXRayGrab());
    } else if (!std::strcmp(op, "proc")) {
      const unsigned a = Arg(argv, i), b = Arg(argv, i), c = Arg(argv, i);
      std::printf("proc %u\n", link.SetProcessing(uint16_t(a), uint16_t(b), uint16_t(c)));
    } else if (!std::strcmp(op, "wait")) {
      const char* file = argv[++i];
      while (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) Sleep(20);
      std::printf("waited\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
