// The transfer's passes against a small scripted sensor, and the steps from the passes'
// pixels to the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zqstart/acquisition-engine/image_folder_fixture.h"
#include "zqstart/acquisition-engine/image_transfer_core.h"

namespace fs = std::filesystem;

namespace zq {
namespace {

// A sensor that answers 'H' and 'I' with the two passes of an image, as the real one
// does: every command restarts its pass from the first byte.
class ScriptedSensor : public TransferPort {
 public:
  std::vector<uint8_t> high, low;
  std::set<int> failingReads;       // read numbers (from 1, over the whole transfer) that fail
  std::map<int, uint32_t> shortReads;  // read number -> bytes it brings at most
  std::set<char> failingCommands;
  uint32_t extraBytes = 0;          // every read brings this many bytes more than asked
  int abandonAfterRead = 0;         // the thread is replaced during this read
  std::vector<std::string> events;  // commands, boxes and log lines in order
  std::vector<uint32_t> readSizes;
  int resets = 0;

  explicit ScriptedSensor(const std::vector<uint16_t>& pixels) {
    for (uint16_t v : pixels) high.push_back(uint8_t(v >> 4));
    for (size_t i = 0; i < pixels.size(); i += 2) {
      const uint8_t second = i + 1 < pixels.size() ? pixels[i + 1] & 0xF : 0;
      low.push_back(uint8_t((pixels[i] & 0xF) | second << 4));
    }
  }
  bool SendCommand(uint8_t letter) override {
    events.push_back(std::string("cmd ") + char(letter));
    if (failingCommands.count(char(letter))) return false;
    stream_ = letter == 'H' ? &high : &low;
    position_ = 0;
    return true;
  }
  int32_t ReadPipe(uint32_t count, void* buffer) override {
    const int number = int(readSizes.size()) + 1;
    readSizes.push_back(count);
    if (failingReads.count(number)) return -1;
    uint32_t n = count + extraBytes;
    if (shortReads.count(number)) n = std::min(n, shortReads[number]);
    // The buffer holds the whole work block; a sensor sending more than asked stays in it.
    n = std::min<uint32_t>(n, uint32_t(std::min<size_t>(stream_->size() - position_, kWorkMemorySize)));
    std::copy_n(stream_->begin() + position_, n, static_cast<uint8_t*>(buffer));
    position_ += n;
    return int32_t(n);
  }
  void ResetPipe() override { ++resets; }
  bool Abandoned() override { return abandonAfterRead && int(readSizes.size()) >= abandonAfterRead; }
  void ShowBox(const char* text, const char* caption) override {
    events.push_back(std::string("box ") + text + "|" + caption);
  }
  void LogLine(const char* line) override { events.push_back(std::string("log ") + line); }
  void SetProgress(int32_t value) override { progress = value; }
  void AdvanceProgress() override { ++progress; }
  bool MakeImagePath(std::string& path, uint16_t mode) override { return files.MakeImagePath(path, mode); }
  void ReportWriteFailed() override { files.ReportWriteFailed(); }
  bool MakeCopyPath(std::string& path) override { return files.MakeCopyPath(path); }
  HistogramLabels Labels() override { return files.Labels(); }

  int32_t progress = 0;  // as the dialog would show it
  FakeImageFiles files;  // the image folder's naming

