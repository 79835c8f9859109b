/*
 * Feed writes samples into a ring and runs AnalyseHop whenever a full hop has arrived. A hop takes
 * two spectra of the same newest audio, merges their peaks into one pitch grid, searches it for
 * notes, and hands the result with level, onset and optional detector readings to the tracker,
 * which gets the sink for its events. The spectra, the level measurement and the detector share
 * the ring and its newest index. Settings and tuning are checked before State is built.
 */
#include "analysis/harmonic/harmonic_analyser.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/harmonic/detector/note_detector.h"
#include "analysis/harmonic/frame_spectrum.h"
#include "analysis/harmonic/note_tracker.h"
#include "analysis/harmonic/onset_detector.h"
#include "analysis/harmonic/pitch_grid.h"
#include "analysis/harmonic/salience.h"
#include "analysis/harmonic/spectral_peaks.h"
#include "analysis/harmonic/tuning_ranges.h"
#include "analysis/input_bound.h"

namespace kelvane {
namespace {

// Rounds to whole samples, at least 16: the default hop of 256/44100 s is 256 samples at 44100 Hz
// and 279 at 48000 Hz.
std::size_t Samples(double seconds, double rate) {
  return std::max<std::size_t>(16, static_cast<std::size_t>(std::lround(seconds * rate)));
}

// At 44100 Hz the share allows 19845 Hz, so the default 10000 Hz holds; at 22050 Hz it lowers the
// limit to 9922.5 Hz.
double HighestHz(const HarmonicTuning& tuning, double rate) {
  return std::min(tuning.highestHz, tuning.highestRateShare * rate);
}

}  // namespace

struct HarmonicAnalyser::State {
  // Members are initialised in declaration order, and later ones read earlier ones, so reordering
  // the fields can break this list. hopSeconds comes from the rounded hop, so it is the true
  // spacing of hops.
  State(const HarmonicSettings& s, const HarmonicTuning& t)
      : settings(s),
        tuning(t),
        hop(Samples(t.hopSeconds, s.sampleRate)),
        hopSeconds(static_cast<double>(hop) / s.sampleRate),
        longSpectrum(Samples(t.longWindowSeconds, s.sampleRate), s.sampleRate, t.longWindowLean),
        shortSpectrum(Samples(t.shortWindowSeconds, s.sampleRate), s.sampleRate, t.shortWindowLean),
        longPeaks(longSpectrum.Bins(), longSpectrum.BinHz(), TuningUpTo(t, s.sampleRate)),
        shortPeaks(shortSpectrum.Bins(), shortSpectrum.BinHz(), TuningUpTo(t, s.sampleRate)),
        salience(t, HighestHz(t, s.sampleRate)),
        onsets(shortSpectrum.Bins(), shortSpectrum.BinHz(), hopSeconds, t),
        detector(MakeDetector()),
        tracker(s, t, hopSeconds, salience),
        levelDecay(static_cast<float>(std::pow(10.0, -t.levelDecayDbPerSecond * hopSeconds / 20))),
        gate(static_cast<float>(s.gate.Amplitude())),
        ring(RingLength(), 0.0f),
        attackLevels(std::max<std::size_t>(
                         1, static_cast<std::size_t>(std::lround(t.attackSeconds / hopSeconds))),
                     0.0f) {
    display.fill(0);
  }

  // The detector comes first so that the ring can hold its longest window.
  std::optional<NoteDetector> MakeDetector() const {
    if (!settings.noteDetector) return std::nullopt;
    return std::optional<NoteDetector>(std::in_place, settings.sampleRate, hop);
  }

  // In a ring shorter than a window, that window's oldest samples would be overwritten before they
  // are read.
  std::size_t RingLength() const {
    const std::size_t own = std::max(longSpectrum.WindowLength(), shortSpectrum.WindowLength());
    return detector ? std::max(own, detector->WindowLength()) : own;
  }

