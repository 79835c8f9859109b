// The window as the tests stand it in: an AnalysisHost and RunView that shows nothing and keeps
// what the tests ask about. Per block it only counts and keeps the first few lost-block counts
// in room taken up front, so that a run of minutes neither grows it nor allocates on the
// analysis thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/analysis_thread.h"
#include "session/run_control.h"

namespace kelvane::testing {

class RecordingHost : public AnalysisHost, public RunView {
 public:
  static constexpr std::size_t kKeptLostCounts = 64;

  RecordingHost() { lostCounts.reserve(kKeptLostCounts); }

  void SetLostBlocks(int32_t count) override {
    blocks.fetch_add(1);
    lost.fetch_add(count);
    std::lock_guard<std::mutex> lock(mutex);
    if (lostCounts.size() < kKeptLostCounts) lostCounts.push_back(count);
  }
  bool GraphEnabled() override { return graph.load(); }
  void ShowCurve(const uint16_t* magnitudes, int32_t binCount) override {
    std::lock_guard<std::mutex> lock(mutex);
    curves.emplace_back(magnitudes, magnitudes + binCount);
  }
  void StopWithMessage(const char* message) override {
    std::lock_guard<std::mutex> lock(mutex);
    stops.emplace_back(message);
  }
  void ReportFailure(const char* what) override {
    std::lock_guard<std::mutex> lock(mutex);
    failures.emplace_back(what);
  }
  void SetRunButton(bool, const char*) override {}
  void GraphStarted(int32_t bins, int32_t semitones) override {
    std::lock_guard<std::mutex> lock(mutex);
    axes.emplace_back(bins, semitones);
  }
  void GraphStopped() override {}

  std::atomic<bool> graph{false};
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> lost{0};  // summed over the blocks
  // Guards everything below.
  std::mutex mutex;
  std::vector<int32_t> lostCounts;  // each block's, for the first kKeptLostCounts blocks
  std::vector<std::vector<uint16_t>> curves;
  std::vector<std::pair<int32_t, int32_t>> axes;  // bins, semitones
  std::vector<std::string> stops;
  std::vector<std::string> failures;
};

}  // namespace kelvane::testing
