// The harmonic analysis: a live polyphonic pitch tracker for guitar that turns float samples at
// the device's own rate into timed note events.
//
// The allocation rule: a HarmonicAnalyser takes all of its memory (buffers, FFT plans) when it
// is constructed, and Feed and Finish never allocate, lock, print or wait. One object serves one
// stream; its parameters are fixed for its life, so a new setting means a new object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/harmonic/gate.h"
#include "analysis/harmonic/harmonic_tuning.h"
#include "analysis/harmonic/note_event.h"

namespace kelvane {

// The sample rates the analysis takes.
inline constexpr int kLowestHarmonicRate = 22050;
inline constexpr int kHighestHarmonicRate = 192000;

struct HarmonicSettings {
  double sampleRate = 44100;     // 22050..192000
  int polyphony = 6;             // the most notes sounding at once, 1..
  int octaveShift = 0;           // sent notes are moved by this many octaves
  Decibels gate = kDefaultGate;  // no note starts while the input is below this level
  // The note detector (a small trained network, analysis/harmonic/detector) beside the search.
  // On: on recorded guitar it lifts F1 from 0.44 to 0.77 and has a fifth of the false notes.
  // Its two known costs show on synthetic plucks. A note the search finds waits for the
  // detector's onset peak, which is known a hop after it, so high single notes start a hop
  // later than the search alone starts them; letting the frame's strongest note start on an
  // onset under way instead costs the recordings more wrong-pitch starts at attacks than it
  // saves. And the detector alone starts notes at the harmonics of a fresh attack that the
  // search takes for that attack's partials (the octave above, or the 4th-6th harmonics, of a
  // note that starts in the same hop or the next), since a start of its own does not ask
  // whether the search explains the pitch by a stronger note starting with it.
  bool noteDetector = true;
};

class HarmonicAnalyser {
 public:
  // Throws std::invalid_argument, saying why, for settings it cannot run: a rate outside
  // kLowestHarmonicRate..kHighestHarmonicRate (0 included), no polyphony, a gate outside its
  // range, a constant of the tuning outside its range (analysis/harmonic/tuning_ranges.h).
  explicit HarmonicAnalyser(const HarmonicSettings& settings);
  // With other constants than the defaults: for tuning and for tests that isolate a behaviour.
  HarmonicAnalyser(const HarmonicSettings& settings, const HarmonicTuning& tuning);
  ~HarmonicAnalyser();
  HarmonicAnalyser(const HarmonicAnalyser&) = delete;
  HarmonicAnalyser& operator=(const HarmonicAnalyser&) = delete;

  // Takes samples (-1..1) in any chunk sizes; analyses every hop they complete and reports its
  // events before returning.
  void Feed(const float* samples, std::size_t count, NoteEventSink& sink);
  // Ends every sounding note (the end of the input, Stop), stamped with the last hop's time.
  void Finish(NoteEventSink& sink);

  // Samples per hop at this rate.
  std::size_t HopSize() const;
  // Hops analysed so far.
  uint64_t Hops() const;
  // The newest hop's salience per note, kHarmonicNoteCount values in 0..1 from
  // kHarmonicLowNote up (before the octave shift), for the graph.
  const float* Salience() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvane
