// What the window shows of the harmonic analysis: the set of sounding notes the events leave,
// the tuner's reading of it, and the input level meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"
#include "analysis/harmonic/harmonic_stream.h"
#include "analysis/harmonic/sounding_notes.h"
#include "analysis/harmonic/tuner.h"
#include "analysis/input_level.h"

namespace kelvane {
namespace {

NoteEvent On(int voice, int note, int velocity, float bend = 0) {
  NoteEvent e;
  e.kind = NoteEventKind::kOn;
  e.voice = voice;
  e.note = static_cast<uint8_t>(note);
  e.velocity = static_cast<uint8_t>(velocity);
  e.bend = bend;
  return e;
}
NoteEvent Bend(int voice, int note, float bend) {
  NoteEvent e = On(voice, note, 0, bend);
  e.kind = NoteEventKind::kBend;
  return e;
}
NoteEvent Off(int voice, int note) {
  NoteEvent e = On(voice, note, 0);
  e.kind = NoteEventKind::kOff;
  return e;
}

std::string Shown(const TunerReading& r) {
  if (!r.sounding) return "-";
  char name[12];
  return std::string(NoteName(r.note, name)) + (r.cents < 0 ? " " : " +") + std::to_string(r.cents);
}

// Before it has heard enough audio to measure, the tuner goes by the analysis' own pitch.
std::string Tuned(const SoundingNotes& notes, int octaveShift = 0) {
  return Shown(Tuner(44100).Read(notes, octaveShift));
}

// Harmonic tone with a guitar's falling partials.
std::vector<float> Tone(double hz, double seconds, double rate, double level = 0.3) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * hz * h * t) / h;
    out[i] = static_cast<float>(level * v / 2);
  }
  return out;
}

TEST(SoundingNotes, FollowTheEventsByVoice) {
  struct Case {
    const char* what;
    std::vector<NoteEvent> events;
    std::string tuner;
    int count;
  };
  const Case cases[] = {
      {"nothing yet", {}, "-", 0},
      {"one note a little sharp", {On(0, 69, 90, 0.10f)}, "A4 +10", 1},
      {"a bend moves it", {On(0, 69, 90), Bend(0, 69, -0.07f)}, "A4 -7", 1},
      {"a bend past half a semitone names the next note",
       {On(0, 64, 90), Bend(0, 64, 0.62f)},
       "F4 -38",
       1},
      {"the strongest of a chord",
       {On(0, 40, 70), On(1, 47, 110, 0.04f), On(2, 52, 70)},
       "B2 +4",
       3},
      {"of equals the lowest", {On(0, 52, 80, 0.02f), On(1, 45, 80, -0.03f)}, "A2 -3", 2},
      {"an ended note is gone", {On(0, 45, 100), On(1, 52, 60), Off(0, 45)}, "E3 +0", 1},
      {"a voice struck again replaces its note", {On(0, 45, 100), On(0, 47, 50)}, "B2 +0", 1},
      {"an end for a voice that never started is no harm", {Off(3, 60), On(0, 60, 9)}, "C4 +0", 1},
      {"a bend for a voice that never started is no harm", {Bend(3, 60, 0.3f)}, "-", 0},
  };
  for (const Case& c : cases) {
    SoundingNoteSet set;
    for (const NoteEvent& e : c.events) set.OnNoteEvent(e);
    EXPECT_EQ(Tuned(set.Notes()), c.tuner) << c.what;
    EXPECT_EQ(set.Notes().count, c.count) << c.what;
  }
}

TEST(SoundingNotes, MoreVoicesThanTheSetHoldsAreDroppedNotWrittenPastIt) {
  SoundingNoteSet set;
  for (int v = 0; v < kMaxSoundingNotes + 4; ++v) set.OnNoteEvent(On(v, 40 + v, 64));
  EXPECT_EQ(set.Notes().count, kMaxSoundingNotes);
  for (int v = 0; v < kMaxSoundingNotes + 4; ++v) set.OnNoteEvent(Off(v, 40 + v));
  EXPECT_EQ(set.Notes().count, 0);
}

TEST(SoundingNotes, TheTunerNamesThePlayedStringNotTheShiftedNote) {
  SoundingNoteSet set;
  set.OnNoteEvent(On(0, 57 + 12, 90, 0.05f));
  EXPECT_EQ(Tuned(set.Notes(), 1), "A3 +5");
  EXPECT_EQ(Tuned(set.Notes(), 0), "A4 +5");
}

