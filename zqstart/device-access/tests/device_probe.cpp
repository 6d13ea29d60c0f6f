// Runs the device access against the backend its program entry chose (the Win32 functions
// in device-probe.exe, the simulated sensor in device-probe-sim.exe) and writes what it saw
// as one JSON object to the file named on its command line. Used by the Wine tests.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/firmware_download.h"
#include "zqstart/device-access/port_census.h"
#include "zqstart/device-access/request_transport.h"
#include "zqstart/device-access/tests/device_probe.h"

using namespace loader_state;
using namespace sensor_state;

namespace {

std::vector<std::string> messages;
std::vector<std::string> traces;

void RecordMessage(std::uint16_t kind, std::uint16_t code) {
  messages.push_back(std::to_string(kind) + ":" + std::to_string(code));
}
void RecordBox(const char* text, const char* caption) { messages.push_back(std::string("box:") + caption + ":" + text); }
void RecordTrace(const char* text) { traces.push_back(text); }

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Quoted(items[i]);
  return out + "]";
}

void WriteFirmware(const char* path) {
  // Raw code of three bytes for 0x0100, its checksum behind it.
  const std::uint8_t file[] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x75, 0x81, 0x30, 0x26, 0x01, 0, 0};
  std::FILE* out = std::fopen(path, "wb");
  std::fwrite(file, 1, sizeof file, out);
  std::fclose(out);
}

// With the simulated sensor: wait (real time) until it reaches stand-by, configuring it.
std::string ReachStandBy() {
  for (int cycle = 0; cycle < 100; ++cycle) {
    Sleep(50);
    std::uint8_t reply[6];
    if (!PipeRequest(SENSOR_STATUS, 0, 0, kStatusRequestLength, reply)) continue;
    DecodeStatusReply(reply);
    if ((StatusWord & STATUS_OP_MASK) == STATUS_OP_STAND_BY && (StatusWord & STATUS_TI)) return StatusOpName(StatusWord);
    SendIntegrationTime(50);
    SendResolution(1);
  }
  return StatusOpName(StatusWord);
}

}  // namespace

int RunDeviceProbe(int argc, char** argv) {
  if (argc < 2) return 2;
  DeviceHooks() = {RecordMessage, RecordBox, RecordTrace, RecordTrace};
  transport_state::OsFamily = 2;  // the NT family, as the bring-up would find it under Wine
  bool sim = argc > 2 && std::string(argv[2]) == "sim";

  int opened = OpenSensorDevice(1230);
  bool cancelled = CancelPendingDeviceIo();
  std::uint32_t sensors = 0;
  CountConnectedSensors(0, &sensors);
  int restarted = RestartSensorDevice();
  WriteFirmware("probe-fw.bin");
  int firmware = DownloadFirmware("probe-fw.bin");
  std::string state = "none";
  int identified = 0;
  if (sim && firmware == 0 && OpenSensorDevice(1230)) {
    state = ReachStandBy();
    identified = ReadSensorIdentity(nullptr);
  }
  int closed = CloseSensorDevice();

  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  std::fprintf(out,
               "{\"opened\": %d, \"cancel_other_threads\": %s, \"sensors\": %u, \"restart\": %d, \"firmware\": %d, "
               "\"code_rev\": %u, \"state\": %s, \"identified\": %d, \"family\": %d, \"closed\": %d, "
               "\"messages\": %s, \"traces\": %s}\n",
               opened, cancelled ? "true" : "false", unsigned(sensors), restarted, firmware, unsigned(code_rev),
               Quoted(state).c_str(), identified, int(SensorFamily), closed, List(messages).c_str(),
               List(traces).c_str());
  std::fclose(out);
  return 0;
}
