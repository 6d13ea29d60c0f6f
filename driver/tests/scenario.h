// Scenarios of the driver in the kernel harness: each runs on a fresh harness with the driver
// loaded, and ends with the harness's own checks (leaks, requests left, completions, IRQL,
// the I/O count at its base), which fail the scenario like its own checks do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel-harness/kernel_harness.h"

extern "C" {
#include "driver/bulkusb.h"
}

namespace scenario {

using Run = void (*)();
struct Registration {
  Registration(const char* group, const char* name, Run run);
};

void Failed(const char* file, int line, const std::string& text);
std::string Hex(unsigned long value);

template <typename A, typename B>
void CheckEqual(const char* file, int line, const char* what, A actual, B expected) {
  if ((unsigned long long)(actual) == (unsigned long long)(expected)) return;
  Failed(file, line, std::string(what) + ": " + Hex((unsigned long)actual) + ", expected " + Hex((unsigned long)expected));
}

// Names the case of a table that the following checks belong to.
void Case(const std::string& name);

// ---- Common steps ----
kh::Harness& H();
kh::Device* Plug(const kh::BusConfig& config = kh::BusConfig());  // added and started
BulkUsbExtension* Record(kh::Device* device = nullptr);
kh::File* Open(const std::wstring& suffix);  // fails the scenario when the open fails
// How many times the bus log has a line containing the text.
int Logged(const std::string& text, kh::Device* device = nullptr);
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t value = 0);
// Ends the harness of now with its checks (their faults fail the scenario) and starts a fresh
// one with the driver loaded, for scenarios that run a script several times.
void Restart();
// A read or write of `length` bytes on the file, waited for.
kh::OperationPtr Read(kh::File* file, void* buffer, ULONG length);
kh::OperationPtr Write(kh::File* file, const void* buffer, ULONG length);

}  // namespace scenario

#define SCENARIO(group, name)                                                         \
  static void scenario_##group##_##name();                                            \
  static scenario::Registration registration_##group##_##name(#group, #name, scenario_##group##_##name); \
  static void scenario_##group##_##name()

#define CHECK(condition) \
  ((condition) ? (void)0 : scenario::Failed(__FILE__, __LINE__, "not true: " #condition))
#define CHECK_EQ(actual, expected) scenario::CheckEqual(__FILE__, __LINE__, #actual, (actual), (expected))