TEST(SoundingNotes, PitchesReadAsTheNearestNoteAndCents) {
  const std::pair<double, const char*> cases[] = {
      {440.0, "A4 +0"},
      {440.0 * std::pow(2.0, 10.0 / 1200), "A4 +10"},
      {440.0 * std::pow(2.0, -10.0 / 1200), "A4 -10"},
      {82.4069, "E2 +0"},
      {440.0 * std::pow(2.0, 49.4 / 1200), "A4 +49"},
      {440.0 * std::pow(2.0, 50.6 / 1200), "A#4 -49"},
      {440.0 * std::pow(2.0, -50.6 / 1200), "G#4 +49"},
      {0.0, "-"},
      {-3.0, "-"},
      {NAN, "-"},
  };
  for (const auto& [hz, shown] : cases) EXPECT_EQ(Shown(ReadPitch(hz)), shown) << hz;
}

TEST(SoundingNotes, NoteNames) {
  const std::pair<int, const char*> cases[] = {{40, "E2"},  {45, "A2"}, {59, "B3"}, {60, "C4"},
                                               {61, "C#4"}, {69, "A4"}, {88, "E6"}, {0, "C-1"}};
  for (const auto& [note, name] : cases) {
    char text[12];
    EXPECT_STREQ(NoteName(note, text), name) << note;
  }
}

// Kinds of tone the tuner is asked about.
enum class Sound { kSine, kHeld, kPluck };

// A pure tone, a held tone with a guitar's falling partials, or a plucked string: an attack of
// noise, partials that die away the faster the higher they are, the whole fading.
std::vector<float> Sounded(Sound sound, double hz, double seconds, double rate) {
  if (sound == Sound::kHeld) return Tone(hz, seconds, rate);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  uint32_t noise = 12345;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    if (sound == Sound::kSine) {
      out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t));
      continue;
    }
    double v = 0;
    for (int h = 1; h <= 8; ++h) {
      v += std::exp(-t * (0.8 + 0.5 * h)) * std::sin(2 * std::numbers::pi * hz * h * t) / h;
    }
    noise = noise * 1664525u + 1013904223u;
    const double burst = t < 0.01 ? (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) : 0;
    out[i] = static_cast<float>(0.3 * v + 0.5 * burst);
  }
  return out;
}

class NoMessages : public MessageSink {
 public:
  void OnMessage(double, uint32_t) override {}
};

// Pure tones (which the analysis may place an octave low), held tones and a plucked string,
// at either rate and at other reference pitches: from the time the tuner has a whole window of
// the note, it reads the note and its cents exactly on a held tone, and within a cent on a
// pluck, which fades and starts with noise.
TEST(SoundingNotes, TheTunerReadsTonesToTheCent) {
  struct Case {
    const char* what;
    Sound sound;
    double hz;
    double reference;
    int note;
    int cents;
  };
  const double cent = std::pow(2.0, 1.0 / 1200);
  const Case cases[] = {
      {"sine A4", Sound::kSine, 440.0, 440, 69, 0},
      {"sine E4", Sound::kSine, 329.63, 440, 64, 0},
      {"sine A4 10 cents sharp", Sound::kSine, 440.0 * std::pow(cent, 10), 440, 69, 10},
      {"sine low E 20 cents flat", Sound::kSine, 82.4069 * std::pow(cent, -20), 440, 40, -20},
      {"held A4 10 cents sharp", Sound::kHeld, 440.0 * std::pow(cent, 10), 440, 69, 10},
      {"held low E 5 cents flat", Sound::kHeld, 82.4069 * std::pow(cent, -5), 440, 40, -5},
      {"plucked G3 3 cents sharp", Sound::kPluck, 195.998 * std::pow(cent, 3), 440, 55, 3},
      {"plucked B3", Sound::kPluck, 246.942, 440, 59, 0},
      {"held A4 at A = 432", Sound::kHeld, 432.0, 432, 69, 0},
      {"sine D4 at A = 415, 7 cents flat", Sound::kSine,
       415.0 * std::pow(2.0, -7.0 / 12) * std::pow(cent, -7), 415, 62, -7},
  };
  for (const Case& c : cases) {
    for (const double rate : {44100.0, 48000.0}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(static_cast<int>(rate)));
      HarmonicSettings settings;
      settings.sampleRate = rate;
      SoundingNoteSet set;
      NoMessages none;
      HarmonicStream stream(settings, HarmonicTuning{}, 1, none, &set, c.reference);
      Tuner tuner(rate, c.reference);
      const std::vector<float> tone = Sounded(c.sound, c.hz, 1.2, rate);
      const std::size_t hop = stream.Core().HopSize();
      std::vector<TunerReading> readings;
      for (std::size_t at = 0; at + hop <= tone.size(); at += hop) {
        stream.Process(tone.data() + at, hop);
        tuner.Add(tone.data() + at, hop);
        const TunerReading r = tuner.Read(set.Notes(), 0);
        if (r.sounding) readings.push_back(r);
      }
      ASSERT_GT(readings.size(), 150u);
      const int slack = c.sound == Sound::kPluck ? 1 : 0;
      for (std::size_t i = 25; i < readings.size(); ++i) {
        const int cents = (readings[i].note - c.note) * 100 + readings[i].cents;
        ASSERT_LE(std::abs(cents - c.cents), slack)
            << "reading " << i << ": " << Shown(readings[i]);
      }
    }
  }
}

