// The MIDI output's thread: what the analyses put in reaches the driver in order with its time,
// a refused message is offered again a bounded number of times, a full ring drops instead of
// waiting, and a driver that takes its time never holds the analysis back.
#include "session/midi_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "app/demo/pluck_synth.h"
#include "devices/midi/midi_file_out.h"
#include "session/kept_devices.h"
#include "session/run_control.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

const uint32_t kNoteOn = PackShortMsg(0x90, 45, 45);

// A device whose every send takes 50 ms, as a slow system's would, and whose first send does
// not return before the test lets it: until then the driver has taken one message at most.
class SlowDriver : public RecordingMidiOutDriver {
 public:
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override {
    entered_.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(gateMutex_);
      gateCv_.wait(lock, [this] { return open_; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return RecordingMidiOutDriver::ShortMsg(handle, message);
  }
  MmResult ShortMsgAt(MidiOutHandle handle, uint32_t message, double) override {
    return ShortMsg(handle, message);
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(gateMutex_);
      open_ = true;
    }
    gateCv_.notify_all();
  }
  uint64_t Entered() const { return entered_.load(); }

 private:
  std::mutex gateMutex_;
  std::condition_variable gateCv_;
  bool open_ = false;
  std::atomic<uint64_t> entered_{0};
};

MidiOutHandle OpenFirst(MidiOutDriver& driver) {
  MidiOutHandle handle = kNoMidiOut;
  EXPECT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  return handle;
}

struct RefusalCase {
  std::string name;
  unsigned refuseNext;
  bool refuseAll;
  uint64_t offers;
  bool accepted;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class SendRetryTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SendRetryTest, OffersAgainABoundedNumberOfTimes) {
  const RefusalCase& c = GetParam();
  RecordingMidiOutDriver driver;
  MidiOutput output(driver);
  output.Attach(OpenFirst(driver));
  driver.RefuseNext(c.refuseNext);
  driver.RefuseAll(c.refuseAll);
  output.OnMessage(kUnstamped, kNoteOn);
  output.Flush();
  EXPECT_EQ(driver.Offers(), c.offers);
  EXPECT_EQ(driver.Messages(),
            c.accepted ? std::vector<uint32_t>{kNoteOn} : std::vector<uint32_t>{});
  EXPECT_EQ(output.Dropped(), c.accepted ? 0u : 1u);
}

constexpr uint64_t kTries = MidiOutput::kSendTries;

INSTANTIATE_TEST_SUITE_P(
    Refusals, SendRetryTest,
    ::testing::Values(RefusalCase{"AcceptedAtOnce", 0, false, 1, true},
                      RefusalCase{"AcceptedOnSecondOffer", 1, false, 2, true},
                      RefusalCase{"AcceptedOnLastOffer", kTries - 1, false, kTries, true},
                      RefusalCase{"DroppedAfterLastOffer", kTries, false, kTries, false},
                      RefusalCase{"RefusedForGood", 0, true, kTries, false}),
    [](const auto& info) { return info.param.name; });

TEST(MidiOutput, RefusingDeviceCostsEachMessageItsOffersAndTheTrackerGoesOn) {
  RecordingMidiOutDriver driver;
  MidiOutput output(driver);
  output.Attach(OpenFirst(driver));
  driver.RefuseAll(true);
  ClassicAnalyser a(ClassicParams{}, output);
  std::array<uint16_t, kMaxBins> m{};
  m[5] = 45;
  m[9] = 30;
  a.UpdateNotes(m.data());
  a.AllNotesOff();
  output.Flush();
  // Two Note Ons with their bends, then the 32 of All Notes Off: each dropped, none held.
  EXPECT_EQ(output.Dropped(), 36u);
  EXPECT_EQ(driver.Offers(), 36 * kTries);
  EXPECT_EQ(a.PrevNotes[5].Velocity, 45);
}

TEST(MidiOutput, WithoutADeviceNothingGoesOutUncountedButNotesAreTracked) {
  RecordingMidiOutDriver driver;
  MidiOutput output(driver);
  ClassicAnalyser a(ClassicParams{}, output);
  std::array<uint16_t, kMaxBins> m{};
  m[5] = 45;
  a.UpdateNotes(m.data());
  a.AllNotesOff();
  output.Flush();
  EXPECT_EQ(driver.Offers(), 0u);
  EXPECT_EQ(output.Dropped(), 0u);
  EXPECT_EQ(a.PrevNotes[5].Velocity, 45);
  // Nothing left over reaches a device attached afterwards.
  output.Attach(OpenFirst(driver));
  output.Flush();
  EXPECT_EQ(driver.Offers(), 0u);
}

TEST(MidiOutput, MessagesKeepTheirOrderAndTheirTimes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "kelvane-midi-output-test.mid";
  MidiFileOutDriver driver(path.string());
  MidiOutput output(driver);
  const MidiOutHandle handle = OpenFirst(driver);
  output.Attach(handle);
  // An unstamped message takes the time the device gives it.
  driver.SetTime(7.0);
  const std::vector<std::pair<double, uint32_t>> sent = {
      {1.5, kNoteOn}, {kUnstamped, PackShortMsg(0xE0, 0, 64)}, {2.25, PackShortMsg(0x80, 45, 0)}};
  for (const auto& [seconds, message] : sent) output.OnMessage(seconds, message);
  output.Detach();
  const std::vector<TimedMessage> recorded = driver.Messages();
  ASSERT_EQ(recorded.size(), 3u);
  const double times[] = {1.5, 7.0, 2.25};
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].message, sent[i].second);
    EXPECT_EQ(recorded[i].time, times[i]);
  }
}

