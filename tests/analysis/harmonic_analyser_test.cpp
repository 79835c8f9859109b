#include "analysis/harmonic/harmonic_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/analysis/harmonic_test_signal.h"

namespace kelvane {
namespace {

using testing::Analyse;
using testing::NoteRecorder;
using testing::Pluck;
using testing::RenderPlucks;
using testing::SentNote;

// A case's error budget: every pluck must come out as its note within `delay` of its start;
// at most `extra` other notes may appear. Each case runs with the search alone and with the
// note detector (the default); the detector's known costs on these plucks add to the budget:
// a found note waits for the detector's onset peak, and a fresh attack's strong upper partials
// can start short notes of their own (see HarmonicSettings::noteDetector).
struct NoteCase {
  std::string name;
  std::vector<Pluck> plucks;
  double seconds = 1.5;
  double rate = 44100;
  double gainDb = 0;
  double delay = 0.035;
  int extra = 0;
  int missing = 0;
  double detectorDelay = 0;  // added with the detector
  int detectorExtra = 0;
};

std::ostream& operator<<(std::ostream& out, const NoteCase& c) {
  return out << c.name;
}

struct Outcome {
  int missing = 0;
  int extra = 0;
  double worstDelay = 0;
  std::string text;
};

Outcome Compare(const NoteCase& c, const NoteRecorder& recorder) {
  Outcome outcome;
  std::vector<bool> used(recorder.notes.size(), false);
  for (const Pluck& p : c.plucks) {
    const int note = static_cast<int>(std::lround(p.midi));
    bool found = false;
    for (std::size_t i = 0; i < recorder.notes.size() && !found; ++i) {
      const auto& n = recorder.notes[i];
      if (!used[i] && n.note == note && n.on >= p.start && n.on <= p.start + c.delay) {
        used[i] = found = true;
        outcome.worstDelay = std::max(outcome.worstDelay, n.on - p.start);
      }
    }
    if (!found) ++outcome.missing;
  }
  outcome.extra = static_cast<int>(std::count(used.begin(), used.end(), false));
  for (const auto& n : recorder.notes) {
    outcome.text += " " + std::to_string(n.note) + "@" + std::to_string(n.on).substr(0, 5) + "-" +
                    std::to_string(n.off).substr(0, 5);
  }
  return outcome;
}

std::vector<Pluck> Strum(std::vector<double> notes, double start, double apart, double duration) {
  std::vector<Pluck> plucks;
  for (double n : notes) {
    Pluck p;
    p.midi = n;
    p.start = start;
    p.duration = duration;
    p.amplitude = 0.12;
    plucks.push_back(p);
    start += apart;
  }
  return plucks;
}

std::vector<NoteCase> Cases() {
  std::vector<NoteCase> cases;
  for (int note : {40, 45, 50, 55, 59, 64, 69, 76, 84, 88}) {
    Pluck p;
    p.midi = note;
    cases.push_back({"single_" + std::to_string(note), {p}, 1.0});
    // A lone pluck is the strongest note of its frames from the first and is confirmed early;
    // the long window that parts the low strings' partials answers later.
    cases.back().delay = note < 55 ? 0.04 : note < 69 ? 0.02 : 0.015;
    // With the detector the middle and high strings, which the search confirms soonest, wait
    // for its onset peak: a hop later in the middle, up to three above.
    if (note >= 64) {
      cases.back().detectorDelay = 0.015;
    } else if (note >= 55) {
      cases.back().detectorDelay = 0.006;
    }
  }
  cases.push_back({"scale", {}, 2.2});
  for (int i = 0; i < 8; ++i) {
    Pluck p;
    p.midi = 55 + std::array{0, 2, 4, 5, 7, 9, 11, 12}[i];
    p.start = 0.1 + 0.25 * i;
    p.duration = 0.24;
    cases.back().plucks.push_back(p);
  }
  // The detector hears the octave of a fresh attack's strong second partial now and then
  // (here over the C4); the synthetic pluck's partials fall slower than a string's.
  cases.back().detectorExtra = 1;
  cases.push_back({"e_major_strum", Strum({40, 47, 52, 56, 59, 64}, 0.1, 0.012, 1.0), 1.5});
  cases.back().delay = 0.1;
  cases.back().missing = 3;
  cases.push_back({"c_major_arpeggio", Strum({48, 52, 55, 60, 64}, 0.1, 0.2, 1.4), 1.8});
  // Each string among the ringing ones takes a few more frames to stand out.
  cases.back().delay = 0.06;
  cases.back().detectorExtra = 2;
  {
    Pluck first;
    first.midi = 57;
    first.duration = 0.5;
    Pluck again = first;
    again.start = 0.45;
    cases.push_back({"reattack", {first, again}, 1.2});
  }
  {
    // A soft pluck under the level a louder string set: its salience jumps at its onset but
    // stays below the share of the level that a note without such a jump needs.
    Pluck ringing;
    ringing.midi = 52;
    ringing.duration = 1.0;
    Pluck soft;
    soft.midi = 60;
    soft.start = 0.6;
    soft.amplitude = 0.1;
    cases.push_back({"soft_note_over_a_ringing_one", {ringing, soft}, 1.4});
    cases.back().delay = 0.045;
  }
  {
    Pluck p;
    p.midi = 60;
    p.start = 0.1;
    cases.push_back({"quiet_minus_40_db", {p}, 1.0, 44100, -40, 0.02});
    cases.back().detectorDelay = 0.015;
  }
  for (double rate : {22050.0, 48000.0, 96000.0, 192000.0}) {
    cases.push_back({"rate_" + std::to_string(static_cast<int>(rate)),
                     Strum({45, 57, 64, 72}, 0.1, 0.3, 0.28), 1.5, rate});
    // The 57's attack over the ringing 45 starts a cluster at its 5th-7th partials.
    cases.back().detectorExtra = 7;
  }
  return cases;
}

class HarmonicNotes : public ::testing::TestWithParam<std::tuple<NoteCase, bool>> {};

TEST_P(HarmonicNotes, FindsEveryPluckWithinItsBudget) {
  const auto& [original, detector] = GetParam();
  NoteCase c = original;
  if (detector) {
    c.delay += c.detectorDelay;
    c.extra += c.detectorExtra;
  }
  HarmonicSettings settings;
  settings.sampleRate = c.rate;
  settings.noteDetector = detector;
  const NoteRecorder recorder =
      Analyse(RenderPlucks(c.plucks, c.rate, c.seconds, c.gainDb), settings, 512);
  const Outcome outcome = Compare(c, recorder);
  EXPECT_LE(outcome.missing, c.missing) << "notes:" << outcome.text;
  EXPECT_LE(outcome.extra, c.extra) << "notes:" << outcome.text;
  if (outcome.missing < c.missing) {
    std::printf("[ WARNING  ] %s: %d notes missed where %d may be\n", c.name.c_str(),
                outcome.missing, c.missing);
  }
  if (outcome.missing == 0 && outcome.worstDelay < 0.5 * c.delay) {
    std::printf("[ WARNING  ] %s: worst delay %.1f ms is far inside its budget of %.0f ms\n",
                c.name.c_str(), 1000 * outcome.worstDelay, 1000 * c.delay);
  }
  if (outcome.extra < c.extra) {
    std::printf("[ WARNING  ] %s: %d extra notes where %d are allowed\n", c.name.c_str(),
                outcome.extra, c.extra);
  }
}

INSTANTIATE_TEST_SUITE_P(Plucks, HarmonicNotes,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "_detector" : "_search");
                         });

