// The firmware file's checks and request forms, and the download against the simulated loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "zqstart/device-access/device_test_support.h"

using namespace loader_state;

namespace {

// Test pattern with a step of 7, wrapping at 256: seed 3 gives 3, 10, 17.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(seed + i * 7);
  return bytes;
}

}  // namespace

// The entry has a bit above the low 16 set, which must not reach the records or the index.
TEST(FirmwarePlan, RawCodeOfOneRecordCarriesTheJump) {
  // 3 bytes of code for 0x1234: write record, jump record, its 16-bit 0, 2 extra zero bytes.
  FirmwarePlan plan = BuildFirmwarePlan(MakeFirmwareFile(0, 0x00011234, FromHex("aa bb cc")));
  ASSERT_TRUE(plan.ok) << plan.error;
  ASSERT_EQ(plan.requests.size(), 1u);
  EXPECT_EQ(plan.requests[0].value, LOADER_WRITE);
  EXPECT_EQ(plan.requests[0].index, 0x1234 + 3 + 9);
  // The first length, 05 00, is the address word plus 3 data bytes; the second, 02 00, is the
  // jump's address word alone.
  EXPECT_EQ(plan.requests[0].data, FromHex("b6c3 0500 00 3412 aabbcc  b6c3 0200 04 3412 0000 0000"));
}

// Walks the boundary of 4,080 data bytes per record. A full last record takes 4080 + 18 = 4098
// bytes and one that is not last 4080 + 9 = 4089. One byte more than 4,080 spills into a second
// request of 1 + 18 = 19 bytes. At 8,160 bytes the last index passes 0xFFFF: 0xF000 + 8169 wraps
// to 0x0FE9.
TEST(FirmwarePlan, RecordLimitsAndIndices) {
  struct Case {
    std::size_t payload;
    std::vector<std::size_t> sizes;
    std::vector<std::uint16_t> indices;
  } cases[] = {
      {0, {}, {}},
      {4080, {4098}, {std::uint16_t(0xF000 + 4089)}},
      {4081, {4089, 19}, {std::uint16_t(0xF000 + 4080), std::uint16_t(0xF000 + 4090)}},
      {8160, {4089, 4098}, {std::uint16_t(0xF000 + 4080), std::uint16_t(0xF000 + 8160 + 9)}},
  };
  for (const Case& c : cases) {
    FirmwarePlan plan = BuildFirmwarePlan(MakeFirmwareFile(0, 0xF000, Bytes(c.payload, 1)));
    ASSERT_TRUE(plan.ok) << c.payload;
    ASSERT_EQ(plan.requests.size(), c.sizes.size()) << c.payload;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(plan.requests[i].data.size(), c.sizes[i]) << c.payload;
      EXPECT_EQ(plan.requests[i].index, c.indices[i]) << c.payload << " (16-bit wrap)";
      EXPECT_EQ(plan.requests[i].value, 0);
      // Both request shapes end in the extra zero bytes.
      EXPECT_EQ(plan.requests[i].data[plan.requests[i].data.size() - 1], 0);
    }
  }
}

// A ready image must leave unchanged in a single request, with value and index taken from its own
// bytes.
TEST(FirmwarePlan, ReadyImageGoesOutWhole) {
  std::vector<std::uint8_t> image = MakeReadyImage(0x0200, FromHex("75 81 30 02"));
  FirmwarePlan plan = BuildFirmwarePlan(MakeFirmwareFile(kReadyImageKind, 0, image));
  ASSERT_TRUE(plan.ok) << plan.error;
  ASSERT_EQ(plan.requests.size(), 1u);
  EXPECT_EQ(plan.requests[0].value, image[4]);
  EXPECT_EQ(plan.requests[0].index, 0xC3B6);
  EXPECT_EQ(plan.requests[0].data, image);
  // Exactly 4,080 bytes is still accepted. The pattern puts 4 * 7 = 28 at byte 4, which is neither
  // of the refused opcodes.
  FirmwarePlan limit = BuildFirmwarePlan(MakeFirmwareFile(kReadyImageKind, 0, Bytes(4080, 0)));
  EXPECT_TRUE(limit.ok);
  // An empty image is a valid plan with nothing to send.
  FirmwarePlan empty = BuildFirmwarePlan(MakeFirmwareFile(kReadyImageKind, 0, {}));
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.requests.empty());
}

