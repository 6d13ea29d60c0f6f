/*
 * Keeps the process-wide platform pointer and hook table; the function-local statics are built on
 * first use, so registration during static initialisation finds them ready, and a null pointer
 * selects the absent platform.
 */
#include "zqstart/device-access/device_platform.h"

#include <cstdio>

namespace {

DevicePlatform* activePlatform = nullptr;

void ShowNothing(std::uint16_t, std::uint16_t) {}
void BoxToOutput(const char* text, const char* caption) { std::printf("%s: %s\n", caption, text); }
void TraceToOutput(const char* text) { std::fputs(text, stdout); }
void TraceNowhere(const char*) {}

}  // namespace

DevicePlatform& Platform() {
  static NullDevicePlatform absent;
  return activePlatform ? *activePlatform : absent;
}

void SetDevicePlatform(DevicePlatform* platform) { activePlatform = platform; }

DeviceAccessHooks& DeviceHooks() {
  static DeviceAccessHooks hooks{ShowNothing, BoxToOutput, TraceToOutput, TraceNowhere};
  return hooks;
}
