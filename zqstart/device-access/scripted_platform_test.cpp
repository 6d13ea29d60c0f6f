// The interface search, the USB port census and the device node restart against scripted
// platform answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/port_census.h"
#include "zqstart/device-access/request_transport.h"

using namespace device_state;

namespace {

// The field order matters, because Sensor() and some test cases fill the first three by position.
// A default Port is connected but has vendor 0, so the tests use it as a port that must not count.
struct Port {
  std::uint32_t status = 1;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string hub;                 // name of a hub at this port
  std::int64_t nameSize = -1;      // the size the hub's name request reports (-1: the real one)
  bool fails = false;              // the connection request fails
  bool terminated = true;          // the name comes with its terminator
};

// A USB tree: host controllers by number with their root hub, hubs by name with their ports.
class FakeUsbTree : public NullDevicePlatform {
 public:
  std::map<int, std::string> controllers;
  std::map<std::string, std::vector<Port>> hubs;
  // Holds each path tried, including those that failed to open, in order.
  std::vector<std::string> opened;
  std::uint32_t rootNameSize = 0;  // 0: the real size

  // The handle remembers what was opened as a "controller:" or "hub:" string, and Control reads
  // its kind and name back from that. The attempt is logged before the lookup, so missing
  // controllers show up in the log too.
  PlatformHandle Open(const std::string& path, OpenForm form) override {
    EXPECT_EQ(form, OpenForm::CensusWrite);
    opened.push_back(path);
    for (const auto& [number, hub] : controllers)
      if (path == "\\\\.\\HCD" + std::to_string(number)) return Add("controller:" + hub);
    std::string hubName = path.substr(4);
    if (path.compare(0, 4, "\\\\.\\") == 0 && hubs.count(hubName)) return Add("hub:" + hubName);
    return kInvalidPlatformHandle;
  }
  void Close(PlatformHandle handle) override { handles.erase(handle); }

  bool Control(PlatformHandle handle, std::uint32_t code, void* buffer, std::uint32_t inLength, std::uint32_t outLength,
               std::uint32_t& returned) override {
    EXPECT_EQ(inLength, outLength);
    std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
    // at() throws for a handle that was never given out or is already closed, so a census that
    // uses a stale handle fails the test.
    const std::string& what = handles.at(handle);
    returned = outLength;
    // The root hub name and node information codes have the same value, 0x220408, so only the kind
    // of handle tells the two requests apart.
    if (what.rfind("controller:", 0) == 0 && code == IOCTL_USB_GET_ROOT_HUB_NAME) {
      std::string name = what.substr(11);
      // The size counts the 4-byte size field, two bytes per character and a two-byte terminator:
      // "ROOT" gives 4 + 8 + 2 = 14. The caller may pass a buffer too short for the name, and
      // PutName then cuts it.
      PutLe32(bytes, rootNameSize ? rootNameSize : std::uint32_t(4 + 2 * name.size() + 2));
      PutName(bytes, outLength, 4, name, true);
      return true;
    }
    const std::vector<Port>& ports = hubs.at(what.substr(4));
    if (code == IOCTL_USB_GET_NODE_INFORMATION) {
      EXPECT_EQ(outLength, kNodeInformationSize);
      // The port count sits in a single byte here, so a scripted hub can have at most 255 ports.
      bytes[6] = std::uint8_t(ports.size());
      return true;
    }
    // Ports are numbered from 1 in the request but stored from 0 in the vector, so number 0 is
    // refused along with numbers past the end.
    std::uint32_t number = GetLe32(bytes);
    if (number < 1 || number > ports.size()) return false;
    const Port& port = ports[number - 1];
    if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION) {
      EXPECT_EQ(outLength, kConnectionInformationSize);
      if (port.fails) return false;
      // The device descriptor begins at byte 4, after the port number, and holds the vendor at its
      // offset 8 and the product at 10, hence 12 and 14. The structure is packed, which puts the
      // status at the odd offset 31.
      PutLe16(bytes + 12, port.vendor);
      PutLe16(bytes + 14, port.product);
      bytes[24] = port.hub.empty() ? 0 : 1;
      PutLe32(bytes + 31, port.status);
      return true;
    }
    if (code == IOCTL_USB_GET_NODE_CONNECTION_NAME) {
      // The real size for "EXT" is 8 + 6 + 2 = 16. A scripted size replaces only the reported
      // number; the name written below is still bounded by the buffer actually passed in.
      std::int64_t size = port.nameSize >= 0 ? port.nameSize : std::int64_t(8 + 2 * port.hub.size() + 2);
      PutLe32(bytes + 4, std::uint32_t(size));
      PutName(bytes, outLength, 8, port.hub, port.terminated);
      return true;
    }
    return false;
  }

