#include "session/harmonic_run.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "analysis/classic/tracker.h"
#include "analysis/midi_sender.h"
#include "session/run_control.h"

namespace kelvane {

namespace {

// The graph's height between its axes, in the classic curve's units.
constexpr float kCurveHeight = 128.0f;

}  // namespace

HarmonicRun::HarmonicRun(const Settings& settings, double sampleRate, RunView& view)
    : analyser_(AnalyserSettings(settings, sampleRate)),
      voicing_(settings.midiChannel, sender_),
      view_(view) {}

void HarmonicRun::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  voicing_.Begin(0.0);
}

void HarmonicRun::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  analyser_.Finish(voicing_);
  voicing_.AllNotesOff();
}

void HarmonicRun::OnSamples(const float* samples, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  analyser_.Feed(samples, count, voicing_);
  if (!view_.GraphEnabled()) return;
  const float* salience = analyser_.Salience();
  for (int i = 0; i < kHarmonicNoteCount; ++i) {
    const float value = std::isfinite(salience[i]) ? std::clamp(salience[i], 0.0f, 1.0f) : 0.0f;
    const float height = value * kCurveHeight;
    curve_[static_cast<std::size_t>(i)] = static_cast<uint16_t>(std::lround(height));
  }
  view_.ShowCurve(curve_.data(), kHarmonicNoteCount);
}

void HarmonicRun::Sender::OnMessage(double seconds, uint32_t message) {
  for (int attempt = 1;; ++attempt) {
    // As the tracker's SendMidi: loaded afresh for every offer, bounded retries.
    MidiSender* out = MidiOut.load(std::memory_order_acquire);
    if (out == nullptr || out->ShortMsgAt(message, seconds) == 0) return;
    if (attempt == kSendTries) break;
    std::this_thread::sleep_for(kSendRetryPause);
  }
  DroppedMessages.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kelvane