std::vector<Pluck> Phrase() {
  std::vector<Pluck> plucks = Strum({45, 52, 57, 60, 64}, 0.1, 0.01, 0.6);
  for (int i = 0; i < 4; ++i) {
    Pluck p;
    p.midi = 69 + 2 * i;
    p.start = 0.8 + 0.2 * i;
    p.duration = 0.18;
    plucks.push_back(p);
  }
  Pluck bent;
  bent.midi = 62;
  bent.start = 1.7;
  bent.bend = 1;
  bent.bendStart = 0.1;
  plucks.push_back(bent);
  return plucks;
}

TEST(HarmonicAnalyser, DampedNotesEndSoonAfterTheDamping) {
  struct Case {
    double midi;
    double duration;
    double budget;  // seconds from the damping to the Note Off
  };
  for (const Case& c : {Case{45, 0.4, 0.06}, Case{57, 0.25, 0.05}, Case{64, 0.6, 0.05},
                        Case{76, 0.3, 0.05}, Case{84, 0.15, 0.04}}) {
    Pluck p;
    p.midi = c.midi;
    p.duration = c.duration;
    const NoteRecorder recorder = Analyse(RenderPlucks({p}, 44100, 1.2), HarmonicSettings{});
    ASSERT_EQ(recorder.notes.size(), 1u) << "note " << c.midi;
    const double damped = p.start + c.duration;
    EXPECT_GT(recorder.notes[0].off, damped) << "note " << c.midi;
    EXPECT_LT(recorder.notes[0].off, damped + c.budget) << "note " << c.midi;
    if (recorder.notes[0].off < damped + 0.5 * c.budget) {
      std::printf("[ WARNING  ] note %g ended %.1f ms after its damping, far inside %.0f ms\n",
                  c.midi, 1000 * (recorder.notes[0].off - damped), 1000 * c.budget);
    }
  }
}