 private:
  // Values rise by 4 from 0x104 and are not reused, so a closed handle cannot come to mean a later
  // object.
  PlatformHandle Add(const std::string& what) {
    PlatformHandle handle = next += 4;
    handles[handle] = what;
    return handle;
  }
  // Writes two bytes per character and stops when fewer than two remain. With size 10 and a start
  // of 8, "EXT" leaves only its E and no terminator.
  static void PutName(std::uint8_t* bytes, std::uint32_t size, std::uint32_t at, const std::string& name,
                      bool terminated) {
    for (char c : name) {
      if (at + 2 > size) return;
      PutLe16(bytes + at, std::uint8_t(c));
      at += 2;
    }
    if (terminated && at + 2 <= size) PutLe16(bytes + at, 0);
    // Fills the rest of the buffer with X, so a reader that looks for a zero character finds none
    // in the part filled here.
    for (; !terminated && at + 2 <= size; at += 2) PutLe16(bytes + at, 'X');  // no terminator: fill
  }
  std::map<PlatformHandle, std::string> handles;
  PlatformHandle next = 0x100;
};

Port Sensor(std::uint16_t product = SENSOR_PRODUCT_ID) { return Port{1, SENSOR_VENDOR_ID, product}; }
// A non-empty hub name is what makes the fake set the hub byte for this port.
Port HubPort(const std::string& name) {
  Port port;
  port.vendor = 0x0451;
  port.hub = name;
  return port;
}

// The tree is a member, so each test starts with an empty one. TearDown unregisters it before it
// is destroyed, leaving no pointer to it behind.
class PortCensusTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDevicePlatform(&tree); }
  void TearDown() override { SetDevicePlatform(nullptr); }
  // Goes through the two-argument overload, whose first argument is ignored. The start value of 99
  // exposes a census that returns a count without storing it.
  std::uint32_t Count() {
    std::uint32_t out = 99;
    std::uint32_t result = CountConnectedSensors(0, &out);
    EXPECT_EQ(out, result);
    return result;
  }
  FakeUsbTree tree;
};

}  // namespace

// The only sensor hangs off controller 10, one past the last number tried, so a loop running one
// step too far would return 1 and log an eleventh open.
TEST_F(PortCensusTest, NoControllerCountsNothingAndOnlyTenAreTried) {
  tree.controllers[10] = "ROOT10";
  tree.hubs["ROOT10"] = {Sensor()};
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(tree.opened.size(), 10u);
  EXPECT_EQ(tree.opened.front(), "\\\\.\\HCD0");
  EXPECT_EQ(tree.opened.back(), "\\\\.\\HCD9");
}

// Port 1 is a default Port and the case under test is port 2, so the count comes from that case
// alone. The sensor with status 2 shows that matching ids are not enough.
TEST_F(PortCensusTest, OnlyConnectedSensorsCount) {
  Port notConnected = Sensor();
  notConnected.status = 2;
  struct Case {
    Port port;
    std::uint32_t count;
  } cases[] = {{Sensor(SENSOR_PRODUCT_ID), 1},      {Sensor(SENSOR_PRODUCT_ID_ALT), 1},
               {Sensor(0x0334), 0},                  {Port{1, 0x1234, SENSOR_PRODUCT_ID}, 0},
               {notConnected, 0}};
  for (const Case& c : cases) {
    tree.controllers = {{0, "ROOT"}};
    tree.hubs = {{"ROOT", {Port{}, c.port}}};
    EXPECT_EQ(Count(), c.count) << c.port.vendor << ":" << c.port.product << " status " << c.port.status;
  }
}

