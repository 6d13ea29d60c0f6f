// Runs the scenarios of one group (the first argument), or all; prints one line per scenario
// and exits with the number that failed.
#include <cstdio>
#include <cstring>

#include "driver/tests/scenario.h"

namespace scenario {

namespace {

// One registered scenario. The two strings are kept as bare pointers, so they must outlive the
// run; SCENARIO passes string literals.
struct Entry {
  const char* group;
  const char* name;
  Run run;
};

// The list is a static inside a function because SCENARIO registers from static initialisers in
// several source files, whose order is not fixed. The first registration creates it, whichever
// file that comes from.
std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

std::vector<std::string> g_failures;
std::string g_case;

// The harness calls this through the reader set in StartFresh; the device given must be one whose
// extension is a BulkUsbExtension.
LONG ReadIoCount(PDEVICE_OBJECT device) { return static_cast<BulkUsbExtension*>(device->DeviceExtension)->IoCount; }

}  // namespace

Registration::Registration(const char* group, const char* name, Run run) { Entries().push_back(Entry{group, name, run}); }

void Failed(const char* file, int line, const std::string& text) {
  // Only the name after the last slash is kept, so a failure reads like "pnp.cpp:40: [case] text",
  // the bracket only while a case is named.
  const char* base = std::strrchr(file, '/');
  g_failures.push_back(std::string(base ? base + 1 : file) + ":" + std::to_string(line) + ": " +
                       (g_case.empty() ? "" : "[" + g_case + "] ") + text);
}

std::string Hex(unsigned long value) {
  // Values up to 9 print as decimal and larger ones as hex: 9 gives "9", 10 gives "0xa".
  char text[16];
  std::snprintf(text, sizeof text, value > 9 ? "0x%lx" : "%lu", value);
  return text;
}

void Case(const std::string& name) { g_case = name; }

kh::Harness& H() { return kh::Harness::Get(); }

kh::Device* Plug(const kh::BusConfig& config) {
  kh::Device* device = H().Plug(config, true);
  if (!NT_SUCCESS(H().AddStatus())) Failed(__FILE__, __LINE__, "AddDevice failed: " + Hex(H().AddStatus()));
  return device;
}

BulkUsbExtension* Record(kh::Device* device) {
  if (!device) device = H().Current();
  return static_cast<BulkUsbExtension*>(device->top->DeviceExtension);
}

kh::File* Open(const std::wstring& suffix) {
  kh::File* file = nullptr;
  NTSTATUS status = H().Open(suffix, &file);
  if (!NT_SUCCESS(status)) Failed(__FILE__, __LINE__, "open failed: " + Hex(status));
  return file;
}

int Logged(const std::string& text, kh::Device* device) {
  if (!device) device = H().Current();
  return device->bus->Count(text);
}

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t value) { return std::vector<std::uint8_t>(count, value); }

kh::OperationPtr Read(kh::File* file, void* buffer, ULONG length) {
  kh::OperationPtr operation = H().StartRead(file, buffer, length);
  // A time-out is only recorded; the operation is still returned, with its status at whatever it
  // holds by then.
  if (!operation->Wait()) Failed(__FILE__, __LINE__, "a read did not complete");
  return operation;
}

kh::OperationPtr Write(kh::File* file, const void* buffer, ULONG length) {
  kh::OperationPtr operation = H().StartWrite(file, buffer, length);
  if (!operation->Wait()) Failed(__FILE__, __LINE__, "a write did not complete");
  return operation;
}

// A new harness with the driver loaded.
void StartFresh() {
  H().Reset();
  H().SetIoCountReader(ReadIoCount);
  NTSTATUS loaded = H().LoadDriver(DriverEntry);
  if (loaded != STATUS_SUCCESS) Failed(__FILE__, __LINE__, "DriverEntry: " + Hex(loaded));
}

void Restart() {
  // The faults go into the same list as the scenario's own failures, which is not cleared here, so
  // a bad earlier round still fails the scenario.
  for (const std::string& problem : H().Finish()) g_failures.push_back("harness: " + problem);
  StartFresh();
}

}  // namespace scenario

int main(int argc, char** argv) {
  using namespace scenario;
  const char* group = argc > 1 ? argv[1] : nullptr;
  int failed = 0, ran = 0;
  for (const Entry& entry : Entries()) {
    if (group && std::strcmp(group, entry.group) != 0) continue;
    g_failures.clear();
    g_case.clear();
    // Comes after the lists are cleared, since a failing DriverEntry records its failure here and
    // must count for this scenario.
    StartFresh();
    entry.run();
    g_case.clear();
    for (const std::string& problem : H().Finish()) g_failures.push_back("harness: " + problem);
    ++ran;
    if (g_failures.empty()) {
      std::printf("[ ok ] %s.%s\n", entry.group, entry.name);
    } else {
      ++failed;
      std::printf("[FAIL] %s.%s\n", entry.group, entry.name);
      for (const std::string& failure : g_failures) std::printf("       %s\n", failure.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("%d of %d scenarios failed\n", failed, ran);
  // With nothing run, failed is 0 and would look like success, so a group name that matches no
  // scenario exits with 100.
  return ran == 0 ? 100 : failed;
}
