// The converter's progress line: what it says at each point of a conversion, and that it
// appears on a terminal and nowhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/convert/convert_progress.h"
#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "tests/support/child_process.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

TEST(ConvertProgressLine, SaysWhereTheConversionIsAndHowFast) {
  struct Case {
    const char* what;
    ProgressFigures figures;
    bool finished;
    const char* line;
  };
  // The percentage and the bar are cut down, not rounded: 83 of 200 s is 41.5 %, shown as 41%, and
  // 10.375 of 25 cells, shown as 10. An unfinished run stops at 99% and 24 cells even at 250 of
  // 200 s. A speed of 0 is left out, and a length of 0 means unknown, which leaves no bar,
  // percentage or total. The speed's half is rounded up, so 0.25 reads 0.3.
  const Case cases[] = {
      {"the start, before the speed is known",
       {0, 200, 0},
       false,
       "[-------------------------]   0%  0:00 / 3:20"},
      {"part way",
       {83, 200, 58.26},
       false,
       "[##########---------------]  41%  1:23 / 3:20  58.3 s/s"},
      {"a header that claimed less than the file holds",
       {250, 200, 40},
       false,
       "[########################-]  99%  4:10 / 3:20  40.0 s/s"},
      {"the end",
       {200, 200, 61.04},
       true,
       "[#########################] 100%  3:20 / 3:20  61.0 s/s"},
      {"a stream of unknown length", {83.9, 0, 12.34}, false, "1:23  12.3 s/s"},
      {"hours",
       {3723, 7200, 100},
       false,
       "[############-------------]  51%  1:02:03 / 2:00:00  100.0 s/s"},
      {"slower than real time",
       {1, 10, 0.25},
       false,
       "[##-----------------------]  10%  0:01 / 0:10  0.3 s/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine(c.figures, c.finished), c.line) << c.what;
  }
}

// A line as wide as the terminal or wider wraps, and every update then scrolls: the line
// stays shorter than the width, giving up first the bar's length, then the speed, the bar and
// the recording's length.
TEST(ConvertProgressLine, FitsTheTerminalsWidth) {
  const ProgressFigures part{83, 200, 58.26};
  const ProgressFigures hours{3723, 7200, 1234.5};
  struct Case {
    ProgressFigures figures;
    int columns;
    const char* line;
  };
  // The full line has 55 characters, so it needs 56 columns; at 55 the bar gives up one cell. For
  // the hours at 40 columns the speed would leave the bar a single cell, so the speed goes and the
  // bar gets 13. At 4 columns even the percent sign is cut off.
  const Case cases[] = {
      {part, 80, "[##########---------------]  41%  1:23 / 3:20  58.3 s/s"},
      {part, 56, "[##########---------------]  41%  1:23 / 3:20  58.3 s/s"},
      {part, 55, "[#########---------------]  41%  1:23 / 3:20  58.3 s/s"},
      {part, 40, "[###------]  41%  1:23 / 3:20  58.3 s/s"},
      {part, 30, "[###------]  41%  1:23 / 3:20"},
      {part, 25, " 41%  1:23 / 3:20"},
      {part, 20, " 41%  1:23 / 3:20"},
      {part, 12, " 41%  1:23"},
      {part, 4, " 41"},
      {hours, 40, "[######-------]  51%  1:02:03 / 2:00:00"},
      {{83.9, 0, 12.34}, 12, "1:23"},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(c.figures, false, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
  }
}

// A decimal comma would make the speed read as two numbers.
TEST(ConvertProgressLine, TheSpeedKeepsItsPointUnderALocaleWithADecimalComma) {
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const std::string line = ProgressLine({30, 0, 2.5}, false);
  // The locale belongs to the whole process; it is put back before the check so that later tests
  // run under the old one.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(line, "0:30  2.5 s/s");
}

TEST(ConvertProgressChoice, OnlyATerminalGetsTheProgress) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(ShowsProgressOn(terminal));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(ShowsProgressOn(ends[1]));
  // /dev/null is a character device as a terminal is, so the file type alone would not tell them
  // apart.
  const int file = open("/dev/null", O_WRONLY);
  EXPECT_FALSE(ShowsProgressOn(file));
  for (int fd : {master, terminal, ends[0], ends[1], file}) close(fd);
}

class ConvertOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-progress-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<float> samples = RenderPlucks({{0.2, 0.5, 52, 0.5}, {1.0, 0.5, 57, 0.5}}, 44100);
    // Exactly three seconds, which the test below finds again as "0:03 / 0:03".
    samples.resize(3 * 44100, 0.0f);
    std::string error;
    ASSERT_TRUE(WriteMonoWav(input_.string(), samples, 44100, &error)) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the converter with its standard error on `fd`; returns its exit status.
  int Convert(int fd, const std::string& analysis) {
    const std::string program = std::string(KELVANE_BIN_DIR) + "/kelvane-convert";
    const std::string output = (dir_ / "out.mid").string();
    testing::ChildOptions options;
    options.stderrFd = fd;
    testing::ChildProcess child(program, {"--analysis", analysis, input_.string(), output},
                                options);
    return child.Wait();
  }

  static std::string Drain(int fd) {
    std::string text;
    char chunk[4096];
    pollfd p{fd, POLLIN, 0};
    // Ends after 100 ms without output, or at once when the other side is closed and nothing is
    // left to read. The tests call it after the converter has ended, so the shown text has to fit
    // the terminal's buffer until then.
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

  fs::path dir_;
  // Initialised when the fixture is constructed, before SetUp fills dir_, so the folder's name is
  // built again here; the two expressions must stay alike.
  fs::path input_ =
      fs::temp_directory_path() / ("kelvane-progress-" + std::to_string(getpid())) / "take.wav";
};

TEST_F(ConvertOnATerminal, ShowsTheBarToTheEndOnATerminalAndNothingElsewhere) {
  for (const std::string analysis : {"classic", "harmonic"}) {
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Convert(terminal, analysis), 0) << analysis;
    // With the last terminal end closed, Drain sees the hang-up instead of waiting out its time.
    close(terminal);
    const std::string shown = Drain(master);
    close(master);
    EXPECT_NE(shown.find("100%  0:03 / 0:03"), std::string::npos) << analysis << ": " << shown;
    EXPECT_NE(shown.find(" s/s"), std::string::npos) << analysis << ": " << shown;

    const fs::path log = dir_ / "stderr.txt";
    // Emptied on opening, so the second analysis is not judged by what the first one left.
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(Convert(file, analysis), 0) << analysis;
    close(file);
    EXPECT_EQ(fs::file_size(log), 0u) << analysis;
  }
}

