// The whole live pipeline on a private JACK server: a test client plays plucked notes into
// Kelvane's audio input, Kelvane captures them at the server's rate,
// analyses every block and plays MIDI over JACK into a test client that records it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/note_table.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "app/demo/pluck_synth.h"
#include "devices/backends/driver_factory.h"
#include "session/kept_devices.h"
#include "session/session.h"
#include "tests/support/classic_settings.h"
#include "tests/support/jack_audio_player.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"

namespace kelvane {
namespace {

using testing::JackAudioPlayer;
using testing::JackMidiRecorder;
using testing::JackServer;

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class PipelineJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<JackServer>(48000, 256);
    if (!server_->Running()) GTEST_SKIP() << "jackd could not start";
  }
  void TearDown() override { server_.reset(); }

  std::unique_ptr<JackServer> server_;
};

struct NoteEvents {
  std::map<int, int> noteOns;              // note -> count
  std::map<int, int> noteOffs;             // note -> count
  std::set<int> sounding;                  // after the last event
  std::vector<std::vector<uint8_t>> tail;  // the last 32 messages
};

NoteEvents Summarise(const std::vector<JackMidiRecorder::Event>& events) {
  NoteEvents s;
  for (const auto& e : events) {
    if (e.bytes.size() == 3 && e.bytes[0] == 0x90 && e.bytes[2] > 0) {
      ++s.noteOns[e.bytes[1]];
      s.sounding.insert(e.bytes[1]);
    } else if (e.bytes.size() == 3 && e.bytes[0] == 0x80) {
      ++s.noteOffs[e.bytes[1]];
      s.sounding.erase(e.bytes[1]);
    } else if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 0x7B) {
      s.sounding.clear();
    }
  }
  std::size_t from = events.size() > 32 ? events.size() - 32 : 0;
  for (std::size_t i = from; i < events.size(); ++i) s.tail.push_back(events[i].bytes);
  return s;
}

// Whether Stop's last message arrived after the first `from` events: the classic Stop ends
// with a System Reset after the All Notes Off of each of the 16 channels.
std::function<bool(const std::vector<JackMidiRecorder::Event>&)> StopArrived(std::size_t from) {
  return [from](const std::vector<JackMidiRecorder::Event>& events) {
    return events.size() > from &&
           std::count_if(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(),
                         [](const auto& e) { return e.bytes == std::vector<uint8_t>{0xFF}; }) >= 16;
  };
}

struct Rig {
  RecordingDevicesUi ui;
  testing::RecordingHost host;
  Session session{ui, host, host};
  // As the programs make them: one client for both.
  std::shared_ptr<JackLink> jack = std::make_shared<JackLink>();
  WaveDevices* devices = &session.Devices();
  RunControl* run = &session.Run();

  Rig() {
    session.UseWaveIn(MakeWaveInDriver(AudioApi::kJack, "", jack));
    session.UseMidiOut(MakeMidiOutDriver(MidiApi::kJack, "", jack));
    devices->SetSettings(ClassicSettings());
  }
};

// Starts a run whose MIDI goes to `recorder` and whose input is fed by `player`.
void StartRun(Rig& rig, JackMidiRecorder& recorder, JackAudioPlayer& player) {
  ASSERT_TRUE(rig.devices->wInInit());
  std::vector<std::string> entries;
  ASSERT_TRUE(rig.devices->Port().mOutDevicesInit(&entries));
  int selection = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find("kelvane-recorder") != std::string::npos) selection = int(i);
  }
  ASSERT_GE(selection, 0) << "the recorder's MIDI input is not listed";
  Settings settings = rig.devices->CurrentSettings();
  settings.midiOutput = EntryChoice(entries, selection);
  rig.devices->SetSettings(settings);
  rig.run->Start1Click();
  ASSERT_TRUE(rig.run->Running()) << (rig.ui.st1.empty() ? "" : rig.ui.st1.back());
  std::vector<std::string> inputs = player.InputPorts("^Kelvane:");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& port : inputs) ASSERT_TRUE(player.ConnectTo(port));
  (void)recorder;
  player.Play();
}

