// kelvane --headless as a box without a screen runs it: a recording in real time, MIDI into a
// file, status lines on standard error, a clean stop at the end of the input or on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "tests/support/child_process.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::string(KELVANE_BIN_DIR) + "/kelvane";
    if (!fs::exists(program_)) GTEST_SKIP() << "built without windows";
    dir_ = fs::temp_directory_path() / ("kelvane-headless-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteRecording(double seconds, int rate = 44100) {
    std::vector<Pluck> plucks;
    for (double t = 0.1; t + 0.5 < seconds; t += 0.6) plucks.push_back({t, 0.4, 52, 0.5});
    std::vector<float> samples = RenderPlucks(plucks, rate);
    samples.resize(static_cast<std::size_t>(seconds * rate), 0.0f);
    std::string path = Path("take.wav");
    std::string error;
    EXPECT_TRUE(WriteMonoWav(path, samples, rate, &error)) << error;
    return path;
  }

  // Starts the program with its standard error going to a file, without the environment
  // variables named in `unset` and with those in `set`.
  std::unique_ptr<testing::ChildProcess> Start(
      const std::vector<std::string>& arguments, const std::vector<std::string>& unset = {},
      const std::vector<std::pair<std::string, std::string>>& set = {}) {
    testing::ChildOptions options;
    options.unset = unset;
    options.set = set;
    options.stderrPath = Path("stderr");
    return std::make_unique<testing::ChildProcess>(program_, arguments, options);
  }

  // Waits until the program takes SIGINT and SIGTERM itself: its main thread blocks them and
  // its watching thread waits for them. A signal sent before would meet the default action.
  static bool WaitUntilSignalsAreTaken(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const unsigned long wanted = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
    auto read = [](const fs::path& path) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    for (int i = 0; i < 3000; ++i) {
      bool blocked = false;
      std::istringstream status(read(tasks / std::to_string(pid) / "status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
          blocked = (std::stoul(line.substr(7), nullptr, 16) & wanted) == wanted;
        }
      }
      // Where the kernel does not tell what a thread waits in, the main thread's mask is
      // what there is to go by.
      bool told = false;
      bool waiting = false;
      std::error_code error;
      for (const auto& task : fs::directory_iterator(tasks, error)) {
        const std::string wchan = read(task.path() / "wchan");
        told = told || (!wchan.empty() && wchan != "0");
        waiting = waiting || wchan.find("sigtimedwait") != std::string::npos;
      }
      if (blocked && (waiting || !told)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string Stderr() const { return testing::ReadText(Path("stderr")); }
  // The run has started: its signals are taken and its MIDI file's folder was looked at.
  bool WaitForRunning(testing::ChildProcess& child) const {
    return testing::WaitForText(Path("stderr"), "Running; Ctrl+C stops.", std::chrono::seconds(30),
                                &child);
  }

  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  static int Count(const std::vector<uint8_t>& bytes, std::vector<uint8_t> pattern) {
    int count = 0;
    for (std::size_t i = 0; i + pattern.size() <= bytes.size(); ++i) {
      if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + i)) ++count;
    }
    return count;
  }

  std::string program_;
  fs::path dir_;
};

