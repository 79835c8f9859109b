// The harmonic mode live on a private JACK server: a test client plays a plucked piece into
// Kelvane's audio input, which captures it at the server's own rate, analyses it a
// hop at a time and plays MIDI over JACK into a test client that records it. The notes that
// arrive are the analysis' own, at the times of the analysis, give or take a hop and the
// server's periods.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "app/demo/pluck_synth.h"
#include "devices/backends/driver_factory.h"
#include "devices/jack/jack_link.h"
#include "session/harmonic_settings.h"
#include "session/kept_devices.h"
#include "session/session.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_audio_player.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/whole_recording.h"

namespace kelvane {
namespace {

using testing::JackAudioPlayer;
using testing::JackMidiRecorder;
using testing::JackServer;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

struct Onset {
  double seconds;
  int note;
};

class OnsetCollector : public MessageSink {
 public:
  void OnMessage(double seconds, uint32_t message) override {
    if ((message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0) {
      onsets.push_back({seconds, static_cast<int>((message >> 8) & 0x7F)});
    }
  }
  std::vector<Onset> onsets;
};

// The analysis' own Note Ons for the piece, fed whole.
std::vector<Onset> AnalysedOnsets(const std::vector<float>& signal) {
  HarmonicSettings settings;
  settings.sampleRate = kRate;
  HarmonicAnalyser analyser(settings);
  OnsetCollector collector;
  ChannelVoicing voicing(1, collector);
  analyser.Feed(signal.data(), signal.size(), voicing);
  analyser.Finish(voicing);
  return collector.onsets;
}

std::size_t HopSize(int rate = kRate) {
  HarmonicSettings settings;
  settings.sampleRate = rate;
  return HarmonicAnalyser(settings).HopSize();
}

TEST(HarmonicJack, APluckedPiecePlayedLiveArrivesAsTheAnalysisNotes) {
  JackServer server(kRate, kPeriod);
  if (!server.Running()) GTEST_SKIP() << "jackd could not start";

  // A picked line of single notes, none an octave, twelfth or seventeenth of another: notes
  // the analysis finds at the same hop wherever the hops start, which chords are not yet.
  const std::vector<Pluck> plucks = {
      {0.4, 0.5, 45, 0.5}, {0.9, 0.5, 52, 0.4},  {1.4, 0.5, 57, 0.45}, {1.9, 0.9, 62, 0.35},
      {2.8, 0.5, 48, 0.4}, {3.3, 0.5, 55, 0.35}, {3.8, 0.4, 50, 0.3},  {4.3, 0.6, 59, 0.4}};
  std::vector<float> signal = RenderPlucks(plucks, kRate);
  signal.resize(static_cast<std::size_t>(5.5 * kRate), 0.0f);
  const std::vector<Onset> expected = AnalysedOnsets(signal);
  ASSERT_FALSE(expected.empty());

  JackMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  JackAudioPlayer player(signal, false);
  ASSERT_TRUE(player.Ok());

  RecordingDevicesUi ui;
  testing::RecordingHost host;
  Session session(ui, host, host);
  // One link to the server for both, as the programs have it.
  std::shared_ptr<JackLink> jack = std::make_shared<JackLink>();
  session.UseWaveIn(MakeWaveInDriver(AudioApi::kJack, "", jack));
  session.UseMidiOut(MakeMidiOutDriver(MidiApi::kJack, "", jack));
  WaveDevices& devices = session.Devices();
  RunControl& run = session.Run();
  Settings settings;
  settings.analysis = AnalysisKind::kHarmonic;
  devices.SetSettings(settings);

  std::vector<std::string> entries;
  ASSERT_TRUE(devices.Port().mOutDevicesInit(&entries));
  int selection = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find("kelvane-recorder") != std::string::npos) selection = int(i);
  }
  ASSERT_GE(selection, 0) << "the recorder's MIDI input is not listed";
  settings.midiOutput = EntryChoice(entries, selection);
  devices.SetSettings(settings);
  run.Start1Click();
  ASSERT_TRUE(run.Running()) << (ui.errors.empty() ? "" : ui.errors.back());
  EXPECT_EQ(devices.Capture().CaptureRate(), kRate);
  const std::vector<std::string> inputs = player.InputPorts("^Kelvane:");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& port : inputs) ASSERT_TRUE(player.ConnectTo(port));
  player.Play();
  while (player.FramesPlayed() < signal.size() && !player.ServerGone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The last audio still passes through the capture and the analysis: the run goes on until
  // every pluck's Note On is out (a note the analysis misses is reported below).
  recorder.WaitUntil(
      [&plucks](const std::vector<JackMidiRecorder::Event>& arrived) {
        return std::all_of(plucks.begin(), plucks.end(), [&arrived](const Pluck& p) {
          return std::any_of(arrived.begin(), arrived.end(), [&p](const auto& e) {
            return e.bytes.size() == 3 && e.bytes[0] == 0x90 && e.bytes[1] == p.note &&
                   e.bytes[2] > 0;
          });
        });
      },
      std::chrono::seconds(10));
  run.Stop1Click();
  ASSERT_TRUE(devices.Capture().WaitClosed(std::chrono::seconds(3)));
  // Stop's All Notes Off is its last message.
  ASSERT_TRUE(recorder.WaitForMessage({0xB0, 0x7B, 0x00}, std::chrono::seconds(3)));
  const std::vector<JackMidiRecorder::Event> events = recorder.Events();

  // Each pluck's Note On, as the analysis times it, arrives from a hop before that time (the
  // live hops start elsewhere in the piece) to a hop and a few periods after it (the period
  // the hop ends in, the MIDI client's next cycle, a busy machine's wake-up), unless the
  // server itself ran late. The analysis' own stray notes are left out: which hop sees them
  // depends on where the hops start.
  const double hop = static_cast<double>(HopSize());
  const double early = hop + kPeriod;
  const double late = hop + 6.0 * kPeriod;
  int found = 0;
  std::vector<double> delays;
  for (const Pluck& p : plucks) {
    const auto onset = std::find_if(expected.begin(), expected.end(), [&](const Onset& o) {
      return o.note == p.note && o.seconds >= p.start;
    });
    ASSERT_NE(onset, expected.end()) << "the analysis misses " << p.note;
    const double due = static_cast<double>(player.StartFrame()) + onset->seconds * kRate;
    for (const auto& e : events) {
      if (e.bytes.size() != 3 || e.bytes[0] != 0x90 || e.bytes[1] != p.note || e.bytes[2] == 0) {
        continue;
      }
      const double offset = static_cast<double>(e.frame) - due;
      if (offset < -early || offset > late) continue;
      ++found;
      delays.push_back(offset * 1000.0 / kRate);
      break;
    }
  }
  std::printf("%d of %zu plucks arrived as the analysis times them; %llu late server cycles\n",
              found, plucks.size(), static_cast<unsigned long long>(recorder.Xruns()));
  for (double delay : delays) std::printf("Note On %+.1f ms from the analysis' time\n", delay);
  // A late cycle of the dummy server moves everything after it by up to its lateness, so the
  // times are held to the window only while the server kept time; the notes themselves below
  // are checked either way.
  if (recorder.Xruns() == 0) {
    EXPECT_EQ(found, static_cast<int>(plucks.size()));
  }
  // Every pluck's note sounds.
  for (const Pluck& p : plucks) {
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [&](const auto& e) {
                              return e.bytes.size() == 3 && e.bytes[0] == 0x90 &&
                                     e.bytes[1] == p.note && e.bytes[2] > 0;
                            }))
        << "no Note On for " << p.note;
  }
  // Stop: every note ended, then All Notes Off on the one channel played on, and nothing after
  // it.
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events.back().bytes, (std::vector<uint8_t>{0xB0, 0x7B, 0x00}));
  int sounding = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& b = events[i].bytes;
    if (b.size() == 3 && b[0] == 0x90 && b[2] > 0) ++sounding;
    if (b.size() == 3 && (b[0] == 0x80 || (b[0] == 0x90 && b[2] == 0))) --sounding;
  }
  EXPECT_EQ(sounding, 0);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(recorder.Lost(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Recordings played into the program itself, `kelvane --headless --analysis harmonic`, against
// kelvane-convert on the same files: run by hand on a set of recordings, not in CI.

struct TimedNote {
  double seconds;
  int note;
};

// The Note Ons of a type 0 file as Kelvane writes it: one tick a millisecond, every event with
// its status byte.
std::vector<TimedNote> NoteOnsOfMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
  std::vector<TimedNote> notes;
  std::size_t at = 22;  // header chunk and the track's own header
  uint64_t tick = 0;
  auto varLen = [&] {
    uint32_t v = 0;
    while (at < b.size()) {
      const uint8_t c = b[at++];
      v = (v << 7) | (c & 0x7F);
      if ((c & 0x80) == 0) break;
    }
    return v;
  };
  while (at < b.size()) {
    tick += varLen();
    if (at >= b.size()) break;
    const uint8_t status = b[at++];
    if (status == 0xFF) {
      ++at;
      at += varLen();
    } else if (status == 0xF7 || status == 0xF0) {
      at += varLen();
    } else {
      const int kind = status & 0xF0;
      const std::size_t data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      if (kind == 0x90 && at + 1 < b.size() && b[at + 1] != 0) {
        notes.push_back({static_cast<double>(tick) / 1000.0, b[at]});
      }
      at += data;
    }
  }
  return notes;
}

std::vector<TimedNote> NoteOnsOfEvents(const std::string& path) {
  std::vector<TimedNote> notes;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    double seconds = 0;
    unsigned status = 0, note = 0, velocity = 0;
    if (std::sscanf(line.c_str(), "%lf %x %x %x", &seconds, &status, &note, &velocity) == 4 &&
        (status & 0xF0) == 0x90 && velocity != 0) {
      notes.push_back({seconds, static_cast<int>(note)});
    }
  }
  return notes;
}

