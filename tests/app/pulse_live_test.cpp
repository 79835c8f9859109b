// The live program on PulseAudio, as most desktops have it (PipeWire answers the same way): a
// private server with a null sink, a piece played into the sink, and `kelvane --headless
// --audio-api pulse` listening to the sink's monitor. The MIDI file it writes holds the
// piece's notes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "tests/support/child_process.h"
#include "tests/support/midi_file_notes.h"
#include "tests/support/pulse_server.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::PulseServer;

constexpr int kRate = 48000;

// Built with a sanitizer the program runs several times slower, and on a busy machine the
// server then drops some of what it records: every note must still arrive, but stray ones from
// the gaps are no fault of the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs `arguments` (the program first) with standard output and error going to `log`.
std::unique_ptr<testing::ChildProcess> Spawn(const std::vector<std::string>& arguments,
                                             const fs::path& log) {
  testing::ChildOptions options;
  options.stdoutPath = log.string();
  options.stderrPath = log.string();
  return std::make_unique<testing::ChildProcess>(
      arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end()), options);
}

std::string ReadText(const fs::path& path) {
  return testing::ReadText(path.string());
}

// The analysis' own Note Ons for the piece, fed whole.
std::vector<int> AnalysedNotes(const std::vector<float>& signal) {
  struct Collector : MessageSink {
    void OnMessage(double, uint32_t message) override {
      if ((message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0) {
        notes.push_back(static_cast<int>((message >> 8) & 0x7F));
      }
    }
    std::vector<int> notes;
  } collector;
  HarmonicSettings settings;
  settings.sampleRate = kRate;
  HarmonicAnalyser analyser(settings);
  ChannelVoicing voicing(1, collector);
  analyser.Feed(signal.data(), signal.size(), voicing);
  analyser.Finish(voicing);
  return collector.notes;
}

TEST(PulseLive, APiecePlayedIntoASinkArrivesFromItsMonitorAsItsNotes) {
  const std::string program = std::string(KELVANE_BIN_DIR) + "/kelvane";
  if (!fs::exists(program)) GTEST_SKIP() << "built without windows";
  if (!PulseServer::Installed())
    GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
  PulseServer server(kRate);
  ASSERT_TRUE(server.Running()) << server.Failure();

  // The test's files go with it, also when it fails part way.
  struct Folder {
    fs::path path = fs::temp_directory_path() / ("kelvane-pulse-" + std::to_string(getpid()));
    Folder() {
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder;
  const fs::path& dir = folder.path;

  // Single picked notes a few semitones apart, none an octave of another, each long enough
  // for the analysis whatever the server's buffering does to where its hops fall.
  const std::vector<Pluck> plucks = {{0.5, 0.6, 45, 0.5},  {1.2, 0.6, 52, 0.45},
                                     {1.9, 0.6, 57, 0.45}, {2.6, 0.9, 62, 0.4},
                                     {3.6, 0.6, 48, 0.45}, {4.3, 0.6, 55, 0.4}};
  std::vector<float> signal = RenderPlucks(plucks, kRate);
  // The silence after the last note, played by the sink, carries it through the monitor's
  // and the program's buffers before the player ends.
  signal.resize(static_cast<std::size_t>(6.2 * kRate), 0.0f);
  const std::string piece = (dir / "piece.wav").string();
  std::string error;
  ASSERT_TRUE(WriteMonoWav(piece, signal, kRate, &error)) << error;

  const fs::path midi = dir / "heard.mid";
  const fs::path programLog = dir / "kelvane.log";
  const auto live = Spawn({program, "--headless", "--audio-api", "pulse", "--analysis", "harmonic",
                           "--midi-out", midi.string()},
                          programLog);
  ASSERT_TRUE(live->Started());
  // Playing starts once the program records from the monitor.
  bool recording = false;
  for (int i = 0; i < 300 && !recording; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recording = ReadText(programLog).find("Running") != std::string::npos &&
                !server.Pactl("list short source-outputs").empty();
    if (live->Ended()) break;
  }
  if (!recording) {
    live->Wait(std::chrono::seconds(0));
    FAIL() << "kelvane did not start recording from the monitor:\n"
           << ReadText(programLog) << "\nserver:\n"
           << server.Log();
  }
  const auto player =
      Spawn({"paplay", "--device", PulseServer::SinkName(), piece}, dir / "paplay.log");
  EXPECT_EQ(player->Wait(std::chrono::seconds(60)), 0) << ReadText(dir / "paplay.log");
  live->Signal(SIGINT);
  const int status = live->Wait(std::chrono::seconds(30));
  const std::string log = ReadText(programLog);
  ASSERT_EQ(status, 0) << log;

  std::vector<testing::FileNote> notes;
  ASSERT_TRUE(testing::ReadNoteOns(midi.string(), &notes, &error)) << error << "\n" << log;
  std::set<int> heard;
  for (const auto& n : notes) heard.insert(n.note);
  for (const Pluck& p : plucks) {
    EXPECT_TRUE(heard.count(p.note) == 1) << "no Note On for " << p.note << "\n" << log;
  }
  // The analysis' own stray notes come with them, give or take a few where the live hops
  // fall elsewhere in the audio; a monitor that garbled the audio (gaps, a wrong rate or
  // format) would give many more, or other notes.
  const std::vector<int> analysed = AnalysedNotes(signal);
  std::printf("%zu Note Ons live, %zu from the analysis of the piece itself\n", notes.size(),
              analysed.size());
  if (!kSanitized) {
    EXPECT_LE(notes.size(), analysed.size() + 3) << log;
  }
  EXPECT_GE(notes.size() + 3, analysed.size()) << log;
}

}  // namespace
}  // namespace kelvane
