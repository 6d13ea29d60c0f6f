// Byte formats of the driver interface, the pipe packets and the sensor's replies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/request_transport.h"

using namespace sensor_state;

TEST(DriverInterface, ControlCodesAreFunctionsOfDeviceType22) {
  // Each code is 0x22 shifted left by 16 plus the function number shifted left by 2, with zero
  // access and method bits, so neighbours differ by 4: function 3 gives 0x220000 + 0x0C =
  // 0x22000C.
  const std::pair<std::uint32_t, std::uint32_t> codes[] = {
      {CTL_GET_CONFIG_DESCRIPTOR, 0x220000}, {CTL_RESET_DEVICE, 0x220004}, {CTL_RESET_PIPE, 0x220008},
      {CTL_VENDOR_REQUEST, 0x22000C},        {CTL_GET_REVISION, 0x220010}, {CTL_PORT_CONTROL, 0x220014},
      {CTL_READ_REVISION, 0x220018}};
  for (const auto& [code, expected] : codes) EXPECT_EQ(code, expected);
  EXPECT_EQ(ZQ_DRIVER_CONTROL_CODE(7), 0x22001Cu);
}

TEST(DriverInterface, RecordsAreByteExact) {
  std::uint8_t envelope[10] = {};
  // The words go out low byte first whatever their value, so 0xFFFC becomes FC FF. The length of 2
  // counts the data bytes after the eight-byte header, which is why the envelope has ten bytes.
  ComposeVendorHeader(envelope, 0xFF, VENDOR_DIRECTION_OUT, 0x0007, 0xFFFC, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(envelope, envelope + 8),
            (std::vector<std::uint8_t>{0xFF, 0x01, 0x07, 0x00, 0xFC, 0xFF, 0x02, 0x00}));
  // Copying the composed bytes back into the struct proves that composer and struct agree. wLength
  // sits at 6 only if two single bytes and two words come before it without padding.
  VendorRequestHeader header;
  std::memcpy(&header, envelope, sizeof header);
  EXPECT_EQ(header.wIndex, 0xFFFC);
  EXPECT_EQ(offsetof(VendorRequestHeader, wLength), 6u);

  // Both words are stored low byte first, so the driver version 0x0140 appears as 40 01 after the
  // sensor's 23 01.
  RevisionReply revision{0x0123, DRIVER_VERSION_NUMBER};
  std::uint8_t bytes[4];
  std::memcpy(bytes, &revision, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x23, 0x01, 0x40, 0x01}));
  EXPECT_EQ(sizeof(PortReply), 5u);
}

TEST(PipePackets, RequestPacketLeavesItsTailAlone) {
  std::uint8_t packet[16];
  // The 0xEE fill makes each byte that the composer writes visible. Only bytes 0 to 7 may change:
  // the code twice, then value, index and length, with 64 stored as 40 00.
  std::memset(packet, 0xEE, sizeof packet);
  ComposeRequestPacket(packet, 'L', 0x03C0, 0x0001, 64);
  EXPECT_EQ(std::vector<std::uint8_t>(packet, packet + 16),
            (std::vector<std::uint8_t>{'L', 'L', 0xC0, 0x03, 0x01, 0x00, 0x40, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0xEE, 0xEE, 0xEE}));
}

