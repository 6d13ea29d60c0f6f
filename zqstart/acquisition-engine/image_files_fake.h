// Test double of the file steps' naming: each call goes to a function the test sets, so a
// table of cases can spoil one of them.
#pragma once

#include <functional>
#include <string>

#include "zqstart/acquisition-engine/image_writers.h"

namespace zq {

struct FakeImageFiles : ImageFilePort {
  std::function<bool(std::string& path, uint16_t mode)> makeImagePath = [](std::string&, uint16_t) { return false; };
  std::function<void()> reportWriteFailed = [] {};
  std::function<bool(std::string& path)> makeCopyPath = [](std::string&) { return false; };
  HistogramLabels labels;

  bool MakeImagePath(std::string& path, uint16_t mode) override { return makeImagePath(path, mode); }
  void ReportWriteFailed() override { reportWriteFailed(); }
  bool MakeCopyPath(std::string& path) override { return makeCopyPath(path); }
  HistogramLabels Labels() override { return labels; }
};

}  // namespace zq
