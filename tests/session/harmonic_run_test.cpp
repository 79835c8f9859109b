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
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

Settings Harmonic(const std::string& channel = "1") {
  Settings in;
  in.analysis = AnalysisKind::kHarmonic;
  EXPECT_EQ(ReadSetting(Setting::kChannel, channel, &in), std::nullopt);
  // The first MIDI entry, whatever its name.
  in.midiOutput = {"", 0};
  return in;
}

class HarmonicRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devices.SetSettings(Harmonic());
    std::vector<std::string> entries;
    ASSERT_TRUE(devices.Port().mOutDevicesInit(&entries));
  }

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
  RecordingDevicesUi ui;
  testing::RecordingHost host;
  WaveDevices devices{waveIn, midiOut, ui, host, host};
  RunControl run{devices, host};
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
  HarmonicSettings settings;
  settings.sampleRate = 96000;
  EXPECT_EQ(waveIn.Granularity(), HarmonicAnalyser(settings).HopSize());
  EXPECT_EQ(host.axes, (std::vector<std::pair<int32_t, int32_t>>{{kHarmonicNoteCount, 0}}));
  ASSERT_TRUE(waveIn.DeliverSamples(std::vector<float>(waveIn.Granularity() * 3, 0.0f)));
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    ASSERT_EQ(host.curves.size(), 1u);
    EXPECT_EQ(host.curves[0].size(), static_cast<std::size_t>(kHarmonicNoteCount));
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
    ui.errors.clear();
    waveIn.SetSampleRate(c.rate);
    run.Start1Click();
    EXPECT_EQ(run.Running(), c.runs);
    EXPECT_EQ(waveIn.IsOpen(), c.runs);
    EXPECT_EQ(ui.errors.empty(), c.runs);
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
    devices.SetSettings(Harmonic(channel));
    waveIn.SetSampleRate(44100);
    const std::vector<float> signal = RenderPlucks(plucks, 44100);
    run.Start1Click();
    ASSERT_TRUE(run.Running());
    midiOut.ClearMessages();
    ASSERT_NO_FATAL_FAILURE(Play(signal, 0, 44100 * 2));
    run.Stop1Click();
    EXPECT_FALSE(waveIn.DeliverSamples(std::vector<float>(4410, 0.1f)));
    const std::vector<uint32_t> sent = midiOut.Messages();

    // All Notes Off on the channels the run plays on: channel 1 alone, or the whole MPE zone;
    // no System Reset, which would wipe the receiver's MPE configuration.
    const uint32_t channels = std::string(channel) == "MPE" ? 16 : 1;
    ASSERT_GE(sent.size(), channels);
    const std::size_t tail = sent.size() - channels;
    for (uint32_t channelIndex = 0; channelIndex < channels; ++channelIndex) {
      EXPECT_EQ(sent[tail + channelIndex], PackShortMsg(0xB0 | channelIndex, 123, 0));
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xFFu), 0);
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

TEST_F(HarmonicRunTest, RefusedSettingsShowInvalidSettingAndTheClassicOnesStayAsTheyWere) {
  const ClassicAnalyser* classic = devices.Applier().Classic().Analyser();
  Settings settings = Harmonic();
  settings.gate = 3_dB;
  settings.sampleRateHz = 8000;
  settings.blockSamples = 512;
  devices.SetSettings(settings);
  EXPECT_FALSE(devices.ApplySettings());
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], "Invalid Setting: The gate must be a level from -120 to 0 dBFS, not 3.");
  settings.gate = -50_dB;
  devices.SetSettings(settings);
  EXPECT_TRUE(devices.ApplySettings());
  EXPECT_TRUE(devices.Applier().Harmonic());
  EXPECT_EQ(devices.Applier().HarmonicSettings().gate, -50_dB);
  EXPECT_EQ(devices.Applier().Classic().Analyser(), classic);
}

}  // namespace
}  // namespace kelvane
