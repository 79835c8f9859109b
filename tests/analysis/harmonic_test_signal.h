// Synthetic plucked strings for the harmonic analysis tests (tests/support/plucked_strings.h),
// and a sink that pairs the events it receives into notes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"
#include "tests/support/plucked_strings.h"

namespace kelvane::testing {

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