// The three sensors are the one below EXT, the one after it on ROOT0, and the one on ROOT3. The
// failing first port must not end the walk of its hub, nor may the missing controllers 1 and 2 end
// the search.
TEST_F(PortCensusTest, WalksEveryControllerAndHubsDepthFirst) {
  tree.controllers = {{0, "ROOT0"}, {3, "ROOT3"}};
  Port failing;
  failing.fails = true;
  tree.hubs = {{"ROOT0", {failing, HubPort("EXT"), Sensor()}},
               {"EXT", {Port{}, Sensor(SENSOR_PRODUCT_ID_ALT)}},
               {"ROOT3", {Sensor()}}};
  EXPECT_EQ(Count(), 3u);
  std::vector<std::string> hubOpens;
  for (const std::string& path : tree.opened)
    if (path.find("HCD") == std::string::npos) hubOpens.push_back(path);
  // EXT comes before ROOT3 because a hub below a port is walked before the next controller is
  // opened.
  EXPECT_EQ(hubOpens, (std::vector<std::string>{"\\\\.\\ROOT0", "\\\\.\\EXT", "\\\\.\\ROOT3"}));
}

// ROOT holds one sensor and EXT another, so a count of 1 means the bad name did not lead to EXT,
// while 2 would mean it did.
TEST_F(PortCensusTest, PlatformAnswersAreBounded) {
  Port smallName = HubPort("EXT");
  smallName.nameSize = 10;
  Port hugeName = HubPort("EXT");
  hugeName.nameSize = 0x7FFFFFFF;
  Port unterminated = HubPort("EXT");
  unterminated.terminated = false;
  struct Case {
    const char* what;
    Port port;
    std::uint32_t count;
  } cases[] = {{"name size of 10 bytes", smallName, 1},
               {"name size beyond reason", hugeName, 1},
               {"name without terminator is cut at the buffer", unterminated, 1}};
  for (const Case& c : cases) {
    tree.controllers = {{0, "ROOT"}};
    tree.hubs = {{"ROOT", {Sensor(), c.port}}, {"EXT", {Sensor()}}};
    tree.opened.clear();
    EXPECT_EQ(Count(), c.count) << c.what;
  }
  // A hub that names itself (or an ancestor) below one of its ports is walked once.
  tree.hubs = {{"ROOT", {Sensor(), HubPort("ROOT")}}};
  EXPECT_EQ(Count(), 1u);
  // ROOT still has its sensor, so a count of 0 can only come from giving up on the controller.
  tree.rootNameSize = 0x10000000;
  EXPECT_EQ(Count(), 0u) << "a root hub name size beyond reason skips the controller";
}

namespace {

// A property absent from the map fails to read, while one mapped to an empty string reads
// successfully as just a terminator. The name rules test depends on that difference.
struct Node {
  std::map<std::uint32_t, std::string> properties;
  bool hidden = false;
  bool paramsFail = false;
  std::uint32_t growEachTime = 0;  // answers "too small" with ever larger sizes
};

// Stands in for the device node list and logs state changes, installer calls, beeps and cursor
// changes into one vector, so tests can compare their exact order.
class FakeNodes : public NullDevicePlatform {
 public:
  std::vector<Node> nodes;
  bool listFails = false;
  std::vector<std::string> events;
  int propertyReads = 0;

