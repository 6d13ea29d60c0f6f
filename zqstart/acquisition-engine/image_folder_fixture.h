// The fixture of the tests that write image files: an empty folder of the test's own and
// the naming port the writers name and report through, standing in for the service's naming:
// numbered KVL files in the folder, the 16-bit copy in its kvltemp16 folder beside them,
// each failed write counted.
#ifndef ZQ_ACQUISITION_ENGINE_IMAGE_FOLDER_FIXTURE_H
#define ZQ_ACQUISITION_ENGINE_IMAGE_FOLDER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/native/temp_folder.h"
#include "zqstart/acquisition-engine/image_files_fake.h"

namespace zq {

class ImageFolderTest : public ::testing::Test {
 protected:
  TempFolder folder_{"zq-images"};
  const std::filesystem::path& dir_ = folder_.path();
  HistogramLabels labels_{};
  int next_ = 0;      // the number of the next image file's name
  int failures_ = 0;  // image files reported as not written

  FakeImageFiles Sinks() {
    FakeImageFiles sinks;
    sinks.makeImagePath = [this](std::string& path, uint16_t mode) {
      char name[32];
      std::snprintf(name, sizeof name, "KVL%05d.%s", next_++, (mode & IMAGE_RAW_EXT) ? "raw" : "TIF");
      path = (dir_ / name).string();
      return true;
    };
    sinks.reportWriteFailed = [this] { ++failures_; };
    sinks.makeCopyPath = [this](std::string& path) {
      std::filesystem::create_directory(dir_ / "kvltemp16");
      path = (dir_ / "kvltemp16" / "v2Habc.tif").string();
      return true;
    };
    sinks.labels = labels_;
    return sinks;
  }

  std::vector<std::string> Files() const { return folder_.Files(); }

  // The folder emptied and the names counted from 0 again, for the next case of a table.
  void StartAgain() {
    folder_.Empty();
    next_ = 0;
  }
};

}  // namespace zq

#endif