TEST_F(PipelineJackTest, PluckedNotesBecomeNoteOnsAndStopSilencesEverything) {
  // No note is an octave of another, so each sounds as soon as it is plucked.
  const std::vector<int> notes = {45, 50, 55, 60};
  std::vector<Pluck> plucks;
  for (std::size_t i = 0; i < notes.size(); ++i) plucks.push_back({0.5 + i, 0.6, notes[i], 0.6});
  std::vector<float> signal = RenderPlucks(plucks, server_->Rate());
  signal.resize(static_cast<std::size_t>(5.0 * server_->Rate()), 0.0f);

  JackMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  JackAudioPlayer player(signal, false);
  ASSERT_TRUE(player.Ok());
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(StartRun(rig, recorder, player));
  // The piece played and a hundred blocks analysed (checked below), every note begun and
  // ended; a wait that runs out leaves the checks below to say what is missing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((player.FramesPlayed() < signal.size() || rig.host.blocks.load() < 100) &&
         !player.ServerGone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  recorder.WaitUntil(
      [&notes](const std::vector<JackMidiRecorder::Event>& arrived) {
        NoteEvents sofar = Summarise(arrived);
        return std::all_of(notes.begin(), notes.end(), [&sofar](int note) {
          return sofar.noteOns[note] > 0 && sofar.noteOffs[note] > 0;
        });
      },
      std::chrono::seconds(5));
  rig.run->Stop1Click();
  ASSERT_TRUE(rig.devices->Capture().WaitClosed(std::chrono::seconds(3)));
  ASSERT_TRUE(recorder.WaitUntil(StopArrived(0), std::chrono::seconds(3)));

  std::vector<JackMidiRecorder::Event> events = recorder.Events();
  NoteEvents s = Summarise(events);
  for (int note : notes) {
    EXPECT_GE(s.noteOns[note], 1) << "no Note On for " << note;
    EXPECT_GE(s.noteOffs[note], 1) << "no Note Off for " << note;
  }
  // How long after each pluck its Note On reached the peer: a block has to fill first.
  for (const Pluck& p : plucks) {
    double onset = player.StartFrame() + p.start * server_->Rate();
    for (const auto& e : events) {
      if (e.bytes.size() == 3 && e.bytes[0] == 0x90 && e.bytes[1] == p.note && e.frame >= onset) {
        double delay = (static_cast<double>(e.frame) - onset) * 1000.0 / server_->Rate();
        RecordProperty("delay_ms_note_" + std::to_string(p.note), std::to_string(delay));
        std::printf("Note On %d arrived %.1f ms after its pluck\n", p.note, delay);
        break;
      }
    }
  }
  EXPECT_TRUE(s.sounding.empty());
  ASSERT_EQ(s.tail.size(), 32u);
  for (int channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(s.tail[2 * channel],
              (std::vector<uint8_t>{static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00}));
    EXPECT_EQ(s.tail[2 * channel + 1], (std::vector<uint8_t>{0xFF}));
  }
  // 5.5 s of 48.7 ms blocks, all analysed as they came unless the machine made the server
  // itself late.
  EXPECT_GE(rig.host.blocks.load(), 100);
  EXPECT_LE(static_cast<uint64_t>(rig.host.lost.load()), recorder.Xruns());
  {
    std::lock_guard<std::mutex> lock(rig.host.mutex);
    EXPECT_TRUE(rig.host.stops.empty() && rig.host.failures.empty());
  }
  EXPECT_EQ(recorder.Lost(), 0u);
}

// A few minutes of playing, run once in CI: memory stays flat, nothing is lost or left
// sounding.
TEST_F(PipelineJackTest, Soak) {
  const char* soak = std::getenv("KELVANE_SOAK");
  if (soak == nullptr || std::string(soak) != "1") GTEST_SKIP() << "set KELVANE_SOAK=1";
  const int seconds = std::getenv("KELVANE_SOAK_SECONDS") != nullptr
                          ? std::atoi(std::getenv("KELVANE_SOAK_SECONDS"))
                          : 150;
  std::vector<Pluck> plucks;
  for (int i = 0; i < 8; ++i) plucks.push_back({0.25 * i, 0.3, 45 + 3 * i, 0.5});
  plucks.push_back({2.2, 0.6, 40, 0.4});
  plucks.push_back({2.2, 0.6, 47, 0.4});
  plucks.push_back({2.2, 0.6, 52, 0.4});
  std::vector<float> signal = RenderPlucks(plucks, server_->Rate());
  signal.resize(static_cast<std::size_t>(3.5 * server_->Rate()), 0.0f);

  JackMidiRecorder recorder;
  JackAudioPlayer player(signal, true);
  ASSERT_TRUE(recorder.Ok() && player.Ok());
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(StartRun(rig, recorder, player));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  long settled = ResidentKilobytes();
  std::size_t seen = 0;
  for (int t = 10; t < seconds; ++t) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    seen = recorder.Events().size();  // keeps the recorder's ring drained
  }
  long end = ResidentKilobytes();
  WaveInHandle handle = rig.devices->Capture().Handle();
  uint64_t overflows = handle != kNoWaveIn ? rig.session.CurrentWaveIn()->Overflows(handle) : 0;
  rig.run->Stop1Click();
  ASSERT_TRUE(rig.devices->Capture().WaitClosed(std::chrono::seconds(3)));
  ASSERT_TRUE(recorder.WaitUntil(StopArrived(seen), std::chrono::seconds(3)));

  std::printf("%llu overflows, %llu late server cycles\n",
              static_cast<unsigned long long>(overflows),
              static_cast<unsigned long long>(recorder.Xruns()));
  NoteEvents s = Summarise(recorder.Events());
  EXPECT_GT(s.noteOns.size(), 3u);
  EXPECT_TRUE(s.sounding.empty());
  // A loaded machine makes the dummy server late now and then: the device reports each such
  // cycle as an overflow, and a block may then be lost. While the server keeps time there must
  // be neither; more than its late cycles would be audio our own ring dropped.
  EXPECT_LE(overflows, recorder.Xruns());
  EXPECT_LE(static_cast<uint64_t>(rig.host.lost.load()), recorder.Xruns());
  EXPECT_EQ(recorder.Lost(), 0u);
  EXPECT_LT(end - settled, 4096) << "resident memory grew from " << settled << " kB to " << end
                                 << " kB";
}

}  // namespace
}  // namespace kelvane