  // The value 7 is an arbitrary list handle that NodeAt checks for; 0 stands for a list that could
  // not be opened.
  PlatformList OpenNodeList() override { return listFails ? 0 : 7; }
  EnumResult NodeAt(PlatformList list, std::uint32_t index) override {
    EXPECT_EQ(list, 7u);
    return index < nodes.size() ? EnumResult::Item : EnumResult::NoMoreItems;
  }
  bool NodeClassHidden(PlatformList, std::uint32_t index) override { return nodes[index].hidden; }
  // Follows the usual two-step protocol: a short buffer gets the needed size, and the caller
  // enlarges it and asks again. "ZqUsbDrv Sensor" has 15 characters and so needs 16 bytes with its
  // terminator.
  PropertyResult NodeProperty(PlatformList, std::uint32_t index, std::uint32_t property,
                              std::vector<std::uint8_t>& buffer, std::uint32_t& required) override {
    ++propertyReads;
    Node& node = nodes[index];
    if (node.growEachTime) {
      // The demand always exceeds the buffer just offered: with a step of 100, an empty buffer is
      // told 100, a 100-byte one 200, and so on.
      required = std::uint32_t(buffer.size()) + node.growEachTime;
      return PropertyResult::InsufficientBuffer;
    }
    auto found = node.properties.find(property);
    if (found == node.properties.end()) return PropertyResult::Failed;
    required = std::uint32_t(found->second.size() + 1);
    if (buffer.size() < required) return PropertyResult::InsufficientBuffer;
    std::copy(found->second.begin(), found->second.end(), buffer.begin());
    buffer[found->second.size()] = 0;
    return PropertyResult::Ok;
  }
  bool SetNodeStateChange(PlatformList, std::uint32_t index, std::uint32_t state) override {
    // Logged before the result is decided, so a refused change still appears in the events.
    events.push_back((state == kNodeDisable ? "set disable " : "set enable ") + std::to_string(index));
    return !nodes[index].paramsFail;
  }
  void CallNodeInstaller(PlatformList, std::uint32_t index) override {
    events.push_back("install " + std::to_string(index));
  }
  void Beep() override { events.push_back("beep"); }
  std::uintptr_t ShowWaitCursor() override {
    events.push_back("wait cursor");
    // A recognisable token: "cursor 42" in the log proves that the cursor restored is the one this
    // call returned.
    return 42;
  }
  void RestoreCursor(std::uintptr_t previous) override { events.push_back("cursor " + std::to_string(previous)); }
};

class NodeRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDevicePlatform(&nodes); }
  void TearDown() override { SetDevicePlatform(nullptr); }
  FakeNodes nodes;
};

Node Named(std::uint32_t property, const std::string& name) {
  Node node;
  node.properties[property] = name;
  return node;
}

}  // namespace

// Node 0 does not match, so it must leave no events. Node 1 has to finish its disable and enable
// before node 2 begins.
TEST_F(NodeRestartTest, RestartsEveryMatchingNodeWithThreeBeeps) {
  nodes.nodes = {Named(kNodeFriendlyName, "USB Root Hub"), Named(kNodeFriendlyName, "ZqUsbDrv Sensor"),
                 Named(kNodeFriendlyName, "ZqUsbDrv Second")};
  EXPECT_EQ(RestartSensorDevice(), 1);
  std::vector<std::string> one = {"beep",        "wait cursor", "set disable 1", "install 1", "cursor 42", "beep",
                                  "wait cursor", "set enable 1", "install 1",     "cursor 42", "beep"};
  std::vector<std::string> both = one;
  for (const std::string& event : one) {
    std::string second = event;
    // Turns node 1's events into node 2's by changing a final 1 to 2. This works because only the
    // node index ends in 1; "beep", "wait cursor" and "cursor 42" pass through unchanged.
    if (second.back() == '1') second.back() = '2';
    both.push_back(second);
  }
  EXPECT_EQ(nodes.events, both);
}

// A restart is recognised by any event at all, since the return value is 1 whether or not a node
// matched. "ZqUsbDr" is one character short of the eight-character prefix, and the upper-case name
// shows that the comparison respects case.
TEST_F(NodeRestartTest, NameRulesAndHiddenClasses) {
  Node emptyFriendly = Named(kNodeFriendlyName, "");
  emptyFriendly.properties[kNodeDeviceDesc] = "ZqUsbDrv Sensor";
  Node hidden = Named(kNodeFriendlyName, "ZqUsbDrv Sensor");
  hidden.hidden = true;
  struct Case {
    const char* what;
    Node node;
    bool restarted;
  } cases[] = {{"device description after an empty friendly name", emptyFriendly, true},
               {"class name", Named(kNodeClass, "ZqUsbDrvClass"), true},
               {"hidden class", hidden, false},
               {"seven characters", Named(kNodeFriendlyName, "ZqUsbDr"), false},
               {"other case", Named(kNodeFriendlyName, "ZQUSBDRV Sensor"), false},
               {"no name at all", Node{}, false}};
  for (const Case& c : cases) {
    nodes.nodes = {c.node};
    nodes.events.clear();
    EXPECT_EQ(RestartSensorDevice(), 1) << c.what;
    EXPECT_EQ(!nodes.events.empty(), c.restarted) << c.what;
  }
}

