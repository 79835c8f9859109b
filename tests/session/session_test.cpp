// A session that ends while a run is in progress (the window closed, the program ending) stops
// the run as the Stop button does, so that no note is left sounding on the receiver.
#include "session/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/classic/tracker.h"
#include "analysis/midi_status.h"
#include "session/kept_devices.h"
#include "tests/support/classic_settings.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

// The session owns its drivers; this one hands every call to a recorder that outlives it.
class MidiOutToRecorder : public MidiOutDriver {
 public:
  explicit MidiOutToRecorder(RecordingMidiOutDriver& recorder) : recorder_(recorder) {}
  unsigned GetNumDevs() override { return recorder_.GetNumDevs(); }
  MmResult DeviceName(unsigned deviceId, std::string* name) override {
    return recorder_.DeviceName(deviceId, name);
  }
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override {
    return recorder_.Open(handle, deviceId);
  }
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override {
    return recorder_.ShortMsg(handle, message);
  }
  MmResult Close(MidiOutHandle handle) override { return recorder_.Close(handle); }

 private:
  RecordingMidiOutDriver& recorder_;
};

constexpr uint8_t kSystemReset = 0xFF;
constexpr uint8_t kAllNotesOff = 123;

Settings HarmonicOnChannelOne() {
  Settings settings;
  settings.analysis = AnalysisKind::kHarmonic;
  return settings;
}

TEST(SessionTest, EndingMidRunStopsTheRunAndSilencesItsChannels) {
  struct Case {
    std::string name;
    Settings settings;
    // What the run's Stop sends last.
    uint32_t last;
  };
  const std::vector<Case> cases = {
      {"classic", ClassicSettings(), PackShortMsg(kSystemReset)},
      {"harmonic", HarmonicOnChannelOne(), PackShortMsg(kControlChange, kAllNotesOff, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMidiOutDriver recorder;
    {
      RecordingDevicesUi ui;
      testing::RecordingHost host;
      Session session(ui, host, host);
      session.UseWaveIn(std::make_unique<ScriptedWaveInDriver>());
      session.UseMidiOut(std::make_unique<MidiOutToRecorder>(recorder));
      session.Devices().SetSettings(c.settings);
      ASSERT_TRUE(session.Devices().wInInit());
      std::vector<std::string> entries;
      ASSERT_TRUE(session.Devices().Port().mOutDevicesInit(&entries));
      Settings settings = c.settings;
      settings.midiOutput = EntryChoice(entries, 0);
      session.Devices().SetSettings(settings);
      session.Run().Start1Click();
      ASSERT_TRUE(session.Run().Running()) << (ui.errors.empty() ? "" : ui.errors.back());
      recorder.ClearMessages();
    }
    const std::vector<uint32_t> sent = recorder.Messages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.last);
    EXPECT_TRUE(recorder.OpenHandles().empty());
  }
}

}  // namespace
}  // namespace kelvane