// On a narrow terminal every update overwrites the one before: each stays within the line,
// and the only line end is the last one's.
TEST_F(ConvertOnATerminal, EveryUpdateFitsANarrowTerminal) {
  for (const unsigned short columns : {20, 30, 40}) {
    SCOPED_TRACE(columns);
    int master = -1;
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    EXPECT_EQ(Convert(terminal, "harmonic"), 0);
    close(terminal);
    std::string shown = Drain(master);
    close(master);
    // The terminal turns the final line end into "\r\n"; the clear-to-end-of-line code takes
    // no room.
    for (std::size_t at; (at = shown.find("\033[K")) != std::string::npos;) shown.erase(at, 3);
    // The substr below subtracts 2 from an unsigned size, which would wrap around on a shorter
    // text.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
    shown.resize(shown.size() - 2);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    std::size_t start = 0;
    int updates = 0;
    // Splits at the carriage returns. The piece after the last one ends at size(), and start then
    // becomes size() + 1, which ends the loop: "ab\rcd" gives two updates of two characters.
    while (start <= shown.size()) {
      const std::size_t end = std::min(shown.find('\r', start), shown.size());
      EXPECT_LT(end - start, columns) << shown.substr(start, end - start);
      ++updates;
      start = end + 1;
    }
    // A single update would overwrite nothing, and the test would say nothing about updates
    // following each other.
    EXPECT_GE(updates, 2) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace kelvane
