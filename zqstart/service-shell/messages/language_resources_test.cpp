/*
 * Runs ResourceLibraryIsSound over built fixture libraries, whole, cut short and with damaged
 * bytes, and over small inputs that are no libraries. The fixture tests skip themselves when
 * ReadFixture returns nothing.
 */
#include "zqstart/service-shell/messages/language_resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The language library fixtures built by the cross tree.
std::vector<uint8_t> ReadFixture(const char *name) {
  // A file that cannot be opened gives an empty vector, which the tests take as a missing fixture.
  std::ifstream file(std::string(ZQ_FIXTURE_DIR) + "/lang/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

const char *const kFixtures[] = {"kvlengls.dll", "kvlfrenc.dll", "kvlgermn.dll"};

TEST(LanguageResources, FixturesAreSoundAndEveryTruncationIsNot) {
  for (const char *name : kFixtures) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = ReadFixture(name);
    if (file.empty()) GTEST_SKIP() << "cross tree not built";
    EXPECT_TRUE(ResourceLibraryIsSound(file.data(), file.size()));
    for (size_t cut = 0; cut < file.size(); cut += 7) {
      std::vector<uint8_t> part(file.begin(), file.begin() + cut);  // exact size for ASan
      EXPECT_FALSE(ResourceLibraryIsSound(part.data(), part.size())) << cut;
    }
  }
}

TEST(LanguageResources, DamagedBytesAreReadOnlyInsideTheFile) {
  std::vector<uint8_t> file = ReadFixture("kvlengls.dll");
  if (file.empty()) GTEST_SKIP() << "cross tree not built";
  // The fixed seed repeats the same damage on each run; the result is ignored, since a changed
  // byte may leave the library sound.
  std::mt19937 random(1);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> damaged = file;
    for (int flip = 0; flip < 4; ++flip) {
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    }
    ResourceLibraryIsSound(damaged.data(), damaged.size());  // must not read outside
  }
}

TEST(LanguageResources, NonLibrariesAreRefused) {
  // The last input passes the "MZ" test, but its header offset reads as 0x78787878, far beyond its
  // 4002 bytes.
  const std::vector<std::string> files = {"", "MZ", std::string(64, '\0'), "MZ" + std::string(4000, 'x')};
  for (const std::string &text : files) {
    std::vector<uint8_t> file(text.begin(), text.end());
    EXPECT_FALSE(ResourceLibraryIsSound(file.data(), file.size())) << text.size();
  }
}

}  // namespace