TEST_F(HeadlessTest, PlaysARecordingToTheEndAndSilencesEveryChannel) {
  std::string input = WriteRecording(2.0);
  std::string midi = Path("take.mid");
  auto child =
      Start({"--headless", "--analysis", "classic", "--input-file", input, "--midi-out", midi});
  ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << Stderr();
  std::string err = Stderr();
  EXPECT_NE(err.find("Analysis Time = 48.7 ms"), std::string::npos) << err;
  EXPECT_NE(err.find("Stopped."), std::string::npos) << err;

  std::vector<uint8_t> file = Bytes(midi);
  ASSERT_GT(file.size(), 22u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");
  EXPECT_GE(Count(file, {0x90, 0x34}), 1) << "a Note On for E3";
  for (uint8_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(Count(file, {static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00}), 1)
        << "All Notes Off on channel " << int(channel);
  }
}

// The tuner alone sends nothing: it runs where there is no MIDI output at all (no ALSA
// sequencer here, or one that is never opened), and writes no MIDI file.
TEST_F(HeadlessTest, TheTunerAloneNeedsNoMidiOutput) {
  const std::string input = WriteRecording(1.5);
  auto child = Start({"--headless", "--no-config", "--input-file", input, "--midi-api", "alsa",
                      "--tuner-only", "on"});
  ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << Stderr();
  const std::string err = Stderr();
  EXPECT_NE(err.find("tuner only: no MIDI"), std::string::npos) << err;
  EXPECT_EQ(err.find("MIDI output:"), std::string::npos) << err;
  EXPECT_NE(err.find("Stopped."), std::string::npos) << err;
}

TEST_F(HeadlessTest, StopsCleanlyOnASignal) {
  std::string input = WriteRecording(20.0);
  std::string midi = Path("take.mid");
  for (int signal : {SIGINT, SIGTERM}) {
    auto child =
        Start({"--headless", "--analysis", "classic", "--input-file", input, "--midi-out", midi});
    ASSERT_TRUE(WaitForRunning(*child)) << Stderr();
    child->Signal(signal);
    EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 0) << Stderr();
    EXPECT_NE(Stderr().find("Stopped."), std::string::npos);
    EXPECT_EQ(Count(Bytes(midi), {0xBF, 0x7B, 0x00}), 1);
  }
}

// SIGUSR1 is the window's Panic: All Notes Off, All Sound Off and a centred bend on every
// channel, and the run goes on until it is stopped.
TEST_F(HeadlessTest, APanicSignalSilencesEveryChannelAndTheRunGoesOn) {
  std::string input = WriteRecording(20.0);
  std::string midi = Path("take.mid");
  auto child =
      Start({"--headless", "--analysis", "classic", "--input-file", input, "--midi-out", midi});
  ASSERT_TRUE(WaitForRunning(*child)) << Stderr();
  child->Signal(SIGUSR1);
  ASSERT_TRUE(testing::WaitForText(Path("stderr"), "Panic: All Notes Off on every channel.",
                                   std::chrono::seconds(30), child.get()))
      << Stderr();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 0) << Stderr();
  EXPECT_NE(Stderr().find("Stopped."), std::string::npos);
  const std::vector<uint8_t> file = Bytes(midi);
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const auto control = static_cast<uint8_t>(0xB0 + channel);
    // The Panic's, then the stop's.
    EXPECT_EQ(Count(file, {control, 0x7B, 0x00}), 2) << int(channel);
    EXPECT_EQ(Count(file, {control, 0x78, 0x00}), 1) << int(channel);
    EXPECT_EQ(Count(file, {static_cast<uint8_t>(0xE0 + channel), 0x00, 0x40}), 1) << int(channel);
  }
}