// Pairs each Note On of `reference` with one of `live` of the same note whose time, less
// `shift`, lies within `tolerance`; answers how many pairs there are.
int Matched(const std::vector<TimedNote>& reference, const std::vector<TimedNote>& live,
            double shift, double tolerance, std::vector<double>* differences = nullptr) {
  std::vector<bool> used(live.size(), false);
  int matched = 0;
  for (const TimedNote& r : reference) {
    for (std::size_t i = 0; i < live.size(); ++i) {
      const double difference = live[i].seconds - shift - r.seconds;
      if (used[i] || live[i].note != r.note || std::abs(difference) > tolerance) continue;
      used[i] = true;
      ++matched;
      if (differences != nullptr) differences->push_back(difference);
      break;
    }
  }
  return matched;
}

int RunQuietly(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(HarmonicJack, RecordingsPlayedIntoTheProgramGiveTheConvertersNotes) {
  const char* set = std::getenv("KELVANE_LIVE_SET");
  if (set == nullptr) GTEST_SKIP() << "set KELVANE_LIVE_SET to a folder of recordings";
  std::vector<std::string> pieces;
  for (const auto& entry : std::filesystem::directory_iterator(set)) {
    if (entry.path().extension() == ".wav") pieces.push_back(entry.path().string());
  }
  std::sort(pieces.begin(), pieces.end());
  ASSERT_FALSE(pieces.empty());

  const std::string bin = KELVANE_BIN_DIR;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelvane-live-set-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int allReference = 0, allLive = 0, allMatched = 0;
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    std::string error;
    std::optional<MonoAudio> audio = ReadMonoAudio(piece, &error);
    ASSERT_TRUE(audio) << error;
    const int rate = audio->rate;
    const std::vector<float>& signal = audio->samples;
    JackServer server(rate, kPeriod);
    ASSERT_TRUE(server.Running());

    const std::string events = (dir / "events.txt").string();
    ASSERT_EQ(RunQuietly(bin + "/kelvane-convert --analysis harmonic --events " + events + " " +
                         piece + " " + (dir / "converted.mid").string()),
              0);
    const std::vector<TimedNote> reference = NoteOnsOfEvents(events);

    // Half a second of silence after the piece, timed by the server, carries its last notes
    // through the program's buffers before the stop.
    std::vector<float> withTail = signal;
    withTail.resize(signal.size() + static_cast<std::size_t>(rate / 2), 0.0f);
    JackAudioPlayer player(withTail, false);
    ASSERT_TRUE(player.Ok());
    // Only to hear of the server's late cycles, which every client is told of.
    JackMidiRecorder lateCycles("kelvane-xruns");
    const std::string live = (dir / "live.mid").string();
    testing::ChildOptions options;
    options.stderrPath = (dir / "kelvane.log").string();
    testing::ChildProcess child(
        bin + "/kelvane",
        {"--headless", "--analysis", "harmonic", "--audio-api", "jack", "--midi-out", live},
        options);
    ASSERT_TRUE(child.Started());
    std::vector<std::string> inputs;
    for (int i = 0; i < 200 && inputs.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      inputs = player.InputPorts("^kelvane:");
    }
    ASSERT_FALSE(inputs.empty()) << "kelvane's input port did not appear";
    ASSERT_TRUE(testing::WaitForText(options.stderrPath, "Running; Ctrl+C stops.",
                                     std::chrono::seconds(30), &child))
        << testing::ReadText(options.stderrPath);
    for (const std::string& port : inputs) ASSERT_TRUE(player.ConnectTo(port));
    player.Play();
    while (player.FramesPlayed() < withTail.size() && !player.ServerGone()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.Signal(SIGINT);
    ASSERT_EQ(child.Wait(), 0);
    const std::vector<TimedNote> played = NoteOnsOfMidiFile(live);

    // The live times count from the capture's start, some time before the piece began: the
    // shift that pairs the most notes is taken for it.
    const double hop = static_cast<double>(HopSize(rate)) / rate;
    double shift = 0;
    int best = -1;
    for (const TimedNote& r : reference) {
      for (const TimedNote& l : played) {
        if (l.note != r.note) continue;
        const int matched = Matched(reference, played, l.seconds - r.seconds, hop);
        if (matched > best) {
          best = matched;
          shift = l.seconds - r.seconds;
        }
      }
    }
    std::vector<double> differences;
    const int matched = Matched(reference, played, shift, hop, &differences);
    double largest = 0;
    for (double d : differences) largest = std::max(largest, std::abs(d));
    auto pitches = [](const std::vector<TimedNote>& notes) {
      std::vector<int> p;
      for (const TimedNote& n : notes) p.push_back(n.note);
      return p;
    };
    std::printf(
        "%s: converter %zu notes, live %zu, %d the same within a hop (largest %.1f ms), "
        "pitches in the same order: %s, %llu late server cycles\n",
        std::filesystem::path(piece).filename().c_str(), reference.size(), played.size(), matched,
        1000.0 * largest, pitches(reference) == pitches(played) ? "yes" : "no",
        static_cast<unsigned long long>(lateCycles.Xruns()));
    allReference += static_cast<int>(reference.size());
    allLive += static_cast<int>(played.size());
    allMatched += matched;
  }
  std::printf("All: converter %d notes, live %d, %d the same within a hop\n", allReference, allLive,
              allMatched);
  std::filesystem::remove_all(dir);
  EXPECT_GE(allMatched, allReference * 9 / 10);
}

}  // namespace
}  // namespace kelvane
