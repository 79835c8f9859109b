/*
 * Runs the harmonic analysis on each stretch of samples and shows what was heard. Process first
 * looks for new receivers, then times the stream, then fills heard_ from the level, the tuner and
 * the sounding notes, and draws the curve if the graph is on. Finish ends the stream and silences
 * its notes; Process does nothing afterwards.
 */
#include "session/harmonic_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "session/int_text.h"
#include "session/run_view.h"

namespace kelvane {

namespace {

// The graph's height between its axes, in the classic curve's units.
constexpr float kCurveHeight = 128.0f;
// How often the output is asked whether a receiver connected, in hops (some 0.3 s).
constexpr uint64_t kConnectionCheckHops = 50;
// Nothing sounding for this long, and the next note brings MPE's configuration along (for a
// receiver that connected meanwhile where the output cannot tell).
constexpr double kConfigurePause = 2.0;

}  // namespace

HarmonicRun::HarmonicRun(const Settings& settings, double sampleRate, RunView& view,
                         MidiOutput& out)
    : tunerOnly_(settings.tunerOnly),
      sampleRate_(sampleRate),
      out_(out),
      stream_(AnalyserSettings(settings, sampleRate), HarmonicTuning{}, VoicingFor(settings), out,
              &sounding_, settings.referenceHz),
      level_(sampleRate),
      tuner_(sampleRate, settings.referenceHz),
      octaveShift_(settings.octaveShift),
      view_(view) {
  heard_.gate = settings.gate;
  heard_.octaveShift = settings.octaveShift;
  stream_.Voicing().ConfigureAfterPauses(kConfigurePause);
}

void HarmonicRun::Begin() {
  stream_.Begin(0.0);
}

void HarmonicRun::Finish() {
  if (finished_) return;
  finished_ = true;
  // The stream ends before All Notes Off, so nothing it still sends is left sounding; the notes to
  // show are read after both.
  stream_.Finish();
  stream_.Voicing().AllNotesOff();
  heard_.notes = sounding_.Notes();
  heard_.tuner = {};
  view_.ShowHeard(heard_);
}

std::string HarmonicRun::Describe() const {
  // In tenths of a millisecond: a hop of 256 samples at 44100 Hz gives 58.05, rounded to 58 and
  // shown as 5.8.
  const double hopTenths = 10000.0 * static_cast<double>(HopSize()) / sampleRate_;
  return "Harmonic Analysis at " + FloatToText(sampleRate_) + " Hz, hop " +
         FloatToText(static_cast<double>(RoundHalfEven(hopTenths)) / 10.0) + " ms" +
         (tunerOnly_ ? ", tuner only: no MIDI" : "");
}

void HarmonicRun::Process(const float* samples, std::size_t count) {
  if (finished_) return;
  // The counter is tested before it drops, so after a check 50 calls pass and the 51st checks
  // again.
  if (hopsToCheck_-- == 0) {
    hopsToCheck_ = kConnectionCheckHops;
    const uint64_t connections = out_.ConnectionsMade();
    if (connections > connections_) {
      const HarmonicAnalyser& core = stream_.Core();
      // The time is the stream's own, counted in samples: 1000 hops of 256 at 48000 Hz are 5.33 s.
      stream_.Voicing().Configure(static_cast<double>(core.Hops() * core.HopSize()) / sampleRate_);
    }
    connections_ = connections;
  }
  const auto start = std::chrono::steady_clock::now();
  NoteBuffer(start, count);
  stream_.Process(samples, count);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  level_.Add(samples, count);
  tuner_.Add(samples, count);
  heard_.notes = sounding_.Notes();
  heard_.tuner = tuner_.Read(heard_.notes, octaveShift_);
  heard_.level = level_.Reading();
  heard_.bufferMs = static_cast<float>(static_cast<double>(BufferSamples()) / sampleRate_ * 1000.0);
  heard_.decisionMs = kDecisionMs;
  heard_.analysisMs = static_cast<float>(took * 1000.0);
  heard_.delayMs = heard_.bufferMs + heard_.decisionMs + heard_.analysisMs;
  view_.ShowHeard(heard_);
  if (!view_.GraphEnabled()) return;
  const float* salience = stream_.Core().Salience();
  for (int i = 0; i < kHarmonicNoteCount; ++i) {
    // std::clamp lets NaN through and lround has no defined result for it, so values that are not
    // finite become 0. A salience of 0.5 gives a height of 64.
    const float value = std::isfinite(salience[i]) ? std::clamp(salience[i], 0.0f, 1.0f) : 0.0f;
    const float height = value * kCurveHeight;
    curve_[static_cast<std::size_t>(i)] = static_cast<uint16_t>(std::lround(height));
  }
  view_.ShowCurve(curve_.data(), kHarmonicNoteCount);
}

void HarmonicRun::NoteBuffer(std::chrono::steady_clock::time_point now, std::size_t count) {
  const double hopSeconds = static_cast<double>(HopSize()) / sampleRate_;
  // Stretches cut from one device buffer arrive in quick succession, so a gap of over half a hop
  // starts a new buffer. With hops of 256 at 48000 Hz that is 2.67 ms.
  if (burst_ > 0 && std::chrono::duration<double>(now - lastArrival_).count() > hopSeconds / 2) {
    buffers_[buffersSeen_++ % kBuffersKept] = burst_;
    burst_ = 0;
  }
  burst_ += count;
  lastArrival_ = now;
}

std::size_t HarmonicRun::BufferSamples() const {
  const std::size_t kept = std::min(buffersSeen_, kBuffersKept);
  // Before the first buffer has ended, what has come of it so far.
  if (kept == 0) return burst_;
  // The median keeps one odd buffer from skewing the reading. nth_element reorders, hence the
  // copy; with 4 kept it takes index 2, the upper middle one.
  std::array<std::size_t, kBuffersKept> sorted = buffers_;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(kept / 2),
                   sorted.begin() + static_cast<long>(kept));
  return sorted[kept / 2];
}

}  // namespace kelvane
