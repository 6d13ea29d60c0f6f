/*
 * Checks the writers on real files in a test folder, with a fake naming port that hands out names
 * and lets failure reports be counted. Contents, sizes and folder listings are compared, so a
 * temporary file left behind shows up as well as a wrong pixel. The TIFFs are also read back by
 * outside command-line tools, which must be installed for that test to pass. One test lowers the
 * process's own file size limit and has to put it back.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/image-formats/image_formats.h"
#include "zqstart/acquisition-engine/image_correction.h"
#include "zqstart/acquisition-engine/image_folder_fixture.h"
#include "zqstart/acquisition-engine/image_writers.h"

namespace fs = std::filesystem;

namespace zq {
namespace {

// Binary mode keeps CR LF and pixel bytes as stored; a file that cannot be opened reads as an
// empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Error output and exit status are dropped, so a missing tool shows only as empty output, which
// the callers' checks on the text then reject.
std::string RunTool(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Histograms labelled as the service labels them for a model 2 sensor.
class Writers : public ImageFolderTest {
 protected:
  Writers() { labels_ = {true, "model 2"}; }
};

TEST_F(Writers, SixteenBitTiffIsByteExact) {
  std::vector<uint16_t> px(1000 * 1200);
  // The ramp runs through all 12-bit values, 0 to 4095, and starts again, so a shifted or
  // byte-swapped block cannot compare equal.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i % 4096);
  const fs::path path = dir_ / "big.tif";
  ASSERT_TRUE(WriteTiff16(px.data(), path.string(), 1000, 1200));
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 122u + 2400000u);
  const auto head = MakeFixedTiffHead(1000, 1200, 16);
  EXPECT_EQ(bytes.substr(0, 122), std::string(head.begin(), head.end()));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 122, px.data(), 2400000));
  // The listing must hold the final name alone, which also proves that the temporary file is gone.
  EXPECT_EQ(Files(), std::vector<std::string>{"big.tif"});
}

// libtiff's tools and ImageMagick must read our TIFFs and give back our pixels.
TEST_F(Writers, IndependentReadersAgreeOnPixels) {
  // Odd sizes, 851 pixels in all, would expose a writer that pads its rows or swaps width and
  // height.
  const uint32_t w = 37, h = 23;
  std::vector<uint16_t> px16(w * h);
  std::vector<uint8_t> px8(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The products wrap at 4096: pixel 43 gives 4171 and is stored as 75, so neighbours differ in
    // both bytes' range and not just by one.
    px16[i] = uint16_t((i * 97) % 4096);
    px8[i] = uint8_t(i * 7);
  }
  const fs::path t16 = dir_ / "a16.tif", t8 = dir_ / "a8.tif";
  ASSERT_TRUE(WriteTiff16(px16.data(), t16.string(), w, h));
  ASSERT_TRUE(WriteTiff8(px8.data(), t8.string(), w, h));

  const std::string info = RunTool("tiffinfo " + t16.string());
  EXPECT_NE(info.find("Image Width: 37 Image Length: 23"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  const std::string dump = RunTool("tiffdump " + t8.string());
  // The pixels must start right behind the 122-byte head.
  EXPECT_NE(dump.find("StripOffsets (273) SHORT (3) 1<122>"), std::string::npos) << dump;

  // libtiff's own strip dump of the 16-bit file.
  const std::string strip = RunTool("tiffinfo -d " + t16.string());
  std::istringstream hex(strip.substr(strip.find("Strip 0:") + 8));
  std::string dumped;
  // Reads hex bytes until the first word that is not a number; the size check below then catches a
  // dump cut short.
  for (unsigned byte; hex >> std::hex >> byte;) dumped.push_back(char(byte));
  ASSERT_EQ(dumped.size(), px16.size() * 2);
  EXPECT_EQ(0, std::memcmp(dumped.data(), px16.data(), dumped.size()));

  // ImageMagick reads the 8-bit file directly. It guesses 16-bit strips without a byte
  // count as 8-bit data, so it reads the 16-bit file after libtiff's copy adds one.
  const fs::path copy16 = dir_ / "copy16.tif", out16 = dir_ / "out16.gray", out8 = dir_ / "out8.gray";
  RunTool("tiffcp " + t16.string() + " " + copy16.string());
  // Low byte first matches how px16 lies in memory on a little-endian machine, which the memcmp
  // below relies on.
  RunTool("convert " + copy16.string() + " -depth 16 -endian LSB gray:" + out16.string());
  RunTool("convert " + t8.string() + " -depth 8 gray:" + out8.string());
  const std::string back16 = ReadFile(out16), back8 = ReadFile(out8);
  ASSERT_EQ(back16.size(), px16.size() * 2);
  EXPECT_EQ(0, std::memcmp(back16.data(), px16.data(), back16.size()));
  ASSERT_EQ(back8.size(), px8.size());
  EXPECT_EQ(0, std::memcmp(back8.data(), px8.data(), back8.size()));
}

TEST_F(Writers, RawFilesReplaceAnExistingFile) {
  const fs::path path = dir_ / "KVL00001.raw";
  // These 46 characters outlast the new file's 20 bytes (16 of head, 2 * 1 * 2 of pixels), so a
  // file overwritten in place without truncation would fail the size check.
  std::ofstream(path) << "an older and much longer file than the new one";
  const uint16_t px[] = {0x0123, 0x0FFF};
  ASSERT_TRUE(WriteRaw1(px, path.string(), 2, 1, 2));
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 4), "RAW1");
  EXPECT_EQ(uint8_t(bytes[12]), 2);
  // Together with byte 12 this pins the bytes a pixel as a four-byte field, low byte first.
  EXPECT_EQ(bytes[13] | bytes[14] | bytes[15], 0);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 16, px, 4));
}

TEST_F(Writers, HistogramFileLines) {
  std::vector<uint32_t> counters(65536, 0);
  counters[0] = 17;
  // Uses the last level written and a count that fills the nine-character column exactly.
  counters[4095] = 123456789;
  const std::string path = HistogramPathFor((dir_ / "KVL00002.TIF").string());
  EXPECT_EQ(fs::path(path).filename(), "KVL00002.his");
  ASSERT_TRUE(WriteHistogramFile16(counters.data(), path, 1001, 900, {false, "model 4 YWN"}));
  const std::string text = ReadFile(path);
  const std::string head =
      ";histogram \r\n;Size X     = 1001  \r\n;Size Y     = 900 \r\n;Resolution = LOW  \r\n"
      ";Sensor     = model 4 YWN  \r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Though the array has 65,536 counters, only 4,096 get a line, after the five head lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 4096);
  EXPECT_NE(text.find("\r\n     0 =        17  * \r\n     1 =         0    \r\n"), std::string::npos);
  EXPECT_NE(text.find("  4095 = 123456789  * \r\n"), std::string::npos);
  // Writes to the same path again, so the shorter 8-bit file must replace the longer one
  // completely.
  ASSERT_TRUE(WriteHistogramFile8(counters.data(), path, 1, 1, {true, ""}));
  const std::string text8 = ReadFile(path);
  EXPECT_EQ(std::count(text8.begin(), text8.end(), '\n'), 5 + 256);
  EXPECT_NE(text8.find(";Resolution = HIGH  \r\n"), std::string::npos);
}

TEST_F(Writers, ImageFileByType) {
  struct Case {
    int32_t type;
    bool histogram;
    std::vector<std::string> files;
    size_t size;
  };
  const uint32_t w = 6, h = 4;
  // Sizes are head plus pixels for 6 * 4 = 24 pixels: 16 bytes of head for RAW1, 122 for TIFF,
  // then 24 or 48 bytes. The image comes first in each list because its size is looked up as
  // files[0].
  const Case cases[] = {
      {0, true, {"KVL00000.raw"}, 16 + 24},
      {1, false, {"KVL00000.raw"}, 16 + 48},
      {2, true, {"KVL00000.TIF", "KVL00000.his"}, 122 + 48},
      {3, true, {"KVL00000.TIF", "KVL00000.his"}, 122 + 24},
      {3, false, {"KVL00000.TIF"}, 122 + 24},
      {4, true, {}, 0},
      {-1, true, {}, 0},
  };
  std::vector<uint16_t> px(w * h, 0x0ABC);
  std::vector<uint32_t> scratch(65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    StartAgain();
    FakeImageFiles files = Sinks();
    EXPECT_EQ(WriteImageFile(files, c.type, px.data(), w, h, c.histogram, scratch.data()), !c.files.empty());
    EXPECT_EQ(Files(), c.files);
    if (!c.files.empty()) EXPECT_EQ(fs::file_size(dir_ / c.files[0]), c.size);
  }
  // Types 4 and -1 are turned away without a report, so they do not count as failures.
  EXPECT_EQ(failures_, 0);
}

TEST_F(Writers, FailedWritesAreReportedAndLeaveNoFile) {
  std::vector<uint16_t> px(1000 * 1200, 7);
  std::vector<uint32_t> scratch(65536);
  struct Case {
    const char* name;
    std::function<void(FakeImageFiles&)> spoil;
    int32_t type;
  };
  // A plain file stands where the folder should be, so no temporary file can be created inside it.
  const fs::path notAFolder = dir_ / "plain-file";
  std::ofstream(notAFolder) << "x";
  const Case cases[] = {
      {"no name can be made", [](FakeImageFiles& s) { s.makeImagePath = [](std::string&, uint16_t) { return false; }; }, 2},
      {"folder cannot be written, tiff",
       [&](FakeImageFiles& s) {
         s.makeImagePath = [&](std::string& p, uint16_t) { p = (notAFolder / "KVL00000.TIF").string(); return true; };
       }, 3},
      {"folder cannot be written, raw",
       [&](FakeImageFiles& s) {
         s.makeImagePath = [&](std::string& p, uint16_t) { p = (notAFolder / "KVL00000.raw").string(); return true; };
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset by hand, since the folder has to keep plain-file from one case to the next.
    failures_ = 0;
    FakeImageFiles sinks = Sinks();
    c.spoil(sinks);
    EXPECT_FALSE(WriteImageFile(sinks, c.type, px.data(), 1000, 1200, true, scratch.data()));
    // One report for each case, whether the naming or the writing failed.
    EXPECT_EQ(failures_, 1);
    EXPECT_EQ(Files(), std::vector<std::string>{"plain-file"});
  }
}

TEST_F(Writers, DiskFullLeavesNoPartialFile) {
  // A file size limit makes writes fail past 100,000 bytes, as a full disk would.
  std::vector<uint16_t> px(1000 * 1200, 7);
  std::vector<uint32_t> scratch(65536);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing the limit raises SIGXFSZ, which would end the process by default; ignored, it lets the
  // write fail with an error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so the old value can be set again without special rights.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FakeImageFiles files = Sinks();
  const bool written = WriteImageFile(files, 2, px.data(), 1000, 1200, false, scratch.data());
  // Limit and signal handling are restored before the checks, so that a failing check cannot leave
  // them changed for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(failures_, 1);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Writers, StageImagesAndCopies) {
  const uint32_t w = 5, h = 4;
  std::vector<uint16_t> px(w * h, 300);
  std::vector<uint32_t> scratch(65536);
  FakeImageFiles sinks = Sinks();
  WriteStageImage(sinks, px.data(), w, h, nullptr, scratch.data());
  // Counts 5 * (4 - 2) = 10 of the 20 pixels: the histogram takes in two rows fewer than the image
  // has.
  EXPECT_EQ(scratch[300], w * (h - 2));
  std::vector<uint32_t> given(65536, 0);
  // No pixel has the value 1, so finding 99 there later proves that the given counters were
  // written and not rebuilt.
  given[1] = 99;
  WriteStageImage(sinks, px.data(), w, h, given.data(), scratch.data());
  WriteSixteenBitCopy(sinks, px.data(), w, h);
  EXPECT_EQ(Files(), (std::vector<std::string>{"KVL00000.TIF", "KVL00000.his", "KVL00001.TIF", "KVL00001.his",
                                               "kvltemp16/v2Habc.tif"}));
  EXPECT_EQ(next_, 3);  // the copy still asked for a new image name
  EXPECT_NE(ReadFile(dir_ / "KVL00001.his").find("     1 =        99  * "), std::string::npos);
  // 5 * 4 pixels of two bytes make the 40 bytes behind the head.
  EXPECT_EQ(fs::file_size(dir_ / "kvltemp16" / "v2Habc.tif"), 122u + 40u);
  // With no name to be had, the stage image is left out and the five files stay as they are.
  sinks.makeImagePath = [](std::string&, uint16_t) { return false; };
  WriteStageImage(sinks, px.data(), w, h, nullptr, scratch.data());
  EXPECT_EQ(Files().size(), 5u);
}

}  // namespace
}  // namespace zq
