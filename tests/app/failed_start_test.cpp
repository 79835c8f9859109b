// A live run that cannot start leaves every file as it was, and says why in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "devices/audio/audio_file.h"
#include "tests/support/child_process.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(60);

struct FailedStart {
  std::string name;
  std::vector<std::string> arguments;  // after the program and before --midi-out
  // Kept without its newline, which the test adds when comparing.
  std::string line;                    // the one line it prints
};

void PrintTo(const FailedStart& c, std::ostream* os) {
  *os << c.name;
}

// SetUp gives each case a fresh folder holding one recording, and Run starts the program inside
// it, so the cases can use bare file names and expect them back in the messages.
class FailedStartTest : public ::testing::TestWithParam<FailedStart> {
 protected:
  void SetUp() override {
    program_ = std::string(KELVANE_BIN_DIR) + "/kelvane";
    if (!fs::exists(program_)) GTEST_SKIP() << "built without the live program";
    // The process id keeps test processes running at the same time out of each other's folder;
    // remove_all clears what an earlier one with the same id left.
    dir_ = fs::temp_directory_path() / ("kelvane-failed-start-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string error;
    // A recording the file rules take but no analysis of the live program does.
    ASSERT_TRUE(WriteMonoWav((dir_ / "rate1000.wav").string(), std::vector<float>(3000, 0.1f), 1000,
                             &error))
        << error;
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and dir_ is then still empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int Run(std::vector<std::string> arguments) {
    testing::ChildOptions options;
    // This file lands in the folder under test, so the listing below has to expect it.
    options.stderrPath = (dir_ / "stderr").string();
    options.workingDir = dir_.string();
    testing::ChildProcess child(program_, arguments, options);
    return child.Wait(kPatience);
  }

  std::string program_;
  fs::path dir_;
};

TEST_P(FailedStartTest, LeavesTheMidiFileAsItWasAndSaysWhyInOneLine) {
  const FailedStart& c = GetParam();
  // This case needs a machine without an ALSA input, so the program is asked first: a status of 0
  // from the listing skips the test.
  if (c.name == "NoAlsaInput") {
    testing::ChildOptions quiet;
    quiet.stdoutPath = (dir_ / "inputs").string();
    quiet.stderrPath = quiet.stdoutPath;
    testing::ChildProcess list(program_, {"--list-inputs", "--audio-api", "alsa"}, quiet);
    if (list.Wait(kPatience) == 0) GTEST_SKIP() << "this machine has an ALSA input";
    // The probe's output must go, or the exact listing at the end would find a fourth file.
    fs::remove(quiet.stdoutPath);
  }
  {
    // The inner scope closes the stream, so the old content is on file before the program starts.
    std::ofstream old(dir_ / "q.mid");
    old << "OLD\n";
  }
  std::vector<std::string> arguments = {"--headless", "--no-config"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  arguments.insert(arguments.end(), {"--midi-out", "q.mid"});
  EXPECT_EQ(Run(arguments), 2);
  EXPECT_EQ(testing::ReadText((dir_ / "q.mid").string()), "OLD\n");
  // Nothing left beside it either: no temporary file of the take.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"q.mid", "rate1000.wav", "stderr"}));
  const std::string err = testing::ReadText((dir_ / "stderr").string());
  // If a "MIDI output: " line is there, the tail starts just after its newline; otherwise it is
  // the whole text. "MIDI output: x\nkelvane: y\n" leaves "kelvane: y\n", so a second message
  // after it would fail the comparison.
  const std::string tail = err.substr(err.find("MIDI output: ") == std::string::npos
                                          ? 0
                                          : err.find('\n', err.find("MIDI output: ")) + 1);
  EXPECT_EQ(tail, c.line + "\n") << err;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStartTest,
    ::testing::Values(
        FailedStart{"ARecordingTooSlowForTheAnalysis",
                    {"--input-file", "rate1000.wav"},
                    "kelvane: rate1000.wav: the harmonic analysis takes 22050 to 192000 Hz, not "
                    "1000 Hz"},
        FailedStart{"NoAlsaInput",
                    {"--audio-api", "alsa"},
                    "kelvane: wInOpen: No device driver is present."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelvane
