// The tuner: the strongest sounding note's name and how far off it is, to the cent.
//
// The analysis' own pitch is good for bends (it moves in 3-cent steps and may sit a few cents
// off), not for tuning. The tuner starts from it and measures the frequency near it in the
// newest audio from the phase that frequency advances by between two windows a little apart,
// which on a held note is steady well within a cent.
//
// Fixed memory, no waiting: it runs per hop on the analysis' thread.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/harmonic/sounding_notes.h"

namespace kelvane {

struct TunerReading {
  bool sounding = false;
  int note = 0;   // the nearest equal-tempered note to the played pitch, MIDI number
  int cents = 0;  // -50..50 from it
};

// The nearest note to `hz` (A4 = 440 Hz) and the distance to it in whole cents.
TunerReading ReadPitch(double hz);

class Tuner {
 public:
  // Takes all of its memory now.
  explicit Tuner(double sampleRate);

  void Add(const float* samples, std::size_t count);
  // The strongest of `notes`, as played: `octaveShift` octaves below the notes sent.
  TunerReading Read(const SoundingNotes& notes, int octaveShift) const;
  // The frequency near `approxHz` in the newest audio; `approxHz` itself when the audio holds
  // too little of it to measure.
  double Measure(double approxHz) const;

 private:
  double rate_;
  std::size_t window_;
  std::size_t lag_;
  std::vector<float> taper_;   // window_ values
  std::vector<float> recent_;  // ring of the last window_ + lag_ samples
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace kelvane