TEST(InputLevel, ReadsPeakAndRmsInDbfs) {
  struct Case {
    const char* what;
    double amplitude;
    float peakDb;
    float rmsDb;
    bool clipping;
  };
  const Case cases[] = {
      {"silence", 0.0, kSilenceDb, kSilenceDb, false},
      {"a sine at -20 dBFS", 0.1, -20.0f, -23.01f, false},
      {"a sine at -6 dBFS", 0.5012, -6.0f, -9.01f, false},
      {"a sine at full scale clips", 1.0, 0.0f, -3.01f, true},
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    InputLevelMeter meter(rate);
    std::vector<float> sine(static_cast<std::size_t>(rate * 2));
    for (std::size_t i = 0; i < sine.size(); ++i) {
      sine[i] = static_cast<float>(c.amplitude * std::sin(2 * std::numbers::pi * 1000 * i / rate));
    }
    meter.Add(sine.data(), sine.size());
    const InputLevel level = meter.Reading();
    EXPECT_NEAR(level.peakDb, c.peakDb, 0.1) << c.what;
    EXPECT_NEAR(level.rmsDb, c.rmsDb, 0.1) << c.what;
    EXPECT_EQ(level.clipping, c.clipping) << c.what;
  }
}

TEST(InputLevel, APeakFallsBackAndAClipIsForgottenAfterASecond) {
  const double rate = 44100;
  InputLevelMeter meter(rate);
  const float click = 1.0f;
  meter.Add(&click, 1);
  EXPECT_TRUE(meter.Reading().clipping);
  std::vector<float> quiet(static_cast<std::size_t>(rate / 2), 0.0f);
  meter.Add(quiet.data(), quiet.size());
  EXPECT_NEAR(meter.Reading().peakDb, -10.0f, 0.1);  // 20 dB a second
  EXPECT_TRUE(meter.Reading().clipping);
  meter.Add(quiet.data(), quiet.size());
  meter.Add(quiet.data(), 100);
  EXPECT_FALSE(meter.Reading().clipping);
  // A sample that is no number is no level.
  const float broken[] = {NAN, NAN};
  InputLevelMeter fresh(rate);
  fresh.Add(broken, 2);
  EXPECT_EQ(fresh.Reading().peakDb, kSilenceDb);
  EXPECT_FALSE(fresh.Reading().clipping);
}

// The meter takes a broken sample as the analysis does: one far beyond full scale is a clip,
// so a second after it the bar and the peak line show the playing again, not the spike falling
// from hundreds of dB. A loud but possible overload is shown as it is.
TEST(InputLevel, ABrokenSampleIsShownAsTheClipTheAnalysisTakesItFor) {
  struct Case {
    const char* what;
    float spike;
    float peakDbAfterASecond;  // the peak line falls 20 dB a second
  };
  const Case cases[] = {
      {"1e10", 1e10f, -20.0f},
      {"-1e10", -1e10f, -20.0f},
      {"infinity", INFINITY, -20.0f},
      {"just past the bound", 8.5f, -20.0f},
      {"four times full scale", 4.0f, -7.96f},
      {"not a number", NAN, -30.0f},
  };
  const double rate = 48000;
  // A sine at -30 dBFS around the spike.
  std::vector<float> playing(static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < playing.size(); ++i) {
    playing[i] = static_cast<float>(0.03162 * std::sin(2 * std::numbers::pi * 440 * i / rate));
  }
  for (const Case& c : cases) {
    InputLevelMeter meter(rate);
    meter.Add(playing.data(), playing.size());
    meter.Add(&c.spike, 1);
    EXPECT_EQ(meter.Reading().clipping, !std::isnan(c.spike)) << c.what;
    meter.Add(playing.data(), playing.size());
    const InputLevel level = meter.Reading();
    EXPECT_NEAR(level.peakDb, c.peakDbAfterASecond, 0.1) << c.what;
    EXPECT_NEAR(level.rmsDb, -33.0f, 0.5) << c.what;
  }
}

}  // namespace
}  // namespace kelvane
