// A take is never lost at stop: the live program on a private JACK server (and on PulseAudio,
// where it is installed) writes the notes it heard when a signal ends the run, also when the
// server has stopped answering, when the signal comes twice at once (to the process and to its
// group), and it says so when the server under its MIDI output goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/pluck_synth.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_audio_player.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_file_notes.h"
#include "tests/support/pulse_server.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::JackAudioPlayer;
using testing::JackServer;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr int kRate = 48000;

// Single notes far enough apart for any hop; silence after the last.
const std::vector<Pluck> kPlucks = {
    {0.3, 0.5, 45, 0.5}, {0.9, 0.5, 52, 0.45}, {1.5, 0.5, 57, 0.45}, {2.1, 0.5, 62, 0.4}};

std::vector<float> Piece() {
  std::vector<float> signal = RenderPlucks(kPlucks, kRate);
  signal.resize(static_cast<std::size_t>(3.2 * kRate), 0.0f);
  return signal;
}

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::string(KELVANE_BIN_DIR) + "/kelvane";
    if (!fs::exists(program_)) GTEST_SKIP() << "built without the live program";
    dir_ = fs::temp_directory_path() / ("kelvane-stop-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string Stderr() const { return testing::ReadText((dir_ / "stderr").string()); }
  std::string Take() const { return (dir_ / "take.mid").string(); }

  std::unique_ptr<testing::ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& arguments) {
    testing::ChildOptions options;
    options.stderrPath = (dir_ / "stderr").string();
    return std::make_unique<testing::ChildProcess>(program, arguments, options);
  }

  bool WaitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (Stderr().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The notes of the take, in order; empty with a failure when there is no such file.
  std::vector<int> TakeNotes() {
    std::vector<testing::FileNote> notes;
    std::string error;
    EXPECT_TRUE(testing::ReadNoteOns(Take(), &notes, &error)) << error;
    std::vector<int> numbers;
    for (const auto& n : notes) numbers.push_back(n.note);
    return numbers;
  }

  // Plays the piece into the running program's JACK input; true once all of it went out.
  static bool PlayInto(JackAudioPlayer& player) {
    if (!player.Ok()) return false;
    const std::vector<std::string> inputs = player.InputPorts("^Kelvane:");
    if (inputs.empty()) return false;
    for (const std::string& port : inputs) player.ConnectTo(port);
    player.Play();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (player.FramesPlayed() < Piece().size() && !player.ServerGone()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !player.ServerGone();
  }

  void ExpectEveryPluck(const std::vector<int>& notes) {
    for (const Pluck& p : kPlucks) {
      EXPECT_NE(std::find(notes.begin(), notes.end(), p.note), notes.end())
          << "no Note On for " << p.note;
    }
  }

  std::string program_;
  fs::path dir_;
};

// The server freezes after the piece: closing the capture would wait for it for ever, so the
// program ends within a second of the first signal, but with the take written.
TEST_F(StopTest, ATakeOnAFrozenJackServerIsWrittenAtTheFirstSignal) {
  JackServer server(kRate, 256);
  ASSERT_TRUE(server.Running());
  const auto child =
      Start(program_, {"--headless", "--no-config", "--audio-api", "jack", "--midi-out", Take()});
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  JackAudioPlayer player(Piece(), false);
  ASSERT_TRUE(PlayInto(player)) << Stderr();
  server.Freeze();
  child->Signal(SIGINT);
  const int status = child->Wait(kPatience);
  server.Thaw();
  EXPECT_EQ(status, 1) << Stderr();
  EXPECT_NE(Stderr().find("kelvane: the JACK server did not answer; stopped without it"),
            std::string::npos)
      << Stderr();
  ExpectEveryPluck(TakeNotes());
}

// `timeout -s INT` signals the program and then its whole group: the one stop, every time.
TEST_F(StopTest, ASignalToTheProcessAndItsGroupIsOneStopEveryTime) {
  JackServer server(kRate, 256);
  ASSERT_TRUE(server.Running());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    fs::remove(Take());
    const auto child = Start("timeout", {"-s", "INT", "3", program_, "--headless", "--no-config",
                                         "--audio-api", "jack", "--midi-out", Take()});
    // timeout's own status when the time ran out and the program then ended.
    EXPECT_EQ(child->Wait(kPatience), 124) << Stderr();
    const std::string err = Stderr();
    EXPECT_EQ(err.find("Stopped at once."), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(Take())) << err;
  }
}

// Only MIDI on JACK: the server goes away under the port, and the program says so and ends.
TEST_F(StopTest, LosingTheJackServerUnderTheMidiPortEndsTheRun) {
  if (!testing::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing::PulseServer pulse(kRate);
  ASSERT_TRUE(pulse.Running()) << pulse.Failure();
  JackServer server(kRate, 256);
  ASSERT_TRUE(server.Running());
  const auto child = Start(program_, {"--headless", "--no-config", "--audio-api", "pulse",
                                      "--midi-api", "jack", "--midi-out", "Kelvane"});
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  server.Stop();
  EXPECT_TRUE(WaitForLine("kelvane: the MIDI output is gone: its JACK server shut down"))
      << Stderr();
  EXPECT_EQ(child->Wait(kPatience), 1) << Stderr();
}

// A frozen PulseAudio gives way to the first signal as a frozen JACK server does.
TEST_F(StopTest, AFrozenPulseServerGivesWayToTheFirstSignal) {
  if (!testing::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing::PulseServer pulse(kRate);
  ASSERT_TRUE(pulse.Running()) << pulse.Failure();
  const auto child =
      Start(program_, {"--headless", "--no-config", "--audio-api", "pulse", "--midi-out", Take()});
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  pulse.Freeze();
  child->Signal(SIGINT);
  const int status = child->Wait(kPatience);
  pulse.Thaw();
  EXPECT_NE(status, -1) << Stderr();
  EXPECT_EQ(Stderr().find("Stopped at once."), std::string::npos) << Stderr();
  EXPECT_TRUE(fs::exists(Take())) << Stderr();
}

}  // namespace
}  // namespace kelvane
