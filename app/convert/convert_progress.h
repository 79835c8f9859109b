// The converter's progress on a terminal: a bar with the share of the input read so far (as
// far as the file's header tells the length; a stream without one shows no bar), the position
// in the recording and the speed in seconds of audio per second. Off a terminal it writes
// nothing at all, so that logs and pipes get only the converter's real messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane {

struct ProgressFigures {
  double seconds = 0;       // of the recording read so far
  double totalSeconds = 0;  // as the header claims; 0 or less when unknown
  double speed = 0;         // seconds of audio per second; 0 or less before it is known
};

// One line, no line end: "[######------]  42%  1:23 / 3:20  58.3 s/s"; without a known
// length only the position and the speed. Positions past the claimed length (a header may
// claim less than the file holds) keep the bar at 99% until the end. Given `columns`, the line
// is shorter than that, so that a terminal never wraps it: the bar narrows, then the speed,
// the bar and the length go, in that order, and what is left is cut.
std::string ProgressLine(const ProgressFigures& figures, bool finished, int columns = 0);

// Whether the converter shows its progress on `fd`: only on a terminal.
bool ShowsProgressOn(int fd);

// The width of the terminal on `fd`, else $COLUMNS, else 80.
int TerminalColumns(int fd);

class ConvertProgress {
 public:
  // `out` is written only when `enabled`; `rate` is the input's frames per second.
  ConvertProgress(bool enabled, int64_t claimedFrames, int rate, std::FILE* out = stderr);

  void Update(uint64_t done);
  // The final line, with its line end.
  void Done();
  // A failed or interrupted run: the line goes, so that the error stands on a line of its own.
  void Abandon();

 private:
  void Show(bool finished);

  using Clock = std::chrono::steady_clock;
  const bool enabled_;
  const double totalSeconds_;
  const double rate_;
  std::FILE* const out_;
  const Clock::time_point start_;
  Clock::time_point shown_{};
  uint64_t done_ = 0;
  bool anyShown_ = false;
};

}  // namespace kelvane
