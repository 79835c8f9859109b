// The harmonic analysis' stages one at a time, on inputs made to show one behaviour each: the
// peak picker on spectra of a few partials, the salience on pitch grids of a few notes, the
// onset detector on sequences of frames, the note tracker on sequences of pitch grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "analysis/harmonic/harmonic_tuning.h"
#include "analysis/harmonic/note_tracker.h"
#include "analysis/harmonic/onset_detector.h"
#include "analysis/harmonic/pitch_grid.h"
#include "analysis/harmonic/salience.h"
#include "analysis/harmonic/spectral_peaks.h"

namespace kelvane {
namespace {

constexpr std::size_t kBins = 2049;
constexpr double kBinHz = 44100.0 / 4096;

struct Partial {
  double hz;
  double level;
};

// A magnitude spectrum over a flat floor with a Gaussian lobe per partial: its logarithm is a
// parabola, so an exact interpolation finds each partial's frequency exactly.
std::vector<float> Spectrum(const std::vector<Partial>& partials) {
  std::vector<float> magnitudes(kBins, 1e-4f);
  for (const Partial& p : partials) {
    const double centre = p.hz / kBinHz;
    for (std::size_t k = 0; k < kBins; ++k) {
      const double d = (static_cast<double>(k) - centre) / 0.7;
      magnitudes[k] += static_cast<float>(p.level * std::exp(-0.5 * d * d));
    }
  }
  return magnitudes;
}

TEST(HarmonicStages, PeakPickerPutsEachPartialInItsCellAtItsPitch) {
  struct Case {
    const char* name;
    std::vector<Partial> partials;
    std::vector<double> picked;  // Hz
  };
  const Case cases[] = {
      {"one partial", {{220, 1}}, {220}},
      {"a chord's fundamentals",
       {{196, 1}, {247, 0.8}, {294, 0.6}, {392, 0.5}},
       {196, 247, 294, 392}},
      {"below the lowest frequency looked at", {{50, 1}, {440, 1}}, {440}},
      {"above the highest", {{12000, 1}, {440, 1}}, {440}},
      {"a faint partial beside a loud one in its band", {{400, 1}, {432, 0.03}}, {400}},
  };
  const HarmonicTuning tuning;
  SpectralPeakPicker picker(kBins, kBinHz, tuning);
  PitchGrid grid;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picker.Pick(Spectrum(c.partials).data(), grid);
    std::size_t cells = 0;
    for (int i = 0; i < kGridCells; ++i) cells += grid.amplitude[i] > 0;
    EXPECT_EQ(cells, c.picked.size());
    for (double hz : c.picked) {
      const int cell = GridCell(HzToMidi(hz));
      ASSERT_GT(grid.amplitude[cell], 0) << hz << " Hz";
      EXPECT_NEAR(grid.midi[cell], HzToMidi(hz), 0.02) << hz << " Hz";
    }
  }
}

// A grid holding the first `count` partials of each note at 1/h.
PitchGrid Notes(const std::vector<int>& notes, int count, int firstPartial = 1) {
  PitchGrid grid;
  for (int note : notes) {
    for (int h = firstPartial; h < firstPartial + count; ++h) {
      const double midi = note + 12 * std::log2(h);
      const int cell = GridCell(midi);
      grid.amplitude[cell] += static_cast<float>(1.0 / h);
      grid.midi[cell] = static_cast<float>(midi);
      grid.unwhitened[cell] = grid.amplitude[cell];
    }
  }
  return grid;
}

TEST(HarmonicStages, SalienceFindsTheNotesWhosePartialsAreThere) {
  struct Case {
    const char* name;
    PitchGrid grid;
    std::set<int> notes;  // the notes found first, one per note played
  };
  const Case cases[] = {
      {"A2 with eight partials", Notes({45}, 8), {45}},
      {"E4 with four", Notes({64}, 4), {64}},
      {"a fifth, A2 and E3", Notes({45, 52}, 8), {45, 52}},
      {"an open E chord's three lowest", Notes({40, 47, 52}, 8), {40, 47, 52}},
  };
  const HarmonicTuning tuning;
  const HarmonicSalience salience(tuning, 10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PitchGrid grid = c.grid;
    std::vector<float> raw(kHarmonicNoteCount);
    FoundNote found[kMaxNotesPerFrame];
    const int count = salience.Estimate(grid, raw.data(), found, kMaxNotesPerFrame);
    ASSERT_GE(count, static_cast<int>(c.notes.size()));
    std::set<int> first;
    for (std::size_t i = 0; i < c.notes.size(); ++i) first.insert(found[i].note);
    EXPECT_EQ(first, c.notes);
    const int loudest =
        static_cast<int>(std::max_element(raw.begin(), raw.end()) - raw.begin() + kHarmonicLowNote);
    EXPECT_TRUE(c.notes.count(loudest)) << "the loudest raw salience is at " << loudest;
  }
}

TEST(HarmonicStages, OnsetsAreRisesAboveWhatTheSoundingNotesDo) {
  constexpr int kFrames = 120;
  struct Case {
    const char* name;
    float (*level)(int frame);  // the spectrum's level in each frame
    std::vector<int> onsets;    // the frames that must hold one; no other may after frame 60
  };
  const Case cases[] = {
      {"a step up at frame 80", [](int f) { return f < 80 ? 0.01f : 0.5f; }, {80}},
      {"steady", [](int) { return 0.2f; }, {}},
      {"a step down at frame 80", [](int f) { return f < 80 ? 0.5f : 0.01f; }, {}},
      {"a slow swell", [](int f) { return 0.01f * std::pow(1.02f, static_cast<float>(f)); }, {}},
      {"a pluck on a steady swell",
       [](int f) { return 0.01f * std::pow(1.02f, static_cast<float>(f)) + (f < 90 ? 0 : 0.4f); },
       {90}},
  };
  const HarmonicTuning tuning;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnsetDetector onsets(kBins, kBinHz, tuning.hopSeconds, tuning);
    std::vector<int> found;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<float> magnitudes = Spectrum({{220, c.level(f)}, {440, 0.5 * c.level(f)}});
      if (onsets.Detect(magnitudes.data()) && f >= 60) found.push_back(f);
    }
    for (int onset : c.onsets) {
      EXPECT_TRUE(std::count(found.begin(), found.end(), onset)) << "none at " << onset;
    }
    // The rise of a step shows in the two frames its flux spans.
    std::erase_if(found, [&](int f) {
      return std::any_of(c.onsets.begin(), c.onsets.end(), [&](int o) { return f - o == 1; });
    });
    EXPECT_EQ(found.size(), c.onsets.size());
  }
}