// The low half of this kind equals kReadyImageKind, but the comparison covers 32 bits, so the file
// is planned as raw code.
TEST(FirmwarePlan, KindMustMatchAsAWhole) {
  FirmwarePlan plan = BuildFirmwarePlan(MakeFirmwareFile(0x0001C3B6, 0x100, FromHex("01")));
  ASSERT_TRUE(plan.ok);
  EXPECT_FALSE(plan.readyImage);
}

// Each case has its own expected error, which also pins the order of the checks. The good file is
// 16 + 4 + 4 = 24 bytes, so a claimed payload of 5 needs 25 and is refused before the checksum is
// looked at. A length of 0xFFFFFFF0 plus the 16-byte header would be 0 in 32 bits, which is why
// the sum is done in 64.
TEST(FirmwarePlan, RefusesEveryMalformedFile) {
  std::vector<std::uint8_t> good = MakeFirmwareFile(0, 0x100, FromHex("01 02 03 04"));
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> file = good;
    PutLe32(&file[at], value);
    return file;
  };
  std::vector<std::uint8_t> badSum = good;
  // Changes the stored sum and leaves the payload intact.
  badSum.back() ^= 1;
  // 18 bytes hold the header but not the 4 checksum bytes behind it.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 18);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* error;
  } cases[] = {
      {"empty file", {}, "file shorter than its header"},
      {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 16), "file shorter than its header"},
      {"payload beyond the file", patched(0, 5), "file shorter than its header says"},
      {"length that overflows", patched(0, 0xFFFFFFFF), "file shorter than its header says"},
      {"length that wraps with the header", patched(0, 0xFFFFFFF0), "file shorter than its header says"},
      {"checksum", badSum, "cks error"},
      {"truncated", truncated, "file shorter than its header"},
      {"ready image over 4,080 bytes", MakeFirmwareFile(kReadyImageKind, 0, Bytes(4081, 0)),
       "Cannot load file with length > 4K"},
      {"ready image with the read opcode", MakeFirmwareFile(kReadyImageKind, 0, FromHex("b6c3 0200 07 0000")),
       "ready image with an opcode the loader cannot serve"},
      {"ready image of form 8", MakeFirmwareFile(kReadyImageKind, 0, FromHex("b6c3 0200 08 0000")),
       "ready image with an opcode the loader cannot serve"},
      {"ready image without its opcode", MakeFirmwareFile(kReadyImageKind, 0, FromHex("b6c3 02")),
       "ready image too short for its header"},
  };
  for (const Case& c : cases) {
    FirmwarePlan plan = BuildFirmwarePlan(c.file);
    EXPECT_FALSE(plan.ok) << c.what;
    EXPECT_EQ(plan.error, c.error) << c.what;
    EXPECT_TRUE(plan.requests.empty()) << c.what;
  }
}

class FirmwareDownloadTest : public SimSensorTest {
 protected:
  // Compares whole trace entries, so the trailing newline must be given where the code traces one.
  bool Traced(const std::string& text) {
    return std::find(Seen().traces.begin(), Seen().traces.end(), text) != Seen().traces.end();
  }
};

// The revision read comes first, then 5,000 bytes go out as 4,080 and 920. From entry 256 the
// indices are 256 + 4080 = 4336 and 256 + 5000 + 9 = 5265; the sizes are 4080 + 9 = 4089 and 920 +
// 18 = 938.
TEST_F(FirmwareDownloadTest, RawCodeStartsTheSensorAndReadsTheCodeRevision) {
  std::string path = WriteTempFile("raw.bin", MakeFirmwareFile(0, 0x0100, Bytes(5000, 3)));
  ASSERT_EQ(DownloadFirmware(path.c_str()), 0);
  EXPECT_EQ(ControllerHandle, 0u) << "the raw form closes the loader handle";
  // The revision 258 appears in the trace, yet the variable is back at 0 because the download
  // clears it after opening.
  EXPECT_EQ(code_rev, 0u);
  EXPECT_TRUE(Traced("code_rev=258\n"));
  std::vector<std::string> vendor = sim.RecordsStartingWith("vendor ff");
  ASSERT_EQ(vendor.size(), 3u);
  // 65532 is kCodeRevAddress in decimal, and 2 is the number of bytes read.
  EXPECT_EQ(vendor[0], "vendor ff in 7 65532 2");
  // The compared text ends in a space, so a longer number with the same first digits would not
  // match.
  EXPECT_EQ(vendor[1].substr(0, 26), "vendor ff out 0 4336 4089 ");
  EXPECT_EQ(vendor[2].substr(0, 25), "vendor ff out 0 5265 938 ");
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  clock.Advance(400);
  EXPECT_EQ(PollStatus() & 0xF, 1) << "the firmware runs and warms up";
}