TEST(PipePackets, CommandPacketCarriesItsDataAndKeepsTheRest) {
  std::uint8_t packet[16];
  std::memset(packet, 0xEE, sizeof packet);
  const std::uint8_t data[2] = {0x12, 0x34};
  // A command starts with 0 where a request repeats its code. Its data begins at byte 8, and the
  // length of 2 limits the copy to bytes 8 and 9.
  ComposeCommandPacket(packet, 'D', 50, 0, 2, data);
  EXPECT_EQ(std::vector<std::uint8_t>(packet, packet + 16),
            (std::vector<std::uint8_t>{0, 'D', 50, 0, 0, 0, 2, 0, 0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The packet is reused here, so the 12 34 of the previous command must be overwritten. A length
  // of 4 clears bytes 8 to 11 and leaves 12 to 15 alone.
  ComposeCommandPacket(packet, 'H', 0, 0, 4, nullptr);  // no data given: zeros
  EXPECT_EQ(std::vector<std::uint8_t>(packet + 6, packet + 16),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(PipePackets, ReplyValidity) {
  struct Case {
    std::uint8_t first, second;
    // Only a reply whose first two bytes both equal the request code is refused, because that is
    // how the request packet itself begins. One matching byte can be genuine data, and two zeros
    // pass as well.
    bool valid;
  } cases[] = {{'B', 'B', false}, {0x14, 'B', true}, {'B', 0x04, true}, {0, 0, true}};
  for (const Case& c : cases) {
    const std::uint8_t reply[2] = {c.first, c.second};
    EXPECT_EQ(IsValidReply(reply, 'B'), c.valid) << int(c.first) << "," << int(c.second);
  }
}

TEST(SensorStatus, DecodesWordsAndNames) {
  // Bytes 0 and 1 form the status word 0x0414, whose low four bits, 4, select "STAND BY". The
  // battery word combines byte 2 as its high half with byte 4 as its low half, and the 0x77 in
  // byte 5 must show up nowhere.
  const std::uint8_t reply[6] = {0x14, 0x04, 0x19, 0x00, 0x04, 0x77};
  DecodeStatusReply(reply);
  EXPECT_EQ(StatusWord, 0x0414);
  EXPECT_STREQ(StatusOpName(StatusWord), "STAND BY");
  EXPECT_TRUE(StatusWord & STATUS_PS);
  EXPECT_TRUE(StatusWord & STATUS_TI);
  EXPECT_EQ(HighResolutionActive, 0);
  EXPECT_EQ(TemperatureWord, 0x0019);
  EXPECT_EQ(BatteryWord, 0x1904) << "high byte from reply byte 2, byte 5 unread";
  EXPECT_STREQ(BatteryOpName(BatteryWord), "WARN,LOW BAT");
  // Compared with the first reply, only bit 0x0200 of the status word is added, and that bit alone
  // must switch the high resolution flag on.
  const std::uint8_t high[6] = {0x14, 0x06, 0, 0, 0, 0};
  DecodeStatusReply(high);
  EXPECT_EQ(HighResolutionActive, 1);
}

TEST(SensorStatus, NameTablesAreExact) {
  const char* status[] = {"IDLE",          "WARMUP",          "NULLOFFSET",      "SENSORMAP",
                          "STAND BY",      "INTEGRATE",       "READ OUT",        "ELABORAZIONE",
                          "TRANSF_HIGH",   "TRANSF_LO",       "Not Defined (A)", "Not Defined (B)",
                          "Not Defined (C)", "Not Defined (D)", "Not Defined (E)", "WARM UP (F)"};
  const char* battery[] = {"OK,BAT OK",         "OK,EXT POWER",
                           "TRANSITION (0010)", "OK,BAT MISSING OR DAMAGE",
                           "WARN,LOW BAT",      "WARN,NO BAT",
                           "FATAL,BAT OFF",     "FATAL,NO BAT/POWER UP/POWER DOWN",
                           "TRANSITION (1000)", "OK,EXT POW/BAT IN CHARGE",
                           "TRANSITION (1010)", "TRANSITION (1011)",
                           "TRANSITION (1100)", "OK,EXT POW/BAT IN CHARGE (LOW)",
                           "TRANSITION (1110)", "TRANSITION (1111)"};
  // The upper twelve bits are filled with unrelated values to show that the name depends on the
  // low four bits alone, so each lookup stays within its sixteen names.
  for (std::uint16_t i = 0; i < 16; ++i) {
    EXPECT_STREQ(StatusOpName(std::uint16_t(0xFFF0 | i)), status[i]);
    EXPECT_STREQ(BatteryOpName(std::uint16_t(0x1230 | i)), battery[i]);
  }
}

TEST(SensorModels, TableRowsAndNames) {
  // The row index is the model number that the identity reply carries, so rows must not be
  // reordered. The columns are Blocks, BlockSize, ResolutionLock, MstrL and MstrH.
  const std::int32_t rows[9][5] = {{165, 1920, 2, 25, 100},  {618, 2048, 1, 100, 400}, {1011, 2048, 1, 100, 400},
                                   {618, 2048, 1, 100, 400},  {1011, 2048, 1, 100, 400}, {618, 2048, 0, 100, 400},
                                   {1011, 2048, 0, 100, 400}, {618, 2048, 0, 100, 400}, {1011, 2048, 0, 100, 400}};
  for (int i = 0; i < 9; ++i) {
    const SensorModel& model = SensorModelTable[i];
    EXPECT_EQ(model.Blocks, rows[i][0]);
    EXPECT_EQ(model.BlockSize, rows[i][1]);
    EXPECT_EQ(model.ResolutionLock, rows[i][2]);
    EXPECT_EQ(model.MstrL, rows[i][3]);
    EXPECT_EQ(model.MstrH, rows[i][4]);
    EXPECT_LE(std::strlen(model.Name), 32u);
  }
  // Rows 5 to 8 repeat rows 1 to 4 in name and size. They differ in the " YWN" suffix and in
  // ResolutionLock, which is 0 instead of 1.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(std::string(SensorModelTable[i + 4].Name), std::string(SensorModelTable[i].Name) + " YWN");
}

TEST(SensorIdentityReply, ParsesAndChecksTheGeometry) {
  // The serial starts at byte 0, the model is byte 6, and width and height are low-byte-first
  // words at 8 and 10: 0C 04 is 0x040C, or 1036. The last two bytes are the dark rows and dark
  // columns.
  const std::uint8_t reply[14] = {0x39, 0x30, 0, 0, 0xAB, 0xCD, 5, 0, 0x0C, 0x04, 0x4C, 0x04, 2, 36};
  IdentityReply identity = ParseIdentityReply(reply);
  EXPECT_EQ(identity.model, 5);
  EXPECT_EQ(identity.width, 1036);
  EXPECT_EQ(identity.height, 1100);
  EXPECT_EQ(identity.darkRows, 2);
  EXPECT_EQ(identity.darkColumns, 36);
  EXPECT_EQ(identity.serial[4], 0xAB);
  struct Case {
    std::uint16_t width, height;
    std::uint8_t darkRows, darkColumns;
    // Model 5 holds 618 blocks of 2048 bytes, 1265664 in all. 1236 x 1024 is exactly that and
    // fits, while 1237 x 1024 is 1024 too many. Dark rows or columns that use up the whole height
    // or width leave no picture, so they fail too, as does a zero size.
    bool fits;
  } cases[] = {{1036, 1100, 0, 36, true},  {255, 1100, 0, 255, false},  {1036, 200, 200, 0, false},
               {1237, 1024, 0, 0, false},  {1236, 1024, 0, 0, true},     {0, 0, 0, 0, false}};
  for (const Case& c : cases) {
    IdentityReply probe = identity;
    probe.width = c.width;
    probe.height = c.height;
    probe.darkRows = c.darkRows;
    probe.darkColumns = c.darkColumns;
    EXPECT_EQ(IdentityFitsModel(probe, SensorModelTable[5]), c.fits) << c.width << "x" << c.height;
  }
}

TEST(SensorNodes, NamePrefixRule) {
  EXPECT_TRUE(IsSensorNodeName("ZqUsbDrv"));
  EXPECT_TRUE(IsSensorNodeName("ZqUsbDrv Sensor (COM)"));
  // Seven characters are one short of the prefix, and the comparison is case-sensitive. Short and
  // empty names must be refused without being read past their end.
  EXPECT_FALSE(IsSensorNodeName("ZqUsbDr"));
  EXPECT_FALSE(IsSensorNodeName("zqusbdrv Sensor"));
  EXPECT_FALSE(IsSensorNodeName(""));
}