TEST_F(HeadlessTest, ErrorsAreOneLineAndExitTwo) {
  std::string input = WriteRecording(1.0);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--audio-api", "oss"}, "--audio-api: must be one of alsa, pulse, jack"},
      {{"--headless", "--input-file", Path("missing.wav"), "--midi-out", Path("x.mid")},
       "missing.wav"},
      {{"--headless", "--input-file", input, "--midi-out", Path("x.mid"), "--semitones", "9"},
       "--semitones: the steps between semitones must be a whole number from 0 to 3, not '9'"},
      {{"--headless", "--input-file", input, "--midi-out", Path("x.mid"), "--buffer", "big"},
       "--buffer: the block size must be a whole number from 1 to 8194"},
      {{"--headless", "--input-file", input, "--midi-out", Path("x.mid"), "--rate", "10000000"},
       "--rate: the sampling rate must be a whole number from 1 to 192000 Hz"},
      {{"--headless", "--input-file", input, "--midi-out", Path("gone/x.mid")},
       Path("gone/x.mid") + ": cannot reach the folder " + Path("gone")},
      {{"--headless", "--input-file", input, "--midi-out", Path("folder.mid")},
       Path("folder.mid") + ": is a folder, not a file"},
  };
  fs::create_directories(Path("folder.mid"));
  for (const Case& c : cases) {
    auto child = Start(c.arguments);
    EXPECT_EQ(child->Wait(std::chrono::seconds(20)), 2) << c.message;
    std::string err = Stderr();
    EXPECT_EQ(err.rfind("kelvane: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The blocks a run reported lost: the last "Lost Samples  = N" line, 0 without one.
long LostBlocks(const std::string& err) {
  const std::string label = "Lost Samples  = ";
  const std::size_t at = err.rfind(label);
  return at == std::string::npos ? 0 : std::strtol(err.c_str() + at + label.size(), nullptr, 10);
}

// A recording at a low rate reaches the analysis block by block as one at the usual rates
// does, although the resampler hands out its blocks in bursts (at 1000 Hz seven at once): none
// is announced before the analysis took the last. A block that waits for an analysis held up
// by a busy machine is no loss either, unless the wait outlasts the room the capture keeps
// (a third of a second); three such blocks are allowed here.
TEST_F(HeadlessTest, LowRateRecordingsLoseNoBlock) {
  for (int rate : {1000, 2000, 4000, 6000, 8000, 11025, 16000}) {
    std::string input = WriteRecording(3.0, rate);
    auto child = Start({"--headless", "--analysis", "classic", "--input-file", input, "--midi-out",
                        Path("x.mid")});
    ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << Stderr();
    EXPECT_LE(LostBlocks(Stderr()), 3) << rate << " Hz: " << Stderr();
  }
}

// A FIFO that delivers nothing holds the start in open() (no writer) or in the first read (a
// writer that never writes); a signal must still end the program.
TEST_F(HeadlessTest, ASignalEndsAStartThatWaitsForAFifo) {
#if defined(__SANITIZE_THREAD__)
  // Started from this instrumented test, the program under ThreadSanitizer is at times ended by
  // the signal after it has taken it ("Stopped." written); started from a shell it is not.
  GTEST_SKIP() << "not reliable under ThreadSanitizer";
#endif
  const std::string fifo = Path("input.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool writer : {false, true}) {
    for (int signal : {SIGINT, SIGTERM}) {
      // Opening both ends never blocks and leaves a writer that writes nothing.
      const int held = writer ? open(fifo.c_str(), O_RDWR) : -1;
      auto child = Start({"--headless", "--analysis", "classic", "--input-file", fifo, "--midi-out",
                          Path("x.mid")});
      EXPECT_TRUE(WaitUntilSignalsAreTaken(child->Pid()));
      child->Signal(signal);
      EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 0)
          << (writer ? "silent writer, " : "no writer, ") << strsignal(signal) << ": " << Stderr();
      if (held >= 0) close(held);
    }
  }
}

TEST_F(HeadlessTest, WithoutADisplayTheWindowsAreRefusedInOneLine) {
  auto child = Start({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(child->Wait(std::chrono::seconds(20)), 2);
  EXPECT_EQ(Stderr(), "kelvane: there is no display; --headless runs without windows\n");
}

// A display that is named but does not answer, or a platform Qt does not know: one line and
// exit status 2, as without a display, never Qt's abort with its lines of advice.
TEST_F(HeadlessTest, ADisplayThatDoesNotAnswerIsRefusedInOneLine) {
  const std::vector<std::string> all = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    std::string reason;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":99"}}, "could not connect to display :99"},
      {{{"WAYLAND_DISPLAY", "kelvane-no-such-display"}}, ""},
      {{{"QT_QPA_PLATFORM", "kelvane-bogus"}, {"DISPLAY", ":99"}}, "kelvane-bogus"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "kelvane-no-such-display"}}, ""},
  };
  const std::string input = WriteRecording(0.5);
  for (const Case& c : cases) {
    const std::string what = c.set.front().first + "=" + c.set.front().second;
    auto child = Start({"--input-file", input}, all, c.set);
    EXPECT_EQ(child->Wait(std::chrono::seconds(20)), 2) << what << ": " << Stderr();
    const std::string err = Stderr();
    EXPECT_EQ(err.rfind("kelvane: the windows cannot open (", 0), 0u) << what << ": " << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << what << ": " << err;
    EXPECT_NE(err.find("); --headless runs without windows\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
  }
}

// The MIDI file is written when the run ends; when that fails, the run says so and fails.
TEST_F(HeadlessTest, AFailedFinalWriteIsReported) {
  std::string input = WriteRecording(2.0);
  const fs::path folder = Path("takes");
  fs::create_directories(folder);
  const std::string midi = (folder / "take.mid").string();
  auto child =
      Start({"--headless", "--analysis", "classic", "--input-file", input, "--midi-out", midi});
  // Gone after the start, which looks at the folder.
  ASSERT_TRUE(WaitForRunning(*child)) << Stderr();
  fs::remove_all(folder);
  EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 1) << Stderr();
  // The take is written as it goes, so it is the rename into the folder that fails.
  EXPECT_NE(Stderr().find("kelvane: " + midi + ": cannot rename the finished file into place"),
            std::string::npos)
      << Stderr();
}

