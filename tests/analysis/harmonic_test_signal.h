// Synthetic plucked strings for the harmonic analysis tests, and a sink that pairs the events
// it receives into notes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane::testing {

// One plucked string: partials of falling amplitude (a pluck near the bridge), each decaying
// faster the higher it is, slightly sharp as real strings are, damped at the end.
struct Pluck {
  double midi = 64;
  double start = 0.1;     // seconds
  double duration = 0.5;  // until damped
  double amplitude = 0.3;
  double bend = 0;       // semitones reached by the end of the glide
  double bendStart = 0;  // seconds after the start
  double bendDuration = 0.15;
};

inline std::vector<float> RenderPlucks(const std::vector<Pluck>& plucks, double rate,
                                       double seconds, double gainDb = 0) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double gain = std::pow(10.0, gainDb / 20);
  for (const Pluck& p : plucks) {
    const double f0 = 440 * std::exp2((p.midi - 69) / 12);
    const double decay = 1.2 * std::sqrt(110 / f0);
    const std::size_t first = static_cast<std::size_t>(p.start * rate);
    const std::size_t last =
        std::min(out.size(), static_cast<std::size_t>((p.start + p.duration + 0.02) * rate));
    for (int h = 1; h <= 16; ++h) {
      const double stretch = std::sqrt(1 + 1e-4 * h * h);
      if (h * f0 * stretch > 0.45 * rate) break;
      const double a = p.amplitude * (std::abs(std::sin(M_PI * h * 0.18)) + 0.05) / h;
      const double tau = decay / (1 + 0.25 * (h - 1));
      double phase = 0.3 * h;
      for (std::size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / rate;
        double glide = 0;
        if (p.bend != 0 && t > p.bendStart) {
          glide = p.bend * std::min(1.0, (t - p.bendStart) / p.bendDuration);
        }
        phase += 2 * M_PI * h * f0 * stretch * std::exp2(glide / 12) / rate;
        double envelope = std::exp(-t / tau) * std::min(1.0, t / 0.002);
        if (t > p.duration) envelope *= std::max(0.0, 1 - (t - p.duration) / 0.02);
        out[i] += static_cast<float>(gain * a * envelope * std::sin(phase));
      }
    }
  }
  return out;
}

struct SentNote {
  int note = 0;
  double on = 0;
  double off = -1;  // -1 while sounding
  int velocity = 0;
  int voice = 0;
};

// Pairs kOn and kOff per voice and checks the event stream's own rules as it goes.
class NoteRecorder : public NoteEventSink {
 public:
  void OnNoteEvent(const NoteEvent& e) override {
    events.push_back(e);
    EXPECT_GE(e.seconds, lastSeconds) << "events out of time order";
    lastSeconds = e.seconds;
    ASSERT_GE(e.voice, 0);
    ASSERT_LT(e.voice, 64);
    if (e.kind == NoteEventKind::kOn) {
      EXPECT_EQ(open[e.voice], -1) << "voice " << e.voice << " started twice";
      EXPECT_GE(e.velocity, 1);
      EXPECT_LE(e.velocity, 127);
      open[e.voice] = static_cast<int>(notes.size());
      notes.push_back({e.note, e.seconds, -1, e.velocity, e.voice});
      ++sounding;
      mostSounding = std::max(mostSounding, sounding);
    } else {
      ASSERT_GE(open[e.voice], 0) << "event on a silent voice";
      EXPECT_EQ(notes[open[e.voice]].note, e.note) << "a voice's note changed";
      if (e.kind == NoteEventKind::kOff) {
        notes[open[e.voice]].off = e.seconds;
        open[e.voice] = -1;
        --sounding;
      } else {
        bends.push_back(e);
      }
    }
  }

  std::vector<NoteEvent> events;
  std::vector<SentNote> notes;
  std::vector<NoteEvent> bends;
  std::vector<int> open = std::vector<int>(64, -1);
  int sounding = 0;
  int mostSounding = 0;
  double lastSeconds = 0;
};

// Feeds the whole signal in chunks of `chunk` samples, then finishes.
inline NoteRecorder Analyse(const std::vector<float>& signal, const HarmonicSettings& settings,
                            std::size_t chunk = 512, const HarmonicTuning& tuning = {}) {
  HarmonicAnalyser analyser(settings, tuning);
  NoteRecorder recorder;
  for (std::size_t at = 0; at < signal.size(); at += chunk) {
    analyser.Feed(signal.data() + at, std::min(chunk, signal.size() - at), recorder);
  }
  analyser.Finish(recorder);
  return recorder;
}

}  // namespace kelvane::testing