TEST(HarmonicAnalyser, EventsDoNotDependOnHowTheInputIsCut) {
  const std::vector<float> signal = RenderPlucks(Phrase(), 44100, 2.5);
  const NoteRecorder whole = Analyse(signal, HarmonicSettings{}, signal.size());
  ASSERT_FALSE(whole.notes.empty());
  for (std::size_t chunk : {1, 37, 4096}) {
    const NoteRecorder cut = Analyse(signal, HarmonicSettings{}, chunk);
    ASSERT_EQ(cut.events.size(), whole.events.size()) << "chunks of " << chunk;
    for (std::size_t i = 0; i < cut.events.size(); ++i) {
      const NoteEvent& a = cut.events[i];
      const NoteEvent& b = whole.events[i];
      EXPECT_TRUE(a.seconds == b.seconds && a.kind == b.kind && a.voice == b.voice &&
                  a.note == b.note && a.velocity == b.velocity && a.bend == b.bend)
          << "event " << i << " with chunks of " << chunk;
    }
  }
}

TEST(HarmonicAnalyser, FinishEndsEveryNoteAtTheLastHop) {
  // Cut off while the chord still rings.
  const std::vector<float> signal =
      RenderPlucks(Strum({40, 47, 52, 56}, 0.05, 0.01, 2), 44100, 0.6);
  HarmonicAnalyser analyser(HarmonicSettings{});
  NoteRecorder recorder;
  analyser.Feed(signal.data(), signal.size(), recorder);
  ASSERT_GT(recorder.sounding, 0);
  analyser.Finish(recorder);
  EXPECT_EQ(recorder.sounding, 0);
  const double lastHop = static_cast<double>(analyser.Hops() * analyser.HopSize()) / 44100;
  for (const auto& note : recorder.notes) {
    EXPECT_GE(note.off, note.on);
    EXPECT_LE(note.off, lastHop + 1e-9);
  }
  EXPECT_DOUBLE_EQ(recorder.events.back().seconds, lastHop);
}

TEST(HarmonicAnalyser, SilenceAndInputBelowTheGateStartNothing) {
  struct Case {
    const char* name;
    double gainDb;
    Decibels gate;
  };
  for (const Case& c :
       {Case{"digital silence", -400, kDefaultGate}, Case{"below the default gate", -62, -60_dB},
        Case{"below a raised gate", -25, -20_dB}}) {
    HarmonicSettings settings;
    settings.gate = c.gate;
    // The loudest peak of the phrase is about -8 dBFS.
    const std::vector<float> signal = RenderPlucks(Phrase(), 44100, 2.5, c.gainDb - 1);
    const NoteRecorder recorder = Analyse(signal, settings);
    EXPECT_TRUE(recorder.events.empty()) << c.name << ": " << recorder.events.size() << " events";
  }
}