// A string sounding `note` from hop `from` up to (not including) hop `to`, its partials at
// `level` / h, falling by `decay` per hop. `struck`: the onset detector hears its attack.
struct Tone {
  int note;
  int from;
  int to;
  float level = 1;
  float decay = 1;
  bool struck = true;
};

// A note the tracker sent: the hops of its Note On and its Note Off (-1: still sounding).
struct SentNote {
  int note;
  int on;
  int off;
  auto operator<=>(const SentNote&) const = default;
};

class SentNotes : public NoteEventSink {
 public:
  explicit SentNotes(double hopSeconds) : hopSeconds_(hopSeconds) {}
  void OnNoteEvent(const NoteEvent& e) override {
    const int hop = static_cast<int>(std::lround(e.seconds / hopSeconds_));
    if (e.kind == NoteEventKind::kOn) notes.push_back({e.note, hop, -1});
    if (e.kind != NoteEventKind::kOff) return;
    for (SentNote& n : notes) {
      if (n.note == e.note && n.off < 0) n.off = hop;
    }
  }
  std::vector<SentNote> notes;

 private:
  double hopSeconds_;
};

// Adds a string's first 8 partials at amplitude/h.
void AddString(PitchGrid& grid, int note, float amplitude) {
  for (int h = 1; h <= 8; ++h) {
    const double midi = note + 12 * std::log2(h);
    const int cell = GridCell(midi);
    grid.amplitude[cell] += amplitude / static_cast<float>(h);
    grid.midi[cell] = static_cast<float>(midi);
    grid.unwhitened[cell] = grid.amplitude[cell];
  }
}

// Runs the tracker hop by hop as the analyser does: the search takes the found notes out of a
// copy of each grid, and the level reference is the running peak of the strongest salience.
class TrackerRun {
 public:
  explicit TrackerRun(const HarmonicSettings& settings)
      : salience_(tuning_, tuning_.highestHz),
        tracker_(settings, tuning_, tuning_.hopSeconds, salience_),
        sent_(tuning_.hopSeconds),
        levelDecay_(static_cast<float>(
            std::pow(10.0, -tuning_.levelDecayDbPerSecond * tuning_.hopSeconds / 20))) {}

