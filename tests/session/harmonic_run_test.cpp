// The harmonic mode of a run: its settings, the float route it opens at the device's own rate,
// and Stop, which ends every note before All Notes Off and lets nothing follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/classic/analysis_thread.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "app/demo/pluck_synth.h"
#include "session/harmonic_settings.h"
#include "session/run_control.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

class TestUi : public DevicesUi {
 public:
  SettingsInput ReadSettings() override { return settings; }
  int MidiSelection() override { return 0; }
  void ShowError(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex);
    boxes.push_back(caption + ": " + text);
  }
  void SetSt1(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    st1.push_back(text);
  }
  SettingsInput settings;
  std::mutex mutex;
  std::vector<std::string> boxes, st1;
};

class TestHost : public AnalysisHost, public RunView {
 public:
  void SetLostBlocks(int32_t) override {}
  bool GraphEnabled() override { return graph; }
  void ShowCurve(const uint16_t*, int32_t binCount) override {
    std::lock_guard<std::mutex> lock(mutex);
    curveBins.push_back(binCount);
  }
  void StopWithMessage(const char*) override {}
  void ReportFailure(const char*) override {}
  void SetRunButton(bool, const char*) override {}
  void GraphStarted(int32_t bins, int32_t semitones) override { axes.push_back({bins, semitones}); }
  void GraphStopped() override {}

  bool graph = false;
  std::mutex mutex;
  std::vector<int32_t> curveBins;
  std::vector<std::pair<int32_t, int32_t>> axes;
};

SettingsInput Harmonic(const std::string& channel = "1") {
  SettingsInput in;
  in.analysisIndex = kHarmonicAnalysisIndex;
  in.channel = channel;
  return in;
}

class HarmonicRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetParameters();
    ResetNotes();
    ui.settings = Harmonic();
    std::vector<std::string> entries;
    ASSERT_TRUE(devices.mOutDevicesInit(&entries));
  }
  void TearDown() override { ResetParameters(); }

  // Hands `samples` to the capture in pieces of the sizes a sound card's callback has.
  void Play(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 441) {
      const std::size_t end = std::min(to, at + 441);
      ASSERT_TRUE(
          waveIn.DeliverSamples(std::vector<float>(samples.begin() + at, samples.begin() + end)));
    }
  }

  ScriptedWaveInDriver waveIn;
  RecordingMidiOutDriver midiOut;
  TestUi ui;
  TestHost host;
  BlockHandoff handoff;
  TFFTThread thread{handoff, host};
  WaveDevices devices{waveIn, midiOut, ui, handoff};
  RunControl run{devices, thread, host};
};

bool IsNoteOn(uint32_t m) {
  return (m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) != 0;
}
bool IsNoteOff(uint32_t m) {
  return (m & 0xF0) == 0x80 || ((m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) == 0);
}

TEST_F(HarmonicRunTest, OpensTheFloatRouteAtTheDevicesRateAndAsksForWholeHops) {
  waveIn.SetSampleRate(96000);
  host.graph = true;
  run.Start1Click();
  ASSERT_TRUE(run.Running());
  // The device is neither asked about nor opened in the dialog's block format.
  EXPECT_EQ(waveIn.GetCalls().query, 0);
  EXPECT_EQ(waveIn.GetCalls().prepare, 0);
  HarmonicSettings settings;
  settings.sampleRate = 96000;
  EXPECT_EQ(waveIn.Granularity(), HarmonicAnalyser(settings).HopSize());
  EXPECT_EQ(host.axes, (std::vector<std::pair<int32_t, int32_t>>{{kHarmonicNoteCount, 0}}));
  ASSERT_TRUE(waveIn.DeliverSamples(std::vector<float>(waveIn.Granularity() * 3, 0.0f)));
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.curveBins, std::vector<int32_t>{kHarmonicNoteCount});
  }
  run.Stop1Click();
  EXPECT_FALSE(waveIn.IsOpen());
}

