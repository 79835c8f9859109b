/*
 * Checks how applying settings turns them into analyser parameters, a wave format record and the
 * analysis time line, without opening a device. The fixture wires a fake input driver, a MIDI
 * driver with no devices and a recording UI into the device object under test. A test stores
 * settings, calls ApplySettings, then reads the results from the analyser, from the format the
 * driver was asked about and from the recorded UI text. Settings come either through the dialog's
 * parser or straight from code, because values the parser alters or refuses must also be tested.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/note_table.h"
#include "analysis/classic/params.h"
#include "devices/contract/closed_wave_in.h"
#include "session/settings.h"
#include "session/wave_devices.h"
#include "tests/support/classic_settings.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"

namespace kelvane {
namespace {

// Answers format queries with a chosen code and remembers the last format asked about.
class QueryOnlyWaveIn : public ClosedWaveIn {
 public:
  unsigned GetNumDevs() override { return 1; }
  std::string DeviceName(unsigned) override { return "test input"; }
  MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) override {
    ++queries;
    lastDevice = deviceId;
    // Keeps the raw bytes, since the caller's record need not outlive the call and a test compares
    // it byte for byte. The size is taken from the destination, so the copy cannot overrun it.
    std::memcpy(lastFormat, &format, sizeof lastFormat);
    return answer;
  }

  MmResult answer = MMSYSERR_NOERROR;
  int queries = 0;
  // Starts at a number no test expects, so a check for device 0 passes only if a query really
  // arrived.
  unsigned lastDevice = 99;
  uint8_t lastFormat[18] = {};
};

// Reports no devices and answers the other calls with an error code, so a test here cannot come to
// depend on MIDI output.
class NoMidi : public MidiOutDriver {
 public:
  unsigned GetNumDevs() override { return 0; }
  MmResult DeviceName(unsigned, std::string*) override { return MMSYSERR_BADDEVICEID; }
  MmResult Open(MidiOutHandle*, unsigned) override { return MMSYSERR_BADDEVICEID; }
  MmResult ShortMsg(MidiOutHandle, uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MmResult Close(MidiOutHandle) override { return MMSYSERR_INVALHANDLE; }
};

class ApplySettingsTest : public ::testing::Test {
 protected:
  // Looks the analyser up on each call instead of keeping a reference, so that it stays right when
  // settings are applied again. It dereferences the pointer unchecked, so call it only after
  // ApplySettings has succeeded.
  const ClassicAnalyser& A() { return *devices.Applier().Classic().Analyser(); }
  // Only stores the settings; each test calls ApplySettings itself, so it can change the settings
  // or the driver's answer first.
  void SetUp() override { devices.SetSettings(ClassicSettings()); }

  QueryOnlyWaveIn waveIn;
  NoMidi midi;
  RecordingDevicesUi ui;
  testing::RecordingHost host;
  // Must stay the last member: it is built from the fakes above, which therefore have to be
  // constructed before it and destroyed after it.
  WaveDevices devices{waveIn, midi, ui, host, host};
};

// One input with the results expected from it. The cases fill it by position, so reordering the
// fields silently shifts the expected numbers.
struct DerivedCase {
  const char* name;
  Settings in = ClassicSettings();
  int32_t bufBytes, sampleCount, lowNote, highNote, binCount, sampleScale;
  uint16_t blockAlign;
  uint32_t avgBytes;
  const char* st1;
};

class ApplySettingsDerived : public ApplySettingsTest,
                             public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(ApplySettingsDerived, DerivesParametersFormatAndAnalysisTime) {
  const DerivedCase& c = GetParam();
  devices.SetSettings(c.in);
  ASSERT_TRUE(devices.ApplySettings());
  EXPECT_EQ(A().BufBytes, c.bufBytes);
  EXPECT_EQ(A().SampleCount(), c.sampleCount);
  EXPECT_EQ(A().LowNote, c.lowNote);
  EXPECT_EQ(A().HighNote, c.highNote);
  // Fixed for every case, because an octave shift moves both ends alike: 84 - 40 and 60 - 16 are
  // both 44. Sub-steps raise the bin count instead, 3 of them giving 44 * (3 + 1) = 176.
  EXPECT_EQ(A().NoteRange, 44);
  EXPECT_EQ(A().BinCount, c.binCount);
  EXPECT_EQ(A().SampleScale, c.sampleScale);
  ASSERT_NE(devices.Applier().Classic().Format(), nullptr);
  EXPECT_EQ(devices.Applier().Classic().Format()->nBlockAlign, c.blockAlign);
  EXPECT_EQ(devices.Applier().Classic().Format()->nAvgBytesPerSec, c.avgBytes);
  // The time is the sample count over the rate: 2048 / 42050 s gives 48.7 ms. A zero decimal is
  // dropped, so 8192 / 45000 s shows as 182 ms.
  EXPECT_EQ(ui.LastSt1(), c.st1);
  EXPECT_TRUE(ui.errors.empty());
}

// The settings as the dialog's texts give them.
Settings In(const char* buf, int bits, const char* rate, const char* octave = "0",
            const char* semitones = "0") {
  Settings in = ClassicSettings();
  for (auto [setting, text] : {std::pair{Setting::kBlock, buf},
                               {Setting::kRate, rate},
                               {Setting::kOctave, octave},
                               {Setting::kSemitones, semitones}}) {
    // The dialog reads only the octave's first two characters: its items carry a remark.
    const std::string_view read =
        setting == Setting::kOctave ? std::string_view(text).substr(0, 2) : text;
    // An empty result means the parser took the text. ASSERT_EQ cannot be used here, as it needs a
    // function returning void.
    EXPECT_EQ(ReadSetting(setting, read, &in), std::nullopt) << text;
  }
  // Here bits is a choice, 1 for sixteen bits and anything else for eight, whereas Raw takes the
  // width itself.
  in.sampleBits = bits == 1 ? 16 : 8;
  return in;
}

// Settings made in code, past what the parser lets through.
Settings Raw(int32_t block, int bits, int32_t rate, int32_t octave = 0, int32_t semitones = 0) {
  // Assigns the fields directly, so out-of-range values reach ApplySettings and its own checks are
  // exercised.
  Settings in = ClassicSettings();
  in.blockSamples = block;
  in.sampleBits = bits;
  in.sampleRateHz = rate;
  in.octaveShift = octave;
  in.semitoneSteps = semitones;
  return in;
}

// Sixteen-bit samples double the byte figures: 1024 samples fill 2048 bytes and 42050 Hz becomes
// 84100 bytes per second. Two octaves move the notes by 24, so 40 becomes 16 or 64. A block text
// of 8195 is read as 8192, while 8194 is kept; the times 194.8 and 194.9 ms tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplySettingsDerived,
    ::testing::Values(DerivedCase{"FirstValues", In("2048", 0, "42050"), 2048, 2048, 40, 84, 44,
                                  128, 1, 42050, "Analysis Time = 48.7 ms"},
                      DerivedCase{"SixteenBits", In("1024", 1, "42050"), 2048, 1024, 40, 84, 44,
                                  32768, 2, 84100, "Analysis Time = 24.4 ms"},
                      DerivedCase{"WholeMilliseconds", In("8192", 0, "45000"), 8192, 8192, 40, 84,
                                  44, 128, 1, 45000, "Analysis Time = 182 ms"},
                      DerivedCase{"SmallBlock", In("512", 0, "22050"), 512, 512, 40, 84, 44, 128, 1,
                                  22050, "Analysis Time = 23.2 ms"},
                      DerivedCase{"HalfMillisecond", In("1", 0, "2000"), 1, 1, 40, 84, 44, 128, 1,
                                  2000, "Analysis Time = 0.5 ms"},
                      DerivedCase{"OctaveDownTwice", In("2048", 0, "42050", "-2"), 2048, 2048, 16,
                                  60, 44, 128, 1, 42050, "Analysis Time = 48.7 ms"},
                      DerivedCase{"OctaveUpTwo", In("2048", 0, "42050", "2"), 2048, 2048, 64, 108,
                                  44, 128, 1, 42050, "Analysis Time = 48.7 ms"},
                      DerivedCase{"ThreeSubSteps", In("2048", 0, "42050", "0", "3"), 2048, 2048, 40,
                                  84, 176, 128, 1, 42050, "Analysis Time = 48.7 ms"},
                      DerivedCase{"LargestEightBit", In("8194", 0, "42050"), 8194, 8194, 40, 84, 44,
                                  128, 1, 42050, "Analysis Time = 194.9 ms"},
                      DerivedCase{"LargestSixteenBit", In("8194", 1, "42050"), 16388, 8194, 40, 84,
                                  44, 32768, 2, 84100, "Analysis Time = 194.9 ms"},
                      DerivedCase{"OversizeTakenAs8192", In("8195", 0, "42050"), 8192, 8192, 40, 84,
                                  44, 128, 1, 42050, "Analysis Time = 194.8 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplySettingsTest, FormatRecordIsByteExactAndQueriesDeviceZero) {
  ASSERT_TRUE(devices.ApplySettings());
  const uint8_t expected[18] = {0x01, 0x00, 0x01, 0x00, 0x42, 0xA4, 0x00, 0x00, 0x42,
                                0xA4, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00};
  // Compares both the stored record and the copy the driver received, so the format asked about is
  // shown to be the one kept.
  EXPECT_EQ(std::memcmp(devices.Applier().Classic().Format(), expected, 18), 0);
  EXPECT_EQ(std::memcmp(waveIn.lastFormat, expected, 18), 0);
  EXPECT_EQ(waveIn.lastDevice, 0u);
  EXPECT_EQ(A().Polyphony, 6);
  EXPECT_EQ(A().SampleRate, 42050);
}

TEST_F(ApplySettingsTest, RejectedFormatShowsTheLayersTextAndKeepsSt1) {
  struct Case {
    MmResult code;
    const char* box;
  };
  const Case cases[] = {
      {WAVERR_BADFORMAT, "Wave In Open Error: The device does not support this audio format."},
      {MMSYSERR_BADDEVICEID,
       "Wave In Open Error: The specified device identifier is out of range."},
      {77, "Wave In Open Error: Unknown error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ui.errors.clear();
    // A marker text: if it is still the last one after the refusal, no analysis time was written.
    ui.SetSt1("before");
    waveIn.answer = c.code;
    EXPECT_FALSE(devices.ApplySettings());
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], c.box);
    EXPECT_EQ(ui.LastSt1(), "before");
  }
}

TEST_F(ApplySettingsTest, AnOctaveDownLowersTheLowestNote) {
  devices.SetSettings(In("2048", 0, "42050", "-1"));
  ASSERT_TRUE(devices.ApplySettings());
  EXPECT_EQ(A().OctaveShift, -1);
  // One octave is twelve notes, so the unshifted 40 becomes 28.
  EXPECT_EQ(A().LowNote, 28);
}

TEST_F(ApplySettingsTest, SettingsThatWouldBreakTheBuffersAreRefusedBeforeAnythingChanges) {
  ASSERT_TRUE(devices.ApplySettings());
  // The address is compared after each refusal, so replacing the table would be noticed even if
  // its contents were equal.
  NoteTableBuf* table = A().NoteTable;
  const int32_t bufBytes = A().BufBytes;
  const std::string st1 = ui.LastSt1();
  struct Case {
    const char* what;
    Settings in = ClassicSettings();
  };
  // Some cases sit just past an accepted limit: 3 sub-steps and 8194 samples pass in the derived
  // cases, 4 and 8195 are refused here.
  const Case cases[] = {
      {"sub-steps 4", Raw(2048, 8, 42050, 0, 4)},
      {"sub-steps -1", Raw(2048, 8, 42050, 0, -1)},
      {"buffer 0", Raw(0, 8, 42050)},
      {"buffer -5", Raw(-5, 16, 42050)},
      {"buffer 8195", Raw(8195, 8, 42050)},
      {"bits 12", Raw(2048, 12, 42050)},
      {"rate 0", Raw(2048, 8, 0)},
      {"rate -42050", Raw(2048, 8, -42050)},
      {"octave 4", Raw(1024, 8, 42050, 4)},
      {"octave -4", Raw(1024, 8, 42050, -4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.errors.clear();
    devices.SetSettings(c.in);
    EXPECT_FALSE(devices.ApplySettings());
    // Has to stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(ui.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(ui.errors[0].rfind("Invalid Setting: ", 0), 0u) << ui.errors[0];
    EXPECT_EQ(A().BufBytes, bufBytes);
    EXPECT_EQ(A().Semitones, 0);
    EXPECT_EQ(A().OctaveShift, 0);
    EXPECT_EQ(A().SampleRate, 42050);
    EXPECT_EQ(A().NoteTable, table);
    EXPECT_EQ(ui.LastSt1(), st1);
  }
}

TEST_F(ApplySettingsTest, ApplyingAgainReplacesEveryBufferWithoutLeaking) {
  for (int i = 0; i < 5; ++i) {
    // Switches between 8192 eight-bit samples and 512 sixteen-bit ones, so the buffer size changes
    // on every pass, between 8192 and 1024 bytes. The last pass has i = 4, which is why 8192 is
    // expected below.
    devices.SetSettings(In(i % 2 ? "512" : "8192", i % 2, "42050"));
    ASSERT_TRUE(devices.ApplySettings());
  }
  EXPECT_EQ(A().BufBytes, 8192);
  EXPECT_NE(A().NoteTable, nullptr);
  EXPECT_NE(A().Samples, nullptr);
  EXPECT_NE(A().SpecBuf, nullptr);
}

}  // namespace
}  // namespace kelvane