 private:
  const std::vector<uint8_t>* stream_ = &high;
  size_t position_ = 0;
};

// A value depends on its index alone, so a shorter image is the leading part of a longer one.
// Pixel 0 is 0 and pixel 1 is 0xEF3; the scattered values make a shifted or swapped pixel show up.
std::vector<uint16_t> Pixels12(size_t count) {
  std::vector<uint16_t> px(count);
  for (size_t i = 0; i < count; ++i) px[i] = uint16_t((i * 2654435761u >> 7) & 0xFFF);
  return px;
}

// The filling 0xBEEF has bits above the twelve of a pixel, so a place the transfer leaves
// untouched cannot pass for image data. View hands out bare pointers, so a Memory must outlive the
// call that uses them.
struct Memory {
  std::vector<uint16_t> image;
  std::vector<uint8_t> work = std::vector<uint8_t>(kWorkMemorySize);
  // The image block as the transfer makes it: (Blocks + 1) x BlockSize pixels.
  Memory(const PassPlan& plan) : image(size_t(plan.Blocks + 1) * plan.BlockSize, 0xBEEF) {}
  TransferMemory View() { return {image.data(), image.size(), work.data()}; }
};

int Count(const std::vector<std::string>& events, const std::string& prefix) {
  return int(std::count_if(events.begin(), events.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

TEST(TransferPasses, Scenarios) {
  struct Case {
    const char* name;
    PassPlan plan;
    uint32_t sentPixels;  // pixels the sensor's passes carry
    std::function<void(ScriptedSensor&)> script;
    TransferOutcome outcome;
    uint32_t goodPixels;  // leading pixels that must match the sensor's image
    std::vector<std::string> boxes;
    int highCommands, lowCommands, resets;
  };
  const PassPlan full{10, 64, 600};  // capacity below Blocks x BlockSize: last read shortened
  const auto none = [](ScriptedSensor&) {};
  const Case cases[] = {
      {"whole image", full, 600, none, TransferOutcome::Done, 600, {}, 1, 1, 0},
      {"standard resolution quarter", PassPlan{10, 64, 150}, 600, none, TransferOutcome::Done, 150, {}, 1, 1, 0},
      {"one short HIGH read is a failed attempt, retried", full, 600, [](ScriptedSensor& s) { s.shortReads[3] = 10; },
       TransferOutcome::Done, 600, {}, 2, 1, 1},
      {"sensor sends less than the capacity: lost", full, 300, none, TransferOutcome::Lost, 0,
       {"V703 Error Transfering image.Image Lost|ERROR"}, 3, 0, 3},
      {"one failed HIGH read is retried", full, 600, [](ScriptedSensor& s) { s.failingReads = {4}; },
       TransferOutcome::Done, 600, {}, 2, 1, 1},
      {"three failed HIGH attempts lose the image", full, 600, [](ScriptedSensor& s) { s.failingReads = {1, 2, 3}; },
       TransferOutcome::Lost,
       0,
       {"V703 Error Transfering image.Image Lost|ERROR"}, 3, 0, 3},
      {"HIGH retry resets the count for LOW", full, 600, [](ScriptedSensor& s) { s.failingReads = {1, 2, 13, 15}; },
       TransferOutcome::Done, 600,
       {}, 3, 3, 4},
      {"failed LOW read retried over clean bits", full, 600, [](ScriptedSensor& s) { s.failingReads = {13}; },
       TransferOutcome::Done, 600, {}, 1, 2, 1},
      {"thread replaced during a failed read: no box, no retry", full, 600,
       [](ScriptedSensor& s) { s.failingReads = {3}; s.abandonAfterRead = 3; }, TransferOutcome::Abandoned, 0, {},
       1, 0, 0},
      {"command HIGH not sent", full, 600, [](ScriptedSensor& s) { s.failingCommands = {'H'}; },
       TransferOutcome::HighCommandFailed, 0, {"V833 Command HIGH error|ERROR"}, 1, 0, 0},
      {"command LOW not sent", full, 600, [](ScriptedSensor& s) { s.failingCommands = {'I'}; },
       TransferOutcome::LowCommandFailed, 0, {"V834 Command LOW error|ERROR"}, 1, 1, 0},
      {"sensor bigger than its memory: the reads run out, lost", PassPlan{4, 64, 5000}, 5000, none,
       TransferOutcome::Lost, 0, {"V703 Error Transfering image.Image Lost|ERROR"}, 3, 0, 3},
      {"reads claiming more than asked are cut to the chunk: the pass runs dry, lost", full, 600,
       [](ScriptedSensor& s) { s.extraBytes = 7; }, TransferOutcome::Lost, 0,
       {"V703 Error Transfering image.Image Lost|ERROR"}, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> image = Pixels12(c.sentPixels);
    ScriptedSensor sensor(image);
    c.script(sensor);
    Memory memory(c.plan);
    EXPECT_EQ(RunPasses(sensor, c.plan, memory.View()), c.outcome);
    std::vector<std::string> boxes;
    for (const auto& e : sensor.events)
      if (e.rfind("box ", 0) == 0) boxes.push_back(e.substr(4));
    EXPECT_EQ(boxes, c.boxes) << "one box at most, for the outcome";
    // Each failed read goes to the status log instead, with its pass (and block).
    const size_t failedReads = c.outcome == TransferOutcome::Abandoned ? 0 : sensor.failingReads.size();
    EXPECT_EQ(size_t(Count(sensor.events, "log V754 INFO [H] (block # : ") +
                     Count(sensor.events, "log V755 ERROR Read pipe.Retry")),
              failedReads);
    EXPECT_EQ(Count(sensor.events, "cmd H"), c.highCommands);
    EXPECT_EQ(Count(sensor.events, "cmd I"), c.lowCommands);
    EXPECT_EQ(sensor.resets, c.resets);
    for (uint32_t i = 0; i < c.goodPixels; ++i) ASSERT_EQ(memory.image[i], image[i]) << "pixel " << i;
    // Reads never exceed a block, the HIGH pass makes at most Blocks of them.
    for (uint32_t n : sensor.readSizes) EXPECT_LE(n, c.plan.BlockSize);
  }
}

TEST(TransferPasses, ReadSizesFollowTheCapacity) {
  const PassPlan plan{10, 64, 600};
  ScriptedSensor sensor(Pixels12(600));
  Memory memory(plan);
  ASSERT_EQ(RunPasses(sensor, plan, memory.View()), TransferOutcome::Done);
  // HIGH: 9 blocks and 24 bytes; LOW: 300 bytes = 4 blocks and 44 bytes.
  const std::vector<uint32_t> want = {64, 64, 64, 64, 64, 64, 64, 64, 64, 24, 64, 64, 64, 64, 44};
  EXPECT_EQ(sensor.readSizes, want);
  EXPECT_EQ(Count(sensor.events, "log short"), 0);
}

// A pass counts only when it brought every byte the image needs; a pass that ends early
// (an empty read after a stall, an unplug, a short read before the last block) is a failed
// attempt: retried with its command, and after three the image is lost, never stored cut.
TEST(TransferPasses, OnlyAWholePassCounts) {
  struct Case {
    const char* name;
    std::map<int, uint32_t> shortReads;  // read number -> bytes it brings
    TransferOutcome outcome;
    int highCommands, lowCommands;
    std::vector<std::string> logs;
  };
  // HIGH: reads 1-10 (9 blocks and 24 bytes); LOW from read 11 (4 blocks and 44 bytes).
  const Case cases[] = {
      {"healthy", {}, TransferOutcome::Done, 1, 1, {}},
      {"last HIGH read short by its capacity only", {{10, 24}}, TransferOutcome::Done, 1, 1, {}},
      {"HIGH stall ended by an empty read", {{4, 0}}, TransferOutcome::Done, 2, 1,
       {"log short HIGH pass: 192 of 600 bytes \n"}},
      {"HIGH cut one byte before its end", {{10, 23}}, TransferOutcome::Done, 2, 1,
       {"log short HIGH pass: 599 of 600 bytes \n"}},
      {"LOW cut by an unplug", {{13, 0}}, TransferOutcome::Done, 1, 2,
       {"log short LOW pass: 128 of 300 bytes \n"}},
      {"HIGH cut three times: lost, LOW never asked for", {{2, 0}, {3, 5}, {4, 0}}, TransferOutcome::Lost, 3, 0,
       {"log short HIGH pass: 64 of 600 bytes \n", "log short HIGH pass: 5 of 600 bytes \n",
        "log short HIGH pass: 0 of 600 bytes \n"}},
  };
  const PassPlan plan{10, 64, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> image = Pixels12(600);
    ScriptedSensor sensor(image);
    sensor.shortReads = c.shortReads;
    Memory memory(plan);
    ASSERT_EQ(RunPasses(sensor, plan, memory.View()), c.outcome);
    EXPECT_EQ(Count(sensor.events, "cmd H"), c.highCommands);
    EXPECT_EQ(Count(sensor.events, "cmd I"), c.lowCommands);
    std::vector<std::string> logs;
    for (const auto& e : sensor.events)
      if (e.rfind("log ", 0) == 0) logs.push_back(e);
    EXPECT_EQ(logs, c.logs);
    // No box for a cut attempt; the lost image has its one box.
    EXPECT_EQ(Count(sensor.events, "box "), c.outcome == TransferOutcome::Lost ? 1 : 0);
    if (c.outcome == TransferOutcome::Done) {
      for (size_t i = 0; i < 600; ++i) ASSERT_EQ(memory.image[i], image[i]) << "pixel " << i;
      for (size_t i = 600; i < memory.image.size(); ++i) ASSERT_EQ(memory.image[i], 0) << "pixel " << i;
    }
  }
}

TEST(TransferPasses, ProgressCountsEveryBlockStep) {
  const PassPlan plan{10, 64, 640};  // exactly Blocks x BlockSize
  ScriptedSensor sensor(Pixels12(640));
  Memory memory(plan);
  ASSERT_EQ(RunPasses(sensor, plan, memory.View()), TransferOutcome::Done);
  // HIGH: 10 reads; LOW: 5 reads and the step that finds the capacity reached.
  EXPECT_EQ(sensor.progress, 16);
}

TEST(ProgressDialog, RetryAfterTenSecondsOfStillStand) {
  struct Tick {
    int32_t progress;
    uint32_t now;
    bool close, retry;
  };
  struct Case {
    const char* name;
    int32_t lastValue;
    uint32_t lastTime;
    std::vector<Tick> ticks;
  };
  // The button needs strictly more than 10,000 ms since the last change: 11000 - 1000 is not
  // enough, 11001 - 1000 is. In the wrap case the unsigned differences are 0x2000 (8,192 ms) and
  // 0x3000 (12,288 ms), so the subtraction holds across zero. Gaps of 19,900 ms show nothing as
  // long as the value has moved.
  const Case cases[] = {
      {"moving progress never shows it", 0, 0, {{1, 100, false, false}, {2, 20000, false, false}, {3, 40000, false, false}}},
      {"exactly 10,000 ms is not yet a still-stand", 5, 1000, {{5, 11000, false, false}, {5, 11001, false, true}}},
      {"a change starts the count anew", 5, 0, {{5, 10001, false, true}, {6, 10002, false, false}, {6, 20002, false, false},
                                                 {6, 20003, false, true}}},
      {"a new dialog counts on from the one before", 7, 1000, {{7, 11500, false, true}}},
      {"across the tick count's wrap", 3, 0xFFFFF000u, {{3, 0x00001000u, false, false}, {3, 0x00002000u, false, true}}},
      {"-1 closes", 9, 0, {{-1, 50, true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NextProgressTick takes these by reference and keeps the last change in them, so they must
    // live across the ticks of a case.
    int32_t lastValue = c.lastValue;
    uint32_t lastTime = c.lastTime;
    for (const Tick& t : c.ticks) {
      const ProgressTick tick = NextProgressTick(t.progress, lastValue, lastTime, t.now);
      EXPECT_EQ(tick.Close, t.close) << t.now;
      EXPECT_EQ(tick.ShowRetry, t.retry) << t.now;
    }
  }
}

// ------------------------------------------------------------------ steps to files ---
// The folder fixture's naming, handed to the transfer through its port.
class TransferSteps : public ImageFolderTest {
 protected:
  void Name(ScriptedSensor& port) { port.files = Sinks(); }
};

// A sensor of 24 x 20 = 480 pixels, small enough to check by index. lock carries the LockDisable
// bits that the tests switch on: 0x4 gives stage files, 0x8 log lines and 0x40 the 16-bit copy.
ImageRoad Road(uint16_t lock, int32_t imageType) {
  ImageRoad road{};
  road.Blocks = 10;
  road.SensorWidth = 24;
  road.SensorHeight = 20;
  road.DarkColumns = 4;
  road.DarkRows = 2;
  road.SensorFamily = 2;
  road.LockDisable = lock;
  road.Options.ImageType = imageType;
  road.Options.MstrH = road.Options.MstrL = 2;
  return road;
}

TEST_F(TransferSteps, FilesByOptions) {
  struct Case {
    const char* name;
    uint16_t lock;
    int32_t type;
    bool highResolution;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"16-bit tiff", 0, 2, true, {"KVL00000.TIF"}},
      {"stage files with an 8-bit tiff", 0x4, 3, true,
       {"KVL00000.TIF", "KVL00000.his", "KVL00001.TIF", "KVL00001.his", "KVL00002.TIF", "KVL00002.his",
        "KVL00003.TIF", "KVL00003.his"}},
      {"16-bit copy", 0x40, 0, true, {"KVL00001.raw", "kvltemp16/v2Habc.tif"}},
      {"no file", 0, 4, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAgain();
    ImageRoad road = Road(c.lock, c.type);
    road.Options.HighResolution = c.highResolution;
    std::vector<uint16_t> image = Pixels12(24 * 20);
    std::vector<uint8_t> work(kWorkMemorySize);
    ScriptedSensor log({});
    CorrectionResults r;
    Name(log);
    EXPECT_TRUE(ProcessImage(log, road, {image.data(), image.size(), work.data()}, r));
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(r.OutputDepth, c.type == 2 ? 2 : 1);
  }
  EXPECT_EQ(failures_, 0);
}

TEST_F(TransferSteps, WrittenImageIsFlippedInvertedAndCut) {
  ImageRoad road = Road(0, 1);
  road.Options.StretchEnable = 0;  // the full range: values pass unchanged
  std::vector<uint16_t> image = Pixels12(24 * 20);
  const std::vector<uint16_t> original = image;
  std::vector<uint8_t> work(kWorkMemorySize);
  ScriptedSensor log({});
  CorrectionResults r;
  Name(log);
  ASSERT_TRUE(ProcessImage(log, road, {image.data(), image.size(), work.data()}, r));
  for (uint32_t j = 0; j < 20; ++j)
    for (uint32_t x = 0; x < 20; ++x)
      ASSERT_EQ(image[j * 20 + x], original[(19 - j) * 24 + x + 4] ^ 0xFFF) << j << "," << x;
  EXPECT_EQ(fs::file_size(dir_ / "KVL00000.raw"), 16u + 20 * 20 * 2);
}

TEST_F(TransferSteps, TransferLogLinesAndBadGeometry) {
  ImageRoad road = Road(0x8, 4);
  road.Options.HighResolution = false;
  std::vector<uint16_t> image = Pixels12(24 * 20);
  std::vector<uint8_t> work(kWorkMemorySize);
  ScriptedSensor log({});
  CorrectionResults r;
  Name(log);
  ASSERT_TRUE(ProcessImage(log, road, {image.data(), image.size(), work.data()}, r));
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], "log fam= 2 risx = 12  risy = 10 black = 4,2 \n");
  EXPECT_EQ(log.events[1].rfind("log Hist min = ", 0), 0u);

  struct Bad { const char* name; uint32_t w, h; uint8_t d; };
  for (Bad b : {Bad{"wider than the memory", 4000, 20, 0}, Bad{"all columns dark", 10, 10, 10},
                Bad{"no rows", 10, 0, 0}}) {
    SCOPED_TRACE(b.name);
    ImageRoad bad = Road(0x4, 2);
    bad.SensorWidth = b.w, bad.SensorHeight = b.h, bad.DarkColumns = b.d;
    Name(log);
    EXPECT_FALSE(ProcessImage(log, bad, {image.data(), image.size(), work.data()}, r));
  }
  EXPECT_TRUE(Files().empty());
}

// A poll thread replaced while it corrects the image: whatever step it has reached, it
// writes no image file and leaves the progress to its successor.
TEST_F(TransferSteps, AThreadReplacedBetweenStepsWritesNothing) {
  struct ReplacedAtCheck : ScriptedSensor {
    explicit ReplacedAtCheck(int at) : ScriptedSensor({}), at_(at) {}
    bool Abandoned() override { return ++checks_ >= at_; }
    int at_, checks_ = 0;
  };
  for (int at = 1; at <= 4; ++at) {
    SCOPED_TRACE(at);
    ImageRoad road = Road(0, 2);
    std::vector<uint16_t> image = Pixels12(24 * 20);
    std::vector<uint8_t> work(kWorkMemorySize);
    ReplacedAtCheck port(at);
    CorrectionResults r;
    port.progress = 5;
    Name(port);
    EXPECT_FALSE(ProcessImage(port, road, {image.data(), image.size(), work.data()}, r));
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(port.progress, 5);
  }
}

}  // namespace
}  // namespace zq