// The expected log has no "install" entries, yet each wait cursor is restored and the enable
// follows the refused disable.
TEST_F(NodeRestartTest, RefusedParametersSkipTheInstallerButNotTheEnable) {
  Node node = Named(kNodeFriendlyName, "ZqUsbDrv Sensor");
  node.paramsFail = true;
  nodes.nodes = {node};
  EXPECT_EQ(RestartSensorDevice(), 1);
  EXPECT_EQ(nodes.events, (std::vector<std::string>{"beep", "wait cursor", "set disable 0", "cursor 42", "beep",
                                                    "wait cursor", "set enable 0", "cursor 42", "beep"}));
  // Called directly, with 7 as the fake's list handle, because the refusal shows in this result
  // but not in RestartSensorDevice's.
  EXPECT_EQ(ChangeDeviceState(kNodeDisable, 0, 7), 0);
}

// The node never accepts a buffer, so an unlimited retry loop would not end. The limit of 16
// allows four reads for each of four properties. A node whose names cannot be read is passed over
// with result 1; only a missing list gives 0.
TEST_F(NodeRestartTest, TooSmallBufferRetriesAreBoundedAndMissingListFails) {
  Node greedy;
  greedy.growEachTime = 100;
  nodes.nodes = {greedy};
  EXPECT_EQ(RestartSensorDevice(), 1);
  EXPECT_LE(nodes.propertyReads, 16) << "four properties, a few retries each";
  EXPECT_TRUE(nodes.events.empty());
  nodes.listFails = true;
  EXPECT_EQ(RestartSensorDevice(), 0);
}

namespace {

// Two sensors' interfaces, the first of which another process may hold without sharing; an
// index in between that the platform cannot report.
class TwoInterfaces : public NullDevicePlatform {
 public:
  // An empty path marks the index that InterfaceAt reports as Failed, which a search must step
  // over rather than take for the end of the list.
  std::vector<std::string> paths = {"\\\\?\\first", "", "\\\\?\\second"};
  bool firstHeld = false;
  std::vector<std::string> opened;

  PlatformList OpenInterfaceList(const ZqInterfaceClassId&) override { return 1; }
  EnumResult InterfaceAt(PlatformList, std::uint32_t index) override {
    if (index >= paths.size()) return EnumResult::NoMoreItems;
    return paths[index].empty() ? EnumResult::Failed : EnumResult::Item;
  }
  bool InterfacePath(PlatformList, std::uint32_t index, std::string& path) override {
    path = paths.at(index);
    return true;
  }
  PlatformHandle Open(const std::string& path, OpenForm) override {
    // Matching by prefix also refuses the first interface's pipe paths. Refused opens are not
    // logged, unlike in FakeUsbTree.
    if (firstHeld && path.rfind(paths[0], 0) == 0) return kInvalidPlatformHandle;
    opened.push_back(path);
    return 0x40 + opened.size();
  }
};

}  // namespace

// The first run expects the bare path once on its own and then once before each pipe path. In the
// second run the first interface refuses to open and index 1 fails, so the search must reach index
// 2. DevicePath is left holding the last pipe path opened.
TEST(DeviceSearch, FirstInterfaceThatOpensWins) {
  TwoInterfaces two;
  SetDevicePlatform(&two);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(two.opened, (std::vector<std::string>{"\\\\?\\first", "\\\\?\\first", "\\\\?\\first\\PIPE00",
                                                  "\\\\?\\first", "\\\\?\\first\\PIPE01"}));
  CloseSensorDevice();
  two.opened.clear();
  two.firstHeld = true;
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(two.opened.front(), "\\\\?\\second") << "the held interface and the unreadable index are skipped";
  EXPECT_EQ(std::string(DevicePath), "\\\\?\\second\\PIPE01");
  CloseSensorDevice();
  // The fake lives on this function's stack, so it is unregistered before it goes out of scope.
  SetDevicePlatform(nullptr);
}
