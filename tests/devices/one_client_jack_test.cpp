// The program on JACK as a patchbay shows it: one client, "Kelvane", holding the audio input
// and the MIDI output of a run, the input chosen by port from every audio port that can be
// captured, and the MIDI output delivering everything sent before it closes.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/backends/driver_factory.h"
#include "devices/jack/jack_link.h"
#include "session/kept_devices.h"
#include "session/session.h"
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

// A client that only looks at the server's graph.
class Observer {
 public:
  Observer() {
    jack_status_t status{};
    client_ = jack_client_open("kelvane-observer", JackNoStartServer, &status);
  }
  ~Observer() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  bool Ok() const { return client_ != nullptr; }

  // Every port of the server by its client's name.
  std::map<std::string, std::set<std::string>> PortsByClient() const {
    std::map<std::string, std::set<std::string>> clients;
    const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
    for (const char** port = ports; port != nullptr && *port != nullptr; ++port) {
      const std::string name = *port;
      clients[name.substr(0, name.find(':'))].insert(name);
    }
    if (ports != nullptr) jack_free(ports);
    return clients;
  }

  std::string Type(const std::string& port) const {
    const jack_port_t* p = jack_port_by_name(client_, port.c_str());
    return p != nullptr ? jack_port_type(p) : "";
  }
  int Flags(const std::string& port) const {
    const jack_port_t* p = jack_port_by_name(client_, port.c_str());
    return p != nullptr ? jack_port_flags(p) : 0;
  }
  std::set<std::string> Connections(const std::string& port) const {
    std::set<std::string> names;
    const jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (p == nullptr) return names;
    const char** connected = jack_port_get_all_connections(client_, p);
    for (const char** c = connected; c != nullptr && *c != nullptr; ++c) names.insert(*c);
    if (connected != nullptr) jack_free(connected);
    return names;
  }

 private:
  jack_client_t* client_ = nullptr;
};

TEST(OneClientJack, ARunIsOneClientWithBothPortsConnectedToTheChosenOnes) {
  JackServer server(48000, 256, 2);
  if (!server.Running()) GTEST_SKIP() << "jackd could not start";
  JackMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  JackAudioPlayer player(std::vector<float>(480, 0.0f), true);
  ASSERT_TRUE(player.Ok());
  Observer observer;
  ASSERT_TRUE(observer.Ok());

  RecordingDevicesUi ui;
  testing::RecordingHost host;
  Session session(ui, host, host);
  auto jack = std::make_shared<JackLink>();
  std::unique_ptr<WaveInDriver> waveIn = MakeWaveInDriver(AudioApi::kJack, "", jack);
  WaveInDriver& input = *waveIn;
  session.UseWaveIn(std::move(waveIn));
  session.UseMidiOut(MakeMidiOutDriver(MidiApi::kJack, "", jack));
  WaveDevices& devices = session.Devices();
  RunControl& run = session.Run();
  devices.SetSettings(Settings{});

  // Every port that can be captured, each of its own, and the first capture port the default.
  std::vector<std::string> offered;
  for (unsigned i = 1; i < input.GetNumDevs(); ++i) offered.push_back(input.DeviceName(i));
  EXPECT_EQ(offered,
            (std::vector<std::string>{"system:capture_1", "system:capture_2", player.PortName()}));
  EXPECT_EQ(input.DeviceName(0), "Default input (system:capture_1)");

  const std::set<std::string> others = {"system", "kelvane-recorder", "kelvane-player"};
  for (std::size_t i = 0; i < offered.size(); ++i) {
    SCOPED_TRACE(offered[i]);
    Settings settings;
    settings.audioInput = {offered[i], static_cast<int>(i + 1)};
    std::vector<std::string> entries;
    ASSERT_TRUE(devices.Port().mOutDevicesInit(&entries));
    const auto entry = std::find(entries.begin(), entries.end(), recorder.PortName());
    ASSERT_NE(entry, entries.end()) << "the recorder's MIDI input is not listed";
    settings.midiOutput = EntryChoice(entries, static_cast<int>(entry - entries.begin()));
    devices.SetSettings(settings);
    run.Start1Click();
    ASSERT_TRUE(run.Running()) << (ui.Errors().empty() ? "" : ui.Errors().back());

    std::map<std::string, std::set<std::string>> clients = observer.PortsByClient();
    for (const std::string& other : others) clients.erase(other);
    ASSERT_EQ(clients.size(), 1u) << clients.begin()->first << " beside "
                                  << clients.rbegin()->first;
    EXPECT_EQ(clients.begin()->first, "Kelvane");
    EXPECT_EQ(clients.begin()->second,
              (std::set<std::string>{"Kelvane:audio_in", "Kelvane:midi_out"}));
    EXPECT_EQ(observer.Type("Kelvane:audio_in"), JACK_DEFAULT_AUDIO_TYPE);
    EXPECT_NE(observer.Flags("Kelvane:audio_in") & JackPortIsInput, 0);
    EXPECT_EQ(observer.Type("Kelvane:midi_out"), JACK_DEFAULT_MIDI_TYPE);
    EXPECT_NE(observer.Flags("Kelvane:midi_out") & JackPortIsOutput, 0);
    EXPECT_EQ(observer.Connections("Kelvane:audio_in"), std::set<std::string>{offered[i]});
    EXPECT_EQ(observer.Connections("Kelvane:midi_out"), std::set<std::string>{recorder.PortName()});

    run.Stop1Click();
    ASSERT_TRUE(devices.Capture().WaitClosed(std::chrono::seconds(3)));
    // The ports go with the run; the client stays for the next.
    EXPECT_EQ(observer.PortsByClient().count("Kelvane"), 0u);
  }
}