TEST(HarmonicAnalyser, NotesDoNotDependOnTheInputLevel) {
  const std::vector<Pluck> phrase = Phrase();
  const NoteRecorder loud = Analyse(RenderPlucks(phrase, 44100, 2.5), HarmonicSettings{});
  ASSERT_FALSE(loud.notes.empty());
  for (double gainDb : {-12.0, -24.0, -40.0}) {
    const NoteRecorder quiet =
        Analyse(RenderPlucks(phrase, 44100, 2.5, gainDb), HarmonicSettings{});
    ASSERT_EQ(quiet.notes.size(), loud.notes.size()) << gainDb << " dB";
    for (std::size_t i = 0; i < loud.notes.size(); ++i) {
      EXPECT_EQ(quiet.notes[i].note, loud.notes[i].note) << gainDb << " dB";
      EXPECT_NEAR(quiet.notes[i].on, loud.notes[i].on, 0.012) << gainDb << " dB";
      EXPECT_NEAR(quiet.notes[i].velocity, loud.notes[i].velocity, 12) << gainDb << " dB";
    }
  }
}

TEST(HarmonicAnalyser, VelocityFollowsTheAttackAgainstRecentPlaying) {
  // Medium plucks set the player's level; then a soft one and a hard one.
  std::vector<Pluck> plucks;
  const double amplitudes[] = {0.15, 0.15, 0.15, 0.15, 0.04, 0.15, 0.5};
  for (int i = 0; i < 7; ++i) {
    Pluck p;
    p.midi = 60 + 2 * (i % 3);
    p.start = 0.1 + 0.3 * i;
    p.duration = 0.25;
    p.amplitude = amplitudes[i];
    plucks.push_back(p);
  }
  // The velocity is the search's; the detector's extra start at the hard pluck's upper partials
  // would only shift the notes' places here.
  HarmonicSettings settings;
  settings.noteDetector = false;
  const NoteRecorder recorder = Analyse(RenderPlucks(plucks, 44100, 2.4), settings, 512);
  ASSERT_EQ(recorder.notes.size(), plucks.size());
  const int medium = recorder.notes[5].velocity;
  EXPECT_LT(recorder.notes[4].velocity + 15, medium);
  EXPECT_GT(recorder.notes[6].velocity, medium + 15);
  for (int i = 1; i < 4; ++i)
    EXPECT_NEAR(recorder.notes[i].velocity, recorder.notes[0].velocity, 8);
}

TEST(HarmonicAnalyser, PolyphonyCapsTheSoundingNotes) {
  const std::vector<float> signal =
      RenderPlucks(Strum({40, 47, 52, 56, 59, 64}, 0.1, 0.03, 1.0), 44100, 1.5);
  for (int polyphony : {1, 2, 3}) {
    HarmonicSettings settings;
    settings.polyphony = polyphony;
    const NoteRecorder recorder = Analyse(signal, settings);
    EXPECT_GE(recorder.mostSounding, 1);
    EXPECT_LE(recorder.mostSounding, polyphony);
    for (const auto& note : recorder.notes) EXPECT_LT(note.voice, polyphony);
  }
}

TEST(HarmonicAnalyser, OctaveShiftMovesNotesAndKeepsThemInRange) {
  Pluck low;
  low.midi = 45;
  Pluck high;
  high.midi = 84;
  high.start = 0.6;
  const std::vector<float> signal = RenderPlucks({low, high}, 44100, 1.2);
  struct Case {
    int shift;
    int low;
    int high;
  };
  for (const Case& c : {Case{0, 45, 84}, Case{1, 57, 96}, Case{-2, 21, 60}, Case{4, 93, 120},
                        Case{-4, 9, 36}, Case{10, 117, 120}, Case{-10, 9, 0}}) {
    HarmonicSettings settings;
    settings.octaveShift = c.shift;
    const NoteRecorder recorder = Analyse(signal, settings);
    ASSERT_EQ(recorder.notes.size(), 2u) << "shift " << c.shift;
    EXPECT_EQ(recorder.notes[0].note, c.low) << "shift " << c.shift;
    EXPECT_EQ(recorder.notes[1].note, c.high) << "shift " << c.shift;
  }
}