// The second download finds the handle open and skips the revision read, so two uploads go with
// one incoming request. 50102 is 0xC3B6, the image's first word used as the index.
TEST_F(FirmwareDownloadTest, ReadyImageKeepsTheLoaderHandleForTheNextDownload) {
  std::string path = WriteTempFile("ready.bin", MakeFirmwareFile(kReadyImageKind, 0, MakeReadyImage(0x0100, Bytes(64, 9))));
  ASSERT_EQ(DownloadFirmware(path.c_str()), 0);
  EXPECT_TRUE(Traced("loaded"));
  EXPECT_NE(ControllerHandle, 0u);
  ASSERT_EQ(DownloadFirmware(path.c_str()), 0);
  EXPECT_EQ(sim.RecordsStartingWith("vendor ff in").size(), 1u) << "no second revision read";
  EXPECT_EQ(sim.RecordsStartingWith("vendor ff out 0 50102 78").size(), 2u);
}

TEST_F(FirmwareDownloadTest, BadFilesFailBeforeAnyDeviceIsOpened) {
  std::vector<std::uint8_t> bad = MakeFirmwareFile(0, 0x100, FromHex("01 02"));
  bad.back() ^= 0x80;
  struct Case {
    std::string path;
    const char* trace;
  } cases[] = {
      {WriteTempFile("sum.bin", bad), "cks error\n"},
      {WriteTempFile("big.bin", MakeFirmwareFile(kReadyImageKind, 0, Bytes(5000, 0))), "Cannot load file with length > 4K\n"},
      {(TestFolder() / "missing.bin").string(), "Open object file fail\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadFirmware(c.path.c_str()), 1) << c.path;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
  EXPECT_TRUE(sim.RecordsStartingWith("open").empty());
  EXPECT_TRUE(sim.RecordsStartingWith("vendor").empty());
}

TEST_F(FirmwareDownloadTest, PathsUpTo259CharactersAreAccepted) {
  std::string folder = (TestFolder() / "fwpath").string();
  mkdir(folder.c_str(), 0700);
  while (folder.size() < 240) {
    folder += "/abcdefghij";
    mkdir(folder.c_str(), 0700);
  }
  std::string name = folder + "/";
  name += std::string(259 - name.size() - 4, 'f') + ".bin";
  ASSERT_EQ(name.size(), 259u);
  std::vector<std::uint8_t> file = MakeFirmwareFile(0, 0x100, FromHex("01"));
  std::FILE* out = std::fopen(name.c_str(), "wb");
  ASSERT_TRUE(out);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  EXPECT_EQ(DownloadFirmware(name.c_str()), 0);
  EXPECT_EQ(DownloadFirmware((name + "x").c_str()), 1);
}

TEST_F(FirmwareDownloadTest, LoaderRefusalAndMissingSensorFail) {
  std::string path = WriteTempFile("raw.bin", MakeFirmwareFile(0, 0x0100, Bytes(10, 3)));
  sim.Script("fault firmware_refuse 1");
  sim.ClearRecords();
  EXPECT_EQ(DownloadFirmware(path.c_str()), 1);
  EXPECT_TRUE(Traced("Fail on Writting code & data sections 2\n"));
  EXPECT_EQ(sim.RecordsStartingWith("vendor stalled").size(), 1u) << "the refusal is in the log";
  EXPECT_EQ(ControllerHandle, 0u);
  sim.Script("unplug");
  sim.ClearRecords();
  EXPECT_EQ(DownloadFirmware(path.c_str()), 1);
  EXPECT_TRUE(Traced("USB Device not found\n"));
  EXPECT_EQ(sim.RecordsStartingWith("interfaces").size(), 2u) << "two attempts to open";
}

// The image passes the plan's checks, which look at its size and opcode but not at record lengths.
// Its record claims 255 bytes where 4 follow the opcode, so the failure comes from the loader; the
// final 1 in the trace marks the ready image branch.
TEST_F(FirmwareDownloadTest, RecordsThatTheLoaderCannotParseAreStalled) {
  // A hand-made ready image whose record length runs past the request.
  std::string path = WriteTempFile("badrec.bin", MakeFirmwareFile(kReadyImageKind, 0, FromHex("b6c3 ff00 00 0001 11 22")));
  EXPECT_EQ(DownloadFirmware(path.c_str()), 1);
  EXPECT_TRUE(Traced("Fail on Writting code & data sections 1\n"));
}