  // The detector's outputs are null when it is off.
  void Hop(const PitchGrid& grid, bool onset, const float* detectorOnset = nullptr,
           const float* detectorSounding = nullptr) {
    PitchGrid residual = grid;
    std::vector<float> raw(kHarmonicNoteCount);
    FoundNote found[kMaxNotesPerFrame];
    const int count = salience_.Estimate(residual, raw.data(), found, tuning_.maxNotesPerFrame);
    level_ = std::max(level_ * levelDecay_, count > 0 ? found[0].salience : 0.0f);
    HopFindings findings;
    findings.seconds = hop_ * tuning_.hopSeconds;
    findings.found = found;
    findings.raw = raw.data();
    findings.foundCount = count;
    findings.grid = &grid;
    findings.residual = &residual;
    findings.level = level_;
    findings.onset = onset;
    findings.gateOpen = true;
    findings.detectorOnset = detectorOnset;
    findings.detectorSounding = detectorSounding;
    tracker_.Update(findings, sent_);
    ++hop_;
  }

  // Ends the notes still sounding; the notes sent, in order.
  std::vector<SentNote> Finish() {
    tracker_.Finish(hop_ * tuning_.hopSeconds, sent_);
    std::vector<SentNote> notes = sent_.notes;
    std::sort(notes.begin(), notes.end());
    return notes;
  }

 private:
  const HarmonicTuning tuning_;
  const HarmonicSalience salience_;
  NoteTracker tracker_;
  SentNotes sent_;
  const float levelDecay_;
  float level_ = 0;
  int hop_ = 0;
};

std::string Listed(const std::vector<SentNote>& notes) {
  std::string text;
  for (const SentNote& n : notes) {
    text += " " + std::to_string(n.note) + "@" + std::to_string(n.on) + "-" + std::to_string(n.off);
  }
  return text;
}

// The notes sent are the expected ones, in order, each starting on time or at most `budget` hops
// late.
void ExpectStarts(const std::vector<SentNote>& notes, const std::vector<SentNote>& expected,
                  int budget) {
  const std::string sent = Listed(notes);
  ASSERT_EQ(notes.size(), expected.size()) << "sent:" << sent;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].note, expected[i].note) << "sent:" << sent;
    EXPECT_GE(notes[i].on, expected[i].on) << "sent:" << sent;
    EXPECT_LE(notes[i].on, expected[i].on + budget) << "sent:" << sent;
  }
}