TEST(HarmonicAnalyser, BendsFollowTheSoundingPitch) {
  struct Case {
    double bend;
    double tolerance;
  };
  for (const Case& c : {Case{1, 0.1}, Case{2, 0.15}, Case{-1, 0.1}}) {
    Pluck p;
    p.midi = 57;
    p.duration = 0.9;
    p.bend = c.bend;
    p.bendStart = 0.2;
    p.bendDuration = 0.2;
    const NoteRecorder recorder = Analyse(RenderPlucks({p}, 44100, 1.2), HarmonicSettings{});
    ASSERT_EQ(recorder.notes.size(), 1u) << "bend " << c.bend;
    EXPECT_EQ(recorder.notes[0].note, 57);
    ASSERT_FALSE(recorder.bends.empty()) << "bend " << c.bend;
    // Before the glide the pitch is the note's; at its end, the bent one.
    float beforeGlide = 0;
    for (const NoteEvent& e : recorder.events) {
      if (e.seconds < p.start + p.bendStart) beforeGlide = e.bend;
    }
    EXPECT_NEAR(beforeGlide, 0, 0.1);
    float held = 0;
    for (const NoteEvent& e : recorder.bends) {
      if (e.seconds < p.start + 0.8) held = e.bend;
    }
    EXPECT_NEAR(held, c.bend, c.tolerance) << "bend " << c.bend;
    // Rate-limited: never more than one bend per voice and hop.
    EXPECT_LE(recorder.bends.size(), static_cast<std::size_t>(0.9 / (256.0 / 44100)));
  }
}

TEST(HarmonicAnalyser, SalienceShowsTheSoundingNote) {
  Pluck p;
  p.midi = 60;
  p.duration = 1;
  const std::vector<float> signal = RenderPlucks({p}, 44100, 0.5);
  HarmonicAnalyser analyser(HarmonicSettings{});
  NoteRecorder recorder;
  analyser.Feed(signal.data(), signal.size(), recorder);
  const float* salience = analyser.Salience();
  int loudest = 0;
  for (int i = 0; i < kHarmonicNoteCount; ++i) {
    EXPECT_GE(salience[i], 0);
    EXPECT_LE(salience[i], 1);
    if (salience[i] > salience[loudest]) loudest = i;
  }
  EXPECT_EQ(kHarmonicLowNote + loudest, 60);
  EXPECT_GT(salience[loudest], 0.5f);
}

// Sounds that hold still are not struck again and again: a held sine in the low strings'
// range, mains hum on a pickup, a pluck whose tail is a pure fundamental. The search alone
// strikes each again tens of times; with the note detector only its own onset peak starts a
// sounding pitch again.
TEST(HarmonicAnalyser, SteadyTonesAreNotStruckAgainWithTheDetector) {
  HarmonicSettings settings;
  settings.noteDetector = true;
  struct Case {
    std::string name;
    std::vector<std::pair<double, double>> partials;  // Hz, amplitude
    double seconds;
    double fadeIn;     // seconds
    std::size_t most;  // notes
  };
  const std::vector<Case> cases = {
      {"sine 82 Hz", {{82.4, 0.25}}, 5, 0.005, 1},
      {"sine 110 Hz", {{110, 0.25}}, 5, 0.005, 1},
      {"sine 150 Hz", {{150, 0.25}}, 5, 0.005, 1},
      {"sine 196 Hz", {{196, 0.25}}, 5, 0.005, 1},
      {"mains hum 50 + 100 Hz at -20 dBFS", {{50, 0.07}, {100, 0.03}}, 10, 0.5, 1},
  };
  for (const Case& c : cases) {
    const double rate = 44100;
    std::vector<float> signal(static_cast<std::size_t>(c.seconds * rate));
    for (std::size_t i = 0; i < signal.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      double x = 0;
      for (const auto& [hz, amplitude] : c.partials) x += amplitude * std::sin(2 * M_PI * hz * t);
      signal[i] = static_cast<float>(x * std::min(1.0, t / c.fadeIn));
    }
    const NoteRecorder recorder = Analyse(signal, settings, 512);
    EXPECT_LE(recorder.notes.size(), c.most) << c.name;
  }
  // A pluck's partials fade fast and leave its fundamental ringing alone for seconds.
  Pluck pluck;
  pluck.midi = 45;
  pluck.duration = 4;
  std::vector<float> signal = RenderPlucks({pluck}, 44100, 4.5);
  const double f0 = 110;
  for (std::size_t i = static_cast<std::size_t>(0.1 * 44100); i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / 44100 - 0.1;
    signal[i] += static_cast<float>(0.15 * std::exp(-t / 3) * std::sin(2 * M_PI * f0 * t));
  }
  const NoteRecorder recorder = Analyse(signal, settings, 512);
  EXPECT_EQ(recorder.notes.size(), 1u) << "a pluck with a pure tail";
}

