/*
 * Finds device nodes whose name carries the sensor prefix and switches them off and on again.
 * RestartSensorDevice opens the node list, WalkDeviceNodes takes it by index, and for a node that
 * is not hidden NodeName picks the first readable name property for the prefix test. A match goes
 * through ChangeDeviceState twice, disable before enable, with the same list and index, so the
 * list must stay open until the walk ends.
 */
#include "zqstart/device-access/device_node_restart.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kNameProperties[] = {kNodeFriendlyName, kNodeDeviceDesc, kNodeClass, kNodeClassGuid};
// The platform's size answers are outside input: a bounded number of retries and size.
constexpr std::uint32_t kPropertySizeMax = 65536;
constexpr int kPropertyRetries = 4;

// The property's text, or empty when it cannot be read or starts with a NUL.
std::string ReadNameProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                             std::vector<std::uint8_t>& buffer) {
  // The first read may pass an empty buffer just to learn the size: an answer of 20 grows it to 20
  // zero bytes and the next attempt reads the text. A retry needs a size above the current one, so
  // the buffer grows each time.
  for (int attempt = 0; attempt < kPropertyRetries; ++attempt) {
    std::uint32_t required = 0;
    PropertyResult result = Platform().NodeProperty(list, index, property, buffer, required);
    if (result == PropertyResult::Ok) {
      std::size_t length = 0;
      while (length < buffer.size() && buffer[length] != 0) ++length;
      return std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
    }
    if (result != PropertyResult::InsufficientBuffer || required <= buffer.size() || required > kPropertySizeMax)
      return std::string();
    buffer.assign(required, 0);
  }
  return std::string();
}

std::string NodeName(PlatformList list, std::uint32_t index) {
  std::vector<std::uint8_t> buffer;
  for (std::uint32_t property : kNameProperties) {
    std::string name = ReadNameProperty(list, index, property, buffer);
    if (!name.empty()) return name;
  }
  return "<Unknown Device>";
}

}  // namespace

bool IsSensorNodeName(const char* name) {
  return std::strncmp(name, kSensorNodePrefix, sizeof kSensorNodePrefix - 1) == 0;
}

int ChangeDeviceState(std::uint32_t stateChange, std::uint32_t memberIndex, PlatformList list) {
  DevicePlatform& platform = Platform();
  std::uintptr_t previousCursor = platform.ShowWaitCursor();
  bool set = platform.SetNodeStateChange(list, memberIndex, stateChange);
  if (set) platform.CallNodeInstaller(list, memberIndex);
  platform.RestoreCursor(previousCursor);
  // The installer call returns nothing, so 1 means only that the parameters were set.
  return set ? 1 : 0;
}

int WalkDeviceNodes(PlatformList list) {
  DevicePlatform& platform = Platform();
  // Any enumeration failure ends the walk, so a platform that never reports the end cannot
  // keep it going.
  for (std::uint32_t index = 0; platform.NodeAt(list, index) == EnumResult::Item; ++index) {
    if (platform.NodeClassHidden(list, index)) continue;
    if (!IsSensorNodeName(NodeName(list, index).c_str())) continue;
    platform.Beep();
    ChangeDeviceState(kNodeDisable, index, list);
    platform.Beep();
    // Runs even when the disable returned 0, because that result is dropped.
    ChangeDeviceState(kNodeEnable, index, list);
    platform.Beep();
  }
  return 1;
}

int RestartSensorDevice() {
  PlatformList list = Platform().OpenNodeList();
  if (list == 0) return 0;
  WalkDeviceNodes(list);
  Platform().CloseNodeList(list);
  return 1;
}