TEST(HarmonicStages, TrackerStartsAndEndsTheNotesTheGridsHold) {
  constexpr int kHops = 90;
  struct Case {
    const char* name;
    std::vector<Tone> tones;
    std::vector<SentNote> expected;
    int budget;  // hops each start and end may be late by
    int polyphony = 6;
  };
  const Case cases[] = {
      {"a held note", {{57, 10, 50}}, {{57, 10, 50}}, 2},
      {"one frame is noise, not a note", {{57, 10, 11}}, {}, 0},
      {"a fifth struck together", {{45, 10, 60}, {52, 10, 60}}, {{45, 10, 60}, {52, 10, 60}}, 2},
      {"a ringing note struck again",
       {{57, 10, 40, 1, 0.98f}, {57, 40, 80, 1, 0.98f}},
       {{57, 10, 40}, {57, 40, 80}},
       2},
      {"a note whose attack the onset detector missed",
       {{57, 10, 80, 1, 1, false}},
       {{57, 10, 80}},
       3},
      {"one voice: the stronger new note takes it over",
       {{45, 10, 80, 0.3f}, {52, 40, 80}},
       {{45, 10, 40}, {52, 40, 80}},
       2,
       1},
      {"one voice: a weaker new note does not",
       {{45, 10, 80}, {52, 40, 80, 0.3f}},
       {{45, 10, 80}},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarmonicSettings settings;
    settings.polyphony = c.polyphony;
    TrackerRun run(settings);
    for (int hop = 0; hop < kHops; ++hop) {
      PitchGrid grid;
      bool onset = false;
      for (const Tone& t : c.tones) {
        if (hop < t.from || hop >= t.to) continue;
        onset |= t.struck && hop == t.from;
        AddString(grid, t.note, t.level * std::pow(t.decay, static_cast<float>(hop - t.from)));
      }
      run.Hop(grid, onset);
    }
    const std::vector<SentNote> notes = run.Finish();
    ASSERT_EQ(notes.size(), c.expected.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const SentNote& want = c.expected[i];
      const SentNote& got = notes[i];
      // Notes still sounding at the end are ended by Finish.
      const int wantOff = want.off < 0 ? kHops : want.off;
      EXPECT_EQ(got.note, want.note) << "note " << i;
      EXPECT_GE(got.on, want.on) << "note " << i << " starts before it was played";
      EXPECT_LE(got.on, want.on + c.budget) << "note " << i << " starts late";
      EXPECT_GE(got.off, wantOff) << "note " << i << " ends while it still sounds";
      EXPECT_LE(got.off, wantOff + c.budget) << "note " << i << " ends late";
    }
  }
}

// A string's strikes for the tracker with the detector: each strike raises the string's
// partials back to `level`, and the detector's onset peaks at its pitch one hop after it.
struct Strikes {
  int note;
  std::vector<int> hops;
};

// A chord whose strings are struck one after another, as in a strum, or one string of it alone;
// `noise`: every attack also raises the detector's onsets at every ringing pitch to this
// height, as a pick's noise does; `soundingLag`: the detector hears a new string sound this many
// hops after its onset peak. Each strike must start its string's note within kBudget hops of
// being heard and no other note may start.
TEST(HarmonicStages, TrackerStartsEveryStruckStringOfARingingChordAndNoOther) {
  constexpr int kHops = 120;
  constexpr int kBudget = 3;
  struct Case {
    const char* name;
    std::vector<Strikes> strings;
    float noise;
    int soundingLag = 0;
  };
  // An open E chord, strummed down at hop 10 and struck again while it rings at hops 50 and
  // 90, one string a hop after another; then the same with only the G string struck again.
  const int chord[] = {40, 47, 52, 56, 59, 64};
  std::vector<Strikes> strummed;
  std::vector<Strikes> oneAgain;
  for (int s = 0; s < 6; ++s) {
    strummed.push_back({chord[s], {10 + s, 50 + s, 90 + s}});
    oneAgain.push_back(
        {chord[s], chord[s] == 56 ? std::vector<int>{10 + s, 50, 90} : std::vector<int>{10 + s}});
  }
  const Case cases[] = {
      {"a strum struck again twice", strummed, 0.8f},
      {"one string of the chord struck again, the others' onsets raised", oneAgain, 0.8f},
      {"a strum the detector hears sound four hops after its strikes", strummed, 0.8f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerRun run{HarmonicSettings{}};
    std::vector<float> onset(kHarmonicNoteCount, 0.0f);
    std::vector<float> sounding(kHarmonicNoteCount, 0.0f);
    for (int hop = 0; hop < kHops; ++hop) {
      PitchGrid grid;
      std::fill(onset.begin(), onset.end(), 0.0f);
      bool attack = false;
      for (const Strikes& string : c.strings) {
        int last = -1;
        for (int h : string.hops) {
          if (h <= hop) last = h;
          // The detector's onset output peaks the hop after the strike.
          if (hop == h + 1) onset[string.note - kHarmonicLowNote] = 0.9f;
          attack |= hop == h + 1;
        }
        if (last < 0) continue;
        if (hop > string.hops.front() + c.soundingLag)
          sounding[string.note - kHarmonicLowNote] = 0.9f;
        // A ringing string loses half its level in about 25 hops.
        AddString(grid, string.note, std::pow(0.973f, static_cast<float>(hop - last)));
      }
      if (attack) {
        for (int n = 0; n < kHarmonicNoteCount; ++n) {
          if (sounding[n] > 0) onset[n] = std::max(onset[n], c.noise);
        }
      }
      // The strings' attacks run together: the spectral flux sees the strum's first only.
      run.Hop(grid, hop == 10, onset.data(), sounding.data());
    }
    std::vector<SentNote> expected;
    for (const Strikes& string : c.strings) {
      for (int h : string.hops) expected.push_back({string.note, h, -1});
    }
    const std::vector<SentNote> notes = run.Finish();
    std::sort(expected.begin(), expected.end());
    ExpectStarts(notes, expected, c.soundingLag + kBudget);
  }
}

// E3 rings beside a louder A2 and falls under the search's threshold, so its note stops while
// the detector still hears the string ring; at hop 60 a D4 is struck and E3's partials swell
// again. Only a strike of its own, with the detector's onset peak, starts E3 again.
TEST(HarmonicStages, TrackerStartsAStoppedStringAgainOnlyWhenItIsStruck) {
  constexpr int kHops = 100;
  constexpr int kBudget = 4;
  struct Case {
    const char* name;
    bool struckAgain;
  };
  const Case cases[] = {{"the swell of a ringing string", false},
                        {"the string struck again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerRun run{HarmonicSettings{}};
    std::vector<float> onset(kHarmonicNoteCount, 0.0f);
    std::vector<float> sounding(kHarmonicNoteCount, 0.0f);
    for (int hop = 0; hop < kHops; ++hop) {
      std::fill(onset.begin(), onset.end(), 0.0f);
      PitchGrid grid;
      if (hop >= 10) AddString(grid, 45, std::pow(0.99f, static_cast<float>(hop - 10)));
      if (hop >= 10) AddString(grid, 52, hop < 30 || hop >= 60 ? 0.6f : 0.03f);
      if (hop >= 60) AddString(grid, 62, 1.0f);
      if (hop == 11) onset[45 - kHarmonicLowNote] = onset[52 - kHarmonicLowNote] = 0.9f;
      if (hop == 61) onset[62 - kHarmonicLowNote] = 0.9f;
      if (hop == 61 && c.struckAgain) onset[52 - kHarmonicLowNote] = 0.9f;
      if (hop >= 11) sounding[45 - kHarmonicLowNote] = 0.9f;
      if (hop >= 11) sounding[52 - kHarmonicLowNote] = hop < 30 ? 0.9f : 0.5f;
      if (hop >= 61) sounding[62 - kHarmonicLowNote] = 0.9f;
      run.Hop(grid, hop == 10 || hop == 60, onset.data(), sounding.data());
    }
    const std::vector<SentNote> notes = run.Finish();
    std::vector<SentNote> expected = {{45, 10, -1}, {52, 10, 30}, {62, 60, -1}};
    if (c.struckAgain) expected.push_back({52, 60, -1});
    std::sort(expected.begin(), expected.end());
    ExpectStarts(notes, expected, kBudget);
  }
}

// An A2 whose fundamental and odd partials die away after hop 30 while its even ones ring on:
// the spectrum holds A3's partials alone, and the detector hears A3 ring at 0.5. A flux onset at
// hop 40 (a pick's noise) starts no A3; an A3 struck at hop 40, with its onset peak, does.
TEST(HarmonicStages, TrackerTakesARingingNotesPartialsForANewNoteOnlyWhenStruck) {
  constexpr int kHops = 80;
  constexpr int kBudget = 4;
  struct Case {
    const char* name;
    bool struck;
  };
  const Case cases[] = {{"the octave partials of a decaying note", false},
                        {"the octave struck", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerRun run{HarmonicSettings{}};
    std::vector<float> onset(kHarmonicNoteCount, 0.0f);
    std::vector<float> sounding(kHarmonicNoteCount, 0.0f);
    for (int hop = 0; hop < kHops; ++hop) {
      std::fill(onset.begin(), onset.end(), 0.0f);
      PitchGrid grid;
      for (int h = 1; hop >= 10 && h <= 8; ++h) {
        if (h % 2 == 1 && hop >= 30) continue;
        const double midi = 45 + 12 * std::log2(h);
        const int cell = GridCell(midi);
        grid.amplitude[cell] = (h % 2 == 0 ? 2.0f : 1.0f) / static_cast<float>(h);
        grid.midi[cell] = static_cast<float>(midi);
        grid.unwhitened[cell] = grid.amplitude[cell];
      }
      if (hop == 11) onset[45 - kHarmonicLowNote] = 0.9f;
      if (hop == 41 && c.struck) onset[57 - kHarmonicLowNote] = 0.9f;
      if (hop >= 11) sounding[45 - kHarmonicLowNote] = 0.9f;
      if (hop >= 30) sounding[57 - kHarmonicLowNote] = c.struck && hop > 41 ? 0.9f : 0.5f;
      run.Hop(grid, hop == 10 || hop == 40, onset.data(), sounding.data());
    }
    const std::vector<SentNote> notes = run.Finish();
    std::vector<SentNote> expected = {{45, 10, -1}};
    if (c.struck) expected.push_back({57, 40, -1});
    ExpectStarts(notes, expected, kBudget);
  }
}

}  // namespace
}  // namespace kelvane
