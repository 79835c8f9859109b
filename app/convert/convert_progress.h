// The converter's progress bar on a terminal: the share of the input read so far, as far as
// the file's header tells the length (a stream without one shows none).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kelvane {

class ConvertProgress {
 public:
  ConvertProgress(bool enabled, int64_t claimedFrames)
      : enabled_(enabled && claimedFrames > 0), total_(static_cast<uint64_t>(claimedFrames)) {}

  void Update(uint64_t done) {
    if (!enabled_) return;
    // A header may claim less than the file holds.
    const int percent = static_cast<int>(std::min<uint64_t>(done * 100 / total_, 99));
    Show(percent);
  }
  void Done() {
    if (enabled_) Show(100);
  }

 private:
  void Show(int percent) {
    if (percent == shown_) return;
    shown_ = percent;
    const int bars = percent / 4;
    std::fprintf(stderr, "\r[%-25.*s] %3d%%", bars, "#########################", percent);
    if (percent == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  const bool enabled_;
  const uint64_t total_;
  int shown_ = -1;
};

}  // namespace kelvane