// A pure tone is one note at its own pitch: the octave below holds the tone as its second
// partial, and the weak noise peaks of a whitened spectrum once made it a note there too. The
// note detector, which has heard no pure tone in training, confirms them only up to the middle
// of the neck; above, the search alone is asked.
TEST(HarmonicAnalyser, APureToneIsOneNoteAtItsOwnPitch) {
  constexpr double kRate = 48000;
  struct Case {
    double hz;
    int midi;
    bool detector;
  };
  for (const Case& c : std::vector<Case>{{82.41, 40, true},
                                         {196.0, 55, true},
                                         {329.63, 64, true},
                                         {440.0, 69, true},
                                         {659.26, 76, false},
                                         {987.77, 83, false}}) {
    std::vector<float> tone(static_cast<std::size_t>(3 * kRate));
    for (std::size_t i = 0; i < tone.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      tone[i] = static_cast<float>(0.5 * std::min(1.0, t / 0.01) * std::sin(2 * M_PI * c.hz * t));
    }
    HarmonicSettings settings;
    settings.sampleRate = kRate;
    for (bool detector : {false, c.detector}) {
      settings.noteDetector = detector;
      const NoteRecorder recorder = Analyse(tone, settings, 512);
      ASSERT_EQ(recorder.notes.size(), 1u) << c.hz << " Hz, detector " << detector;
      EXPECT_EQ(recorder.notes[0].note, c.midi) << c.hz << " Hz, detector " << detector;
    }
  }
}

// A pick's noise alone (short bursts of broadband noise, which raise the detector's onsets at
// every pitch at once) is no note at all.
TEST(HarmonicAnalyser, PickNoiseAloneIsNoNote) {
  constexpr double kRate = 44100;
  // Three picks' clicks: 4 ms of white noise falling away within a millisecond or two.
  std::vector<float> noise(static_cast<std::size_t>(1.5 * kRate), 0.0f);
  uint32_t seed = 12345;
  for (double start : {0.2, 0.6, 1.0}) {
    const auto first = static_cast<std::size_t>(start * kRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.004 * kRate); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double white = static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1;
      noise[first + i] =
          static_cast<float>(0.5 * white * std::exp(-static_cast<double>(i) / (0.0015 * kRate)));
    }
  }
  HarmonicSettings settings;
  settings.sampleRate = kRate;
  for (bool detector : {true, false}) {
    SCOPED_TRACE(detector ? "with the detector" : "the search alone");
    settings.noteDetector = detector;
    EXPECT_TRUE(Analyse(noise, settings, 512, HarmonicTuning{}).notes.empty());
  }
}