TEST_F(HarmonicRunTest, TakesOnlyRatesTheAnalysisTakes) {
  struct Case {
    double rate;
    bool runs;
  };
  const Case cases[] = {{8000, false}, {22049, false}, {22050, true},
                        {44100, true}, {192000, true}, {192001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ui.boxes.clear();
    waveIn.SetSampleRate(c.rate);
    run.Start1Click();
    EXPECT_EQ(run.Running(), c.runs);
    EXPECT_EQ(waveIn.IsOpen(), c.runs);
    EXPECT_EQ(ui.boxes.empty(), c.runs);
    run.Stop1Click();
    EXPECT_FALSE(waveIn.IsOpen());
  }
}

// Stop in the middle of sounding notes, on one channel and as MPE.
TEST_F(HarmonicRunTest, StopEndsEveryNoteThenSilencesEveryChannelAndNothingFollows) {
  std::vector<Pluck> plucks;
  for (int i = 0; i < 4; ++i) plucks.push_back({0.2 + 0.3 * i, 4.0, 45 + 5 * i, 0.5});
  for (const char* channel : {"1", "MPE"}) {
    SCOPED_TRACE(channel);
    ui.settings = Harmonic(channel);
    waveIn.SetSampleRate(44100);
    const std::vector<float> signal = RenderPlucks(plucks, 44100);
    run.Start1Click();
    ASSERT_TRUE(run.Running());
    midiOut.ClearMessages();
    ASSERT_NO_FATAL_FAILURE(Play(signal, 0, 44100 * 2));
    run.Stop1Click();
    EXPECT_FALSE(waveIn.DeliverSamples(std::vector<float>(4410, 0.1f)));
    const std::vector<uint32_t> sent = midiOut.Messages();

    ASSERT_GE(sent.size(), 32u);
    const std::size_t tail = sent.size() - 32;
    for (uint32_t channelIndex = 0; channelIndex < 16; ++channelIndex) {
      EXPECT_EQ(sent[tail + 2 * channelIndex], PackShortMsg(0xB0 | channelIndex, 123, 0));
      EXPECT_EQ(sent[tail + 2 * channelIndex + 1], 0xFFu);
    }
    // Before All Notes Off every Note On has had its Note Off, on its channel.
    int notesOn = 0;
    std::vector<int> sounding(16 * 128, 0);
    for (std::size_t i = 0; i < tail; ++i) {
      const uint32_t m = sent[i];
      const int key = static_cast<int>((m & 0x0F) * 128 + ((m >> 8) & 0x7F));
      if (IsNoteOn(m)) {
        ++notesOn;
        ++sounding[static_cast<std::size_t>(key)];
      } else if (IsNoteOff(m)) {
        --sounding[static_cast<std::size_t>(key)];
      }
    }
    EXPECT_GT(notesOn, 0);
    EXPECT_TRUE(std::all_of(sounding.begin(), sounding.end(), [](int n) { return n == 0; }));
  }
}

TEST(HarmonicSettings, ReadsChannelGatePolyphonyAndOctave) {
  struct Case {
    const char* name;
    const char* polyphony;
    const char* octave;
    const char* channel;
    const char* gate;
    bool accepted;
    HarmonicChoice choice;
  };
  const Case cases[] = {
      {"FirstValues", "6", "0", "1", "-60", true, {6, 0, 1, -60}},
      {"LastChannel", "1", "2", "16", "-120", true, {1, 2, 16, -120}},
      {"Mpe", "15", "-3", "MPE", "0", true, {15, -3, kMpeChannel, 0}},
      {"MpeAnyCase",
       "6",
       "-1 (not recommended)",
       " mpe ",
       "-42.5",
       true,
       {6, -1, kMpeChannel, -42.5}},
      {"ChannelZero", "6", "0", "0", "-60", false, {}},
      {"ChannelSeventeen", "6", "0", "17", "-60", false, {}},
      {"ChannelWord", "6", "0", "one", "-60", false, {}},
      {"ChannelEmpty", "6", "0", "", "-60", false, {}},
      {"GateAboveFullScale", "6", "0", "1", "1", false, {}},
      {"GateTooLow", "6", "0", "1", "-121", false, {}},
      {"GateWord", "6", "0", "1", "quiet", false, {}},
      {"GateWithUnit", "6", "0", "1", "-60 dB", false, {}},
      {"NoPolyphony", "0", "0", "1", "-60", false, {}},
      {"MorePolyphonyThanMemberChannels", "16", "0", "1", "-60", false, {}},
      {"OctaveTooHigh", "6", "4", "1", "-60", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsInput in = Harmonic(c.channel);
    in.polyphony = c.polyphony;
    in.octave = c.octave;
    in.gate = c.gate;
    HarmonicChoice choice{9, 9, 9, 9};
    const std::optional<std::string> refusal = ReadHarmonicChoice(in, &choice);
    EXPECT_EQ(!refusal.has_value(), c.accepted);
    const HarmonicChoice expected = c.accepted ? c.choice : HarmonicChoice{9, 9, 9, 9};
    EXPECT_EQ(choice.polyphony, expected.polyphony);
    EXPECT_EQ(choice.octaveShift, expected.octaveShift);
    EXPECT_EQ(choice.channel, expected.channel);
    EXPECT_EQ(choice.gateDb, expected.gateDb);
  }
}

TEST_F(HarmonicRunTest, RefusedSettingsShowInvalidSettingAndTheClassicOnesStayAsTheyWere) {
  const int32_t rate = SampleRate;
  const int32_t bytes = BufBytes;
  ui.settings.gate = "+3";
  ui.settings.rate = "8000";
  ui.settings.bufSize = "512";
  EXPECT_FALSE(devices.ApplySettings());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0], "Invalid Setting: The gate must be a level from -120 to 0 dBFS.");
  ui.settings.gate = "-50";
  EXPECT_TRUE(devices.ApplySettings());
  EXPECT_TRUE(devices.Harmonic());
  EXPECT_EQ(devices.HarmonicSettings().gateDb, -50);
  EXPECT_EQ(SampleRate, rate);
  EXPECT_EQ(BufBytes, bytes);
}

}  // namespace
}  // namespace kelvane