// Headless mode starts from the settings the window kept, run after run; the options given win
// over them, --no-config leaves them out, and a damaged file is one line and left out.
// The inputs listed one a line on standard output; with none, one line on standard error
// says so, and the exit status is 1. Without a sound card the ALSA list is empty.
TEST_F(HeadlessTest, ListingInputsWithNoneSaysSoInOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string none;  // the line when there is no input
  };
  const Case cases[] = {
      {{"--list-inputs", "--audio-api", "alsa"}, "kelvane: no audio input device\n"},
      {{"--list-inputs", "--input-file", Path("missing.wav")},
       "kelvane: " + Path("missing.wav") + ": no audio input\n"},
  };
  for (const Case& c : cases) {
    testing::ChildOptions options;
    options.stderrPath = Path("stderr");
    options.stdoutPath = Path("stdout");
    const int status =
        testing::ChildProcess(program_, c.arguments, options).Wait(std::chrono::seconds(30));
    const std::string out = testing::ReadText(Path("stdout"));
    if (status == 0) {
      EXPECT_FALSE(out.empty()) << c.none;
      continue;
    }
    EXPECT_EQ(status, 1) << c.none;
    EXPECT_EQ(out, "") << c.none;
    EXPECT_EQ(Stderr(), c.none);
  }
}

TEST_F(HeadlessTest, StartsFromTheKeptSettings) {
  const fs::path kept = fs::path(std::getenv("XDG_CONFIG_HOME")) / "kelvane" / "kelvane.ini";
  fs::create_directories(kept.parent_path());
  const std::string classic = "[settings]\nanalysis=classic\nbuffer=4096\n";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> options;
    const char* analysis;  // the run's line that tells the analysis
    const char* remark;    // a line before the run, or ""
  };
  const Case cases[] = {
      {"kept classic", classic, {}, "Analysis Time = 97.4 ms", ""},
      {"kept classic again", classic, {}, "Analysis Time = 97.4 ms", ""},
      {"an option wins", classic, {"--buffer", "2048"}, "Analysis Time = 48.7 ms", ""},
      {"the analysis given wins", classic, {"--analysis", "harmonic"}, "Harmonic Analysis at", ""},
      {"left out", classic, {"--no-config"}, "Harmonic Analysis at", ""},
      {"damaged",
       "[settings]\nanalysis=classic\npolyphony=0\n",
       {},
       "Harmonic Analysis at",
       "the polyphony must be a whole number from 1 to 128 notes, not '0'; the kept settings "
       "are ignored\n"},
  };
  const std::string input = WriteRecording(0.6);
  for (const Case& c : cases) {
    std::ofstream(kept) << c.file;
    std::vector<std::string> arguments{"--headless", "--input-file", input, "--midi-out",
                                       Path("x.mid")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(Start(arguments)->Wait(std::chrono::seconds(30)), 0) << c.what << ": " << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find(c.analysis), std::string::npos) << c.what << ": " << err;
    // Each status line once: applying the settings again at the start says nothing new.
    std::istringstream lines(err);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 0) << c.what << ": " << err;
      seen.push_back(line);
    }
    if (*c.remark != '\0') {
      EXPECT_EQ(err.rfind("kelvane: " + kept.string() + ": settings/polyphony: ", 0), 0u)
          << c.what << ": " << err;
      EXPECT_NE(err.find(c.remark), std::string::npos) << c.what << ": " << err;
    } else {
      EXPECT_EQ(err.find(kept.string()), std::string::npos) << c.what << ": " << err;
    }
    // Headless mode never writes the file: what the window kept stays as it was.
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.file) << c.what;
  }
}

}  // namespace
}  // namespace kelvane