// One sample far beyond full scale (a broken float file, a glitching driver) is a click like
// any clipped sample: it neither deafens the analysis while the level reference falls back
// from it nor invents notes. Every pluck from half a second after the spike on is found as
// without it. The click is an attack as loud as any, so the detector may strike the string
// ringing through it once more while the click leaves its long window; no other note starts.
TEST(HarmonicAnalyser, ASingleSpikeIsAClippedSampleAndTheLevelRecoversSoon) {
  std::vector<Pluck> plucks;
  for (int i = 0; i < 10; ++i) {
    Pluck p;
    p.midi = 52 + (i * 5) % 17;
    p.start = 0.1 + 0.35 * i;
    p.duration = 0.3;
    p.amplitude = 0.2;
    plucks.push_back(p);
  }
  const std::vector<float> clean = RenderPlucks(plucks, 44100, 3.8);
  const NoteRecorder expected = Analyse(clean, HarmonicSettings{});
  ASSERT_EQ(expected.notes.size(), plucks.size());
  constexpr double kSpikeAt = 0.93;
  constexpr double kRecovery = 0.5;
  for (float spike : {7.9f, 8.5f, -50.0f, 1e6f, -1e10f, 1e30f, INFINITY, NAN}) {
    std::vector<float> signal = clean;
    signal[static_cast<std::size_t>(kSpikeAt * 44100)] = spike;
    const NoteRecorder got = Analyse(signal, HarmonicSettings{});
    std::vector<SentNote> after;
    for (const SentNote& n : got.notes) {
      if (n.on > kSpikeAt + kRecovery) after.push_back(n);
    }
    std::vector<SentNote> wanted;
    for (const SentNote& n : expected.notes) {
      if (n.on > kSpikeAt + kRecovery) wanted.push_back(n);
    }
    ASSERT_EQ(after.size(), wanted.size()) << "spike " << spike;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      EXPECT_EQ(after[i].note, wanted[i].note) << "spike " << spike;
      EXPECT_NEAR(after[i].on, wanted[i].on, 0.012) << "spike " << spike;
    }
    std::size_t struckAgain = 0;
    for (const SentNote& n : got.notes) {
      const bool ringing =
          std::any_of(expected.notes.begin(), expected.notes.end(), [&](const SentNote& e) {
            return e.note == n.note && e.on < kSpikeAt && e.off > kSpikeAt;
          });
      if (ringing && n.on > kSpikeAt && n.on < kSpikeAt + kRecovery) ++struckAgain;
    }
    EXPECT_LE(struckAgain, 1u) << "spike " << spike;
    EXPECT_LE(got.notes.size(), expected.notes.size() + struckAgain)
        << "spike " << spike << ": notes invented";
  }
}

// Settings the analysis cannot run are refused when it is made, not met later as a division
// by zero.
TEST(HarmonicAnalyserSettings, RefusesWhatItCannotRunAtConstruction) {
  struct Case {
    const char* name;
    void (*change)(HarmonicSettings&);
    const char* reason;  // part of the message; empty: accepted
  };
  const Case cases[] = {
      {"Lowest", [](HarmonicSettings& s) { s.sampleRate = kLowestHarmonicRate; }, ""},
      {"Highest", [](HarmonicSettings& s) { s.sampleRate = kHighestHarmonicRate; }, ""},
      {"RateZero", [](HarmonicSettings& s) { s.sampleRate = 0; }, "sample rate"},
      {"RateNegative", [](HarmonicSettings& s) { s.sampleRate = -44100; }, "sample rate"},
      {"RateNotANumber", [](HarmonicSettings& s) { s.sampleRate = std::nan(""); }, "sample rate"},
      {"RateBelow", [](HarmonicSettings& s) { s.sampleRate = 8000; }, "sample rate"},
      {"RateAbove", [](HarmonicSettings& s) { s.sampleRate = 384000; }, "sample rate"},
      {"NoPolyphony", [](HarmonicSettings& s) { s.polyphony = 0; }, "polyphony"},
      {"GateNotANumber", [](HarmonicSettings& s) { s.gate = Decibels{std::nan("")}; }, "gate"},
      {"GateLowest", [](HarmonicSettings& s) { s.gate = kLowestGate; }, ""},
      {"GateHighest", [](HarmonicSettings& s) { s.gate = kHighestGate; }, ""},
      {"GateAbove", [](HarmonicSettings& s) { s.gate = 1_dB; }, "gate"},
      {"GateBelow", [](HarmonicSettings& s) { s.gate = -121_dB; }, "gate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarmonicSettings settings;
    c.change(settings);
    if (*c.reason == '\0') {
      EXPECT_NO_THROW(HarmonicAnalyser{settings});
      continue;
    }
    try {
      HarmonicAnalyser analyser(settings);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kelvane