  static HarmonicTuning TuningUpTo(HarmonicTuning t, double rate) {
    t.highestHz = HighestHz(t, rate);
    return t;
  }

  void AnalyseHop(NoteEventSink& sink);

  HarmonicSettings settings;
  HarmonicTuning tuning;
  std::size_t hop;
  double hopSeconds;
  FrameSpectrum longSpectrum;
  FrameSpectrum shortSpectrum;
  SpectralPeakPicker longPeaks;
  SpectralPeakPicker shortPeaks;
  HarmonicSalience salience;
  OnsetDetector onsets;
  std::optional<NoteDetector> detector;
  NoteTracker tracker;
  // Factor per hop: the default 6 dB per second over 256/44100 s gives about 0.996.
  float levelDecay;
  float gate;
  float level = 0;

  std::vector<float> ring;
  std::size_t newest = 0;  // index of the newest sample in the ring
  std::size_t sinceHop = 0;
  uint64_t samples = 0;
  uint64_t hops = 0;
  std::vector<float> attackLevels;  // short-window power of the hops within attackSeconds

  PitchGrid longGrid;
  PitchGrid shortGrid;
  PitchGrid grid;  // the two windows' peaks, each where it resolves them
  PitchGrid residual;
  std::array<FoundNote, kMaxNotesPerFrame> found{};
  std::array<float, kHarmonicNoteCount> raw{};
  std::array<float, kHarmonicNoteCount> display{};
};

void HarmonicAnalyser::State::AnalyseHop(NoteEventSink& sink) {
  ++hops;
  longSpectrum.Analyse(ring.data(), ring.size(), newest);
  shortSpectrum.Analyse(ring.data(), ring.size(), newest);
  longPeaks.Pick(longSpectrum.Magnitudes(), longGrid);
  shortPeaks.Pick(shortSpectrum.Magnitudes(), shortGrid);
  // Low partials crowd together in Hz and need the long window to part; higher ones stand
  // far enough apart for the short window, which answers sooner.
  const int crossover = GridCell(HzToMidi(tuning.crossoverHz));
  for (int c = 0; c < kGridCells; ++c) {
    const PitchGrid& from = c < crossover ? longGrid : shortGrid;
    grid.amplitude[c] = from.amplitude[c];
    grid.midi[c] = from.midi[c];
    grid.unwhitened[c] = from.unwhitened[c];
  }
  // The search is handed a copy, so that grid still holds the full peaks for the tracker.
  residual = grid;
  // found has room for kMaxNotesPerFrame notes, so no larger count may reach Estimate.
  const int maxNotes = std::clamp(tuning.maxNotesPerFrame, 1, kMaxNotesPerFrame);
  const int count = salience.Estimate(residual, raw.data(), found.data(), maxNotes);
  // Rises at once to a stronger note and otherwise falls by levelDecay, also in hops where nothing
  // is found.
  level = std::max(level * levelDecay, count > 0 ? found[0].salience : 0.0f);

  // The input level over the short window: its peak for the gate, its power for attacks.
  const std::size_t shortLength = shortSpectrum.WindowLength();
  float peak = 0;
  double power = 0;
  // Adding the ring's size first keeps the unsigned index from wrapping below zero: with a ring of
  // 2560, newest at 0 and a window of 1024, reading starts at 1537 and ends at 0.
  std::size_t at = (newest + ring.size() + 1 - shortLength) % ring.size();
  for (std::size_t i = 0; i < shortLength; ++i) {
    peak = std::max(peak, std::abs(ring[at]));
    power += static_cast<double>(ring[at]) * ring[at];
    if (++at == ring.size()) at = 0;
  }
  // Replaces the oldest entry, so with the default tuning at 44100 Hz the maximum below covers the
  // last 8 hops.
  attackLevels[hops % attackLevels.size()] = static_cast<float>(power / shortLength);
  const float attackPower = *std::max_element(attackLevels.begin(), attackLevels.end());

  HopFindings findings;
  findings.seconds = static_cast<double>(samples) / settings.sampleRate;
  findings.found = found.data();
  findings.foundCount = count;
  findings.raw = raw.data();
  findings.grid = &grid;
  findings.residual = &residual;
  findings.level = level;
  findings.onset = onsets.Detect(shortSpectrum.Magnitudes());
  findings.gateOpen = peak >= gate;
  // The floor keeps digital silence away from log10(0); it reads as -200 dB.
  findings.attackDb = 10 * std::log10(std::max(attackPower, 1e-20f));
  // Runs on every hop and before Update: the network's history advances one hop per call, and the
  // tracker needs this hop's probabilities.
  if (detector) {
    detector->Analyse(ring.data(), ring.size(), newest);
    findings.detectorOnset = detector->Onset();
    findings.detectorSounding = detector->Sounding();
  }
  tracker.Update(findings, sink);

  for (int i = 0; i < kHarmonicNoteCount; ++i) {
    // A level of 0, as before the first note is found, gives 0 instead of a division by zero.
    display[i] = level > 0 ? std::min(1.0f, raw[i] / level) : 0.0f;
  }
}

namespace {

const HarmonicSettings& Checked(const HarmonicSettings& s) {
  // Written so that a rate that is not a number fails too.
  if (!(s.sampleRate >= kLowestHarmonicRate && s.sampleRate <= kHighestHarmonicRate)) {
    throw std::invalid_argument("the harmonic analysis takes a sample rate from " +
                                std::to_string(kLowestHarmonicRate) + " to " +
                                std::to_string(kHighestHarmonicRate) + " Hz");
  }
  if (s.polyphony < 1) {
    throw std::invalid_argument("the harmonic analysis needs a polyphony of 1 or more");
  }
  if (!InGateRange(s.gate)) throw std::invalid_argument("the gate must be a level in dBFS");
  return s;
}

const HarmonicTuning& Checked(const HarmonicTuning& t) {
  if (auto refusal = CheckTuning(t)) throw std::invalid_argument(*refusal);
  return t;
}

}  // namespace

HarmonicAnalyser::HarmonicAnalyser(const HarmonicSettings& settings)
    : HarmonicAnalyser(settings, HarmonicTuning{}) {}

HarmonicAnalyser::HarmonicAnalyser(const HarmonicSettings& settings, const HarmonicTuning& tuning)
    : state_(std::make_unique<State>(Checked(settings), Checked(tuning))) {}

HarmonicAnalyser::~HarmonicAnalyser() = default;

void HarmonicAnalyser::Feed(const float* samples, std::size_t count, NoteEventSink& sink) {
  State& s = *state_;
  for (std::size_t i = 0; i < count; ++i) {
    // Advancing before the write keeps newest on the last sample written. sinceHop carries over
    // between calls, so 300 samples at a hop of 256 give one analysis and leave 44 counted towards
    // the next.
    if (++s.newest == s.ring.size()) s.newest = 0;
    s.ring[s.newest] = BoundedSample(samples[i]);
    ++s.samples;
    if (++s.sinceHop == s.hop) {
      s.sinceHop = 0;
      s.AnalyseHop(sink);
    }
  }
}

void HarmonicAnalyser::Finish(NoteEventSink& sink) {
  // Samples after the last full hop are left out of the time: after 1000 samples at a hop of 256,
  // sinceHop is 232 and the stamp is that of sample 768.
  state_->tracker.Finish(
      static_cast<double>(state_->samples - state_->sinceHop) / state_->settings.sampleRate, sink);
}

std::size_t HarmonicAnalyser::HopSize() const {
  return state_->hop;
}

uint64_t HarmonicAnalyser::Hops() const {
  return state_->hops;
}

const float* HarmonicAnalyser::Salience() const {
  return state_->display.data();
}

}  // namespace kelvane