TEST(MidiOutput, AFullRingDropsAndCountsInsteadOfWaiting) {
  SlowDriver driver;
  MidiOutput output(driver, 4);
  output.Attach(OpenFirst(driver));
  // The message the driver is held in still takes its place until it has gone out.
  for (int i = 0; i < 10; ++i) output.OnMessage(kUnstamped, PackShortMsg(0x90, 40 + i, 45));
  EXPECT_EQ(output.Dropped(), 6u);
  driver.Open();
  output.Detach();
  EXPECT_EQ(driver.Messages().size(), 4u);
}

TEST(MidiOutputPace, TheAnalysisKeepsItsPaceWhileTheDriverTakes50msPerMessage) {
  ScriptedWaveInDriver waveIn;
  SlowDriver midiOut;
  RecordingDevicesUi ui;
  testing::RecordingHost host;
  WaveDevices devices{waveIn, midiOut, ui, host, host};
  RunControl run{devices, host};
  Settings settings;
  settings.analysis = AnalysisKind::kHarmonic;
  std::vector<std::string> entries;
  ASSERT_TRUE(devices.Port().mOutDevicesInit(&entries));
  settings.midiOutput = EntryChoice(entries, 0);
  devices.SetSettings(settings);
  waveIn.SetSampleRate(44100);

  std::vector<Pluck> plucks;
  for (int i = 0; i < 6; ++i) plucks.push_back({0.2 + 0.4 * i, 0.3, 45 + 3 * i, 0.5});
  std::vector<float> signal = RenderPlucks(plucks, 44100);
  signal.resize(44100 * 3, 0.0f);
  run.Start1Click();
  ASSERT_TRUE(run.Running());
  // Each delivery returns once the analysis has taken it: the whole recording is analysed
  // here, every hop of it, while the driver is still on its first message.
  for (std::size_t at = 0; at < signal.size(); at += 441) {
    const std::size_t end = std::min(signal.size(), at + 441);
    ASSERT_TRUE(
        waveIn.DeliverSamples(std::vector<float>(signal.begin() + at, signal.begin() + end)));
  }
  EXPECT_LE(midiOut.Entered(), 1u);

  midiOut.Open();
  run.Stop1Click();
  // Nothing lost on the way: every pluck's note, found while the driver was held, then All
  // Notes Off.
  const std::vector<uint32_t> sent = midiOut.Messages();
  EXPECT_EQ(devices.Midi().Dropped(), 0u);
  const auto noteOns = std::count_if(sent.begin(), sent.end(), [](uint32_t m) {
    return (m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) != 0;
  });
  EXPECT_GE(noteOns, static_cast<long>(plucks.size()));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), PackShortMsg(0xB0, 123, 0));
}

}  // namespace
}  // namespace kelvane