// Opens the MIDI output on `recorder`'s port.
MidiOutHandle OpenOn(MidiOutDriver& midi, const JackMidiRecorder& recorder) {
  const unsigned count = midi.GetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    std::string name;
    MidiOutHandle handle = kNoMidiOut;
    if (midi.DeviceName(id, &name) == MMSYSERR_NOERROR && name == recorder.PortName() &&
        midi.Open(&handle, id) == MMSYSERR_NOERROR) {
      return handle;
    }
  }
  return kNoMidiOut;
}

// A burst sent just before the close arrives whole and in order: the close waits until the
// port has delivered it.
TEST(OneClientJack, WhatIsSentBeforeACloseArrives) {
  JackServer server;
  if (!server.Running()) GTEST_SKIP() << "jackd could not start";
  JackMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  std::unique_ptr<MidiOutDriver> midi = MakeMidiOutDriver(MidiApi::kJack, "");
  const MidiOutHandle handle = OpenOn(*midi, recorder);
  ASSERT_NE(handle, kNoMidiOut);
  // Two bytes of a Note On carry the running number, the last an All Notes Off.
  constexpr int kBurst = 300;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_EQ(
        midi->ShortMsg(handle, 0x90u | (uint32_t(i % 128) << 8) | (uint32_t(1 + i / 128) << 16)),
        MMSYSERR_NOERROR);
  }
  ASSERT_EQ(midi->ShortMsg(handle, 0x007BB0u), MMSYSERR_NOERROR);
  ASSERT_EQ(midi->Close(handle), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitForEvents(kBurst + 1, std::chrono::seconds(10)));
  const std::vector<JackMidiRecorder::Event> events = recorder.Events();
  ASSERT_EQ(events.size(), std::size_t{kBurst + 1});
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_EQ(events[i].bytes, (std::vector<uint8_t>{0x90, uint8_t(i % 128), uint8_t(1 + i / 128)}))
        << i;
  }
  EXPECT_EQ(events.back().bytes, (std::vector<uint8_t>{0xB0, 0x7B, 0x00}));
}

class EndWatch : public SampleConsumer {
 public:
  void OnSamples(const float*, std::size_t) override {}
  void OnCaptureEnded(const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
    ended_.notify_all();
  }
  std::string WaitForEnd(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return !reason_.empty(); });
    return reason_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::string reason_;
};

// A server that shuts down ends the capture with its reason and leaves the MIDI output lost;
// both close without waiting for it, and a new server is found again.
TEST(OneClientJack, AServerThatShutsDownIsLostToBothAndFoundAgain) {
  auto server = std::make_unique<JackServer>();
  if (!server->Running()) GTEST_SKIP() << "jackd could not start";
  auto recorder = std::make_unique<JackMidiRecorder>();
  ASSERT_TRUE(recorder->Ok());
  auto jack = std::make_shared<JackLink>();
  std::unique_ptr<WaveInDriver> input = MakeWaveInDriver(AudioApi::kJack, "", jack);
  std::unique_ptr<MidiOutDriver> midi = MakeMidiOutDriver(MidiApi::kJack, "", jack);
  EndWatch watch;
  WaveInHandle capture = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(input->OpenSamples(&capture, 0, watch, &rate), MMSYSERR_NOERROR);
  EXPECT_EQ(rate, 48000.0);
  ASSERT_EQ(input->StartSamples(capture, 256), MMSYSERR_NOERROR);
  const MidiOutHandle handle = OpenOn(*midi, *recorder);
  ASSERT_NE(handle, kNoMidiOut);
  EXPECT_FALSE(midi->Lost(handle));

  recorder.reset();
  server->Stop();
  EXPECT_EQ(watch.WaitForEnd(std::chrono::seconds(10)), "The JACK server shut down.");
  EXPECT_TRUE(midi->Lost(handle));
  EXPECT_NE(midi->ShortMsg(handle, 0x7BB0), MMSYSERR_NOERROR);
  EXPECT_EQ(input->Close(capture), MMSYSERR_NOERROR);
  EXPECT_EQ(midi->Close(handle), MMSYSERR_NOERROR);

  // The old server's name goes with it before the new one is announced.
  server.reset();
  server = std::make_unique<JackServer>();
  ASSERT_TRUE(server->Running());
  EXPECT_GT(input->GetNumDevs(), 1u);
  EXPECT_EQ(midi->GetNumDevs(), 1u);
}

}  // namespace
}  // namespace kelvane
