// Binds device access to the service: its boxes are real message boxes, its trace goes to the
// standard output, which the windowed service does not show.
#include <windows.h>

#include <cstdio>

#include "zqstart/device-access/device_platform.h"

namespace {

void ShowBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }
void TraceToOutput(const char* text) { std::fputs(text, stdout); }

struct Binding {
  Binding() {
    DeviceAccessHooks& hooks = DeviceHooks();
    hooks.showBox = ShowBox;
    hooks.trace = TraceToOutput;
  }
};

Binding binding;

}  // namespace
