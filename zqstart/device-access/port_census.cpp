/*
 * Counts connected sensors by walking the USB tree from each host controller down.
 * CountConnectedSensors opens the controllers by number, asks each for its root hub's name and
 * hands that to VisitHub, which checks the ports and calls itself for hubs below. One Census
 * collects the count and the visited hub names across the controllers. A controller, hub or port
 * that does not answer is skipped, so the result covers what could be reached.
 */
#include "zqstart/device-access/port_census.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "zqstart/device-access/device_platform.h"
#include "zqstart/device-access/request_transport.h"

namespace {

// Platform answers are outside input: a name size beyond this is refused, and hubs deeper
// than the bus allows (or met twice) are not walked again.
constexpr std::uint32_t kNameSizeMax = 4096;
// The root hub has depth 0, so hubs at depth 7 are still walked.
constexpr int kHubDepthMax = 7;
constexpr std::uint32_t kRootHubProbeSize = 6;
constexpr std::uint32_t kConnectionNameProbeSize = 10;

struct Census {
  std::uint32_t count = 0;
  std::set<std::string> visitedHubs;
};

// UTF-16 text of `bytes` from `offset` on, up to its terminator or the end of the buffer.
bool NameFromReply(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::string& name) {
  std::vector<std::uint16_t> text;
  // Needs two whole bytes per unit, so an odd last byte is ignored.
  for (std::size_t at = offset; at + 1 < bytes.size(); at += 2) {
    std::uint16_t unit = GetLe16(&bytes[at]);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return !text.empty() && Platform().WideToAnsi(text.data(), text.size(), name);
}

// The same buffer is request and reply: a port number written into it goes out and the answer
// overwrites it.
bool Ask(PlatformHandle handle, std::uint32_t code, std::vector<std::uint8_t>& buffer) {
  std::uint32_t returned = 0;
  return Platform().Control(handle, code, buffer.data(), std::uint32_t(buffer.size()),
                            std::uint32_t(buffer.size()), returned);
}

// Asks twice: a small probe yields the needed size, then a buffer of that size takes the name. A
// size of 4 or less has no room for text behind the size field.
bool RootHubName(PlatformHandle controller, std::string& name) {
  std::vector<std::uint8_t> probe(kRootHubProbeSize, 0);
  if (!Ask(controller, IOCTL_USB_GET_ROOT_HUB_NAME, probe)) return false;
  std::uint32_t needed = GetLe32(probe.data());
  if (needed <= 4 || needed > kNameSizeMax) return false;
  std::vector<std::uint8_t> reply(needed, 0);
  if (!Ask(controller, IOCTL_USB_GET_ROOT_HUB_NAME, reply)) return false;
  return NameFromReply(reply, 4, name);
}

bool DownstreamHubName(PlatformHandle hub, std::uint32_t port, std::string& name) {
  std::vector<std::uint8_t> probe(kConnectionNameProbeSize, 0);
  PutLe32(probe.data(), port);
  if (!Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, probe)) return false;
  std::uint32_t needed = GetLe32(&probe[4]);
  if (needed <= kConnectionNameProbeSize || needed > kNameSizeMax) return false;
  std::vector<std::uint8_t> reply(needed, 0);
  // The reply buffer is new, so the port must be written again before the second request.
  PutLe32(reply.data(), port);
  if (!Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, reply)) return false;
  return NameFromReply(reply, 8, name);
}

// The highest read ends at byte 34, so info must hold at least 35 bytes.
bool IsSensorPort(const std::vector<std::uint8_t>& info) {
  std::uint16_t vendor = GetLe16(&info[12]), product = GetLe16(&info[14]);
  return GetLe32(&info[31]) == 1 && vendor == SENSOR_VENDOR_ID &&
         (product == SENSOR_PRODUCT_ID || product == SENSOR_PRODUCT_ID_ALT);
}

void VisitHub(Census& census, const std::string& hubName, int depth) {
  // The name is recorded before the hub is opened, which ends loops in the reported tree; a hub
  // that fails to open is not tried again either.
  if (depth > kHubDepthMax || !census.visitedHubs.insert(hubName).second) return;
  PlatformHandle hub = Platform().Open("\\\\.\\" + hubName, OpenForm::CensusWrite);
  if (hub == kInvalidPlatformHandle) return;
  std::vector<std::uint8_t> node(kNodeInformationSize, 0);
  if (Ask(hub, IOCTL_USB_GET_NODE_INFORMATION, node)) {
    std::uint32_t ports = node[6];
    // Ports are numbered from 1.
    for (std::uint32_t port = 1; port <= ports; ++port) {
      std::vector<std::uint8_t> info(kConnectionInformationSize, 0);
      PutLe32(info.data(), port);
      // One port without an answer does not end the walk of the hub.
      if (!Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info)) continue;
      if (IsSensorPort(info)) ++census.count;
      std::string downstream;
      // The hub's handle stays open during the recursion, so one handle per level is held.
      if (info[24] != 0 && DownstreamHubName(hub, port, downstream)) VisitHub(census, downstream, depth + 1);
    }
  }
  Platform().Close(hub);
}

}  // namespace

// The count is returned and, unless the pointer is null, also stored through it.
std::uint32_t CountConnectedSensors(std::uint32_t* count) {
  Census census;
  for (std::uint32_t number = 0; number < kHostControllers; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\HCD%u", unsigned(number));
    PlatformHandle controller = Platform().Open(name, OpenForm::CensusWrite);
    // A gap in the controller numbers does not end the search.
    if (controller == kInvalidPlatformHandle) continue;
    std::string rootHub;
    if (RootHubName(controller, rootHub)) VisitHub(census, rootHub, 0);
    Platform().Close(controller);
  }
  if (count) *count = census.count;
  return census.count;
}
