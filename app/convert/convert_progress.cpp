/*
 * Draws the converter's single progress line and redraws it in place. Update records the frames
 * read and redraws at most every 100 ms; Done forces a last redraw and ends the line, and Abandon
 * wipes it. Each redraw turns frames into seconds by the rate, measures the terminal again, and
 * leaves the layout to ProgressLine, which keeps no state and picks the fullest form that fits.
 */
#include "app/convert/convert_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvane {

namespace {

constexpr int kBarWidth = 25;
constexpr int kNarrowestBar = 5;
// Often enough to look alive, seldom enough to cost nothing against the conversion.
constexpr auto kShowEvery = std::chrono::milliseconds(100);

// Rounds down and treats negative times as 0: 83.9 gives 1:23 and 3725 gives 1:02:05.
std::string Clock(double seconds) {
  const long whole = static_cast<long>(std::floor(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures, bool finished, int columns) {
  std::string speed;
  if (figures.speed > 0) {
    char text[32];
    // Written by hand rather than with printf's %f, which a locale could give a comma.
    const long tenths = std::lround(figures.speed * 10);
    // A speed of 58.27 becomes 583 tenths and prints as 58.3.
    std::snprintf(text, sizeof text, "  %ld.%ld s/s", tenths / 10, tenths % 10);
    speed = text;
  }
  // The last column stays free: a terminal that wraps at it would move every update down.
  const std::size_t room = columns > 0 ? static_cast<std::size_t>(columns - 1) : std::string::npos;
  if (figures.totalSeconds <= 0) {
    const std::string line = Clock(figures.seconds) + speed;
    return line.size() <= room ? line : Clock(figures.seconds).substr(0, room);
  }
  const double share = std::max(figures.seconds, 0.0) * 100 / figures.totalSeconds;
  // Capped as a double, before the cast, so a share far past 100 cannot overflow the int.
  const int percent = finished ? 100 : static_cast<int>(std::min(share, 99.0));
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  const std::string position = Clock(figures.seconds);
  const std::string length = " / " + Clock(figures.totalSeconds);
  auto bar = [percent](int width) {
    // At 42 percent a width of 25 gives 10 filled cells and 15 empty ones.
    const int filled = percent * width / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "] ";
  };
  const std::string figuresText = std::string(number) + "  " + position + length;
  for (const bool withSpeed : {true, false}) {
    const std::string tail = figuresText + (withSpeed ? speed : "");
    // The bar adds three characters to its width. At 40 columns the room is 39; 1:23 / 3:20 at
    // 58.3 s/s takes 27 with its percentage, so the width shrinks until 9 fits.
    for (int width = kBarWidth; width >= kNarrowestBar; --width) {
      const std::string line = bar(width) + tail;
      if (line.size() <= room) return line;
    }
  }
  for (const std::string& line : {figuresText, std::string(number) + "  " + position}) {
    if (line.size() <= room) return line;
  }
  return std::string(number).substr(0, room);
}

bool ShowsProgressOn(int fd) {
  return isatty(fd) != 0;
}

int TerminalColumns(int fd) {
  winsize size{};
  // A terminal may answer with a width of 0, which tells nothing.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* text = std::getenv("COLUMNS")) {
    int columns = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), columns);
    if (error == std::errc() && *end == '\0' && columns > 0) return columns;
  }
  return 80;
}

// A rate of 0 or less switches the display off, which keeps Show from dividing by it.
ConvertProgress::ConvertProgress(bool enabled, int64_t claimedFrames, int rate, std::FILE* out)
    : enabled_(enabled && rate > 0),
      totalSeconds_(claimedFrames > 0 && rate > 0 ? static_cast<double>(claimedFrames) / rate : 0),
      rate_(rate),
      out_(out),
      start_(Clock::now()) {}

void ConvertProgress::Update(uint64_t done) {
  if (!enabled_) return;
  // Stored before the time test, so that Done shows the final position even when this update is
  // not drawn.
  done_ = done;
  // Inside the class, Clock is the steady clock and not the formatting function above.
  const Clock::time_point now = Clock::now();
  if (anyShown_ && now - shown_ < kShowEvery) return;
  shown_ = now;
  Show(false);
}

void ConvertProgress::Done() {
  if (!enabled_) return;
  Show(true);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ConvertProgress::Abandon() {
  if (!enabled_ || !anyShown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
}

void ConvertProgress::Show(bool finished) {
  anyShown_ = true;
  ProgressFigures figures;
  figures.seconds = static_cast<double>(done_) / rate_;
  figures.totalSeconds = totalSeconds_;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  // The first moments give no steady speed; the end gives the whole run's.
  if (elapsed > 0.05 || (finished && elapsed > 0)) figures.speed = figures.seconds / elapsed;
  // Back to the line's start and clear it: the new line may be shorter than the last.
  const int columns = TerminalColumns(fileno(out_));
  std::fprintf(out_, "\r%s\033[K", ProgressLine(figures, finished, columns).c_str());
  std::fflush(out_);
}

}  // namespace kelvane
