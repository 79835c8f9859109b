// The note detector: a small causal network that reads every hop's newest audio and gives, for
// every pitch E2..E6, the probability that a note starts there now and that one sounds there.
// Its outputs describe the audio up to one hop before the newest sample (about 6 ms of look-
// ahead). Configured once for a sample rate; it takes all its memory at construction and none
// per hop. The weights are compiled in (detector_weights.cpp, written by training/export.py).
#pragma once

#include <cstddef>

#include "analysis/harmonic/detector/detector_features.h"
#include "analysis/harmonic/detector/detector_network.h"

namespace kelvane {

class NoteDetector {
 public:
  // `hopSamples`: how many samples come between two calls to Analyse.
  NoteDetector(double sampleRate, std::size_t hopSamples);

  // Samples of history Analyse reads.
  std::size_t WindowLength() const { return features_.WindowLength(); }
  // `newest` indexes the newest sample of a ring of `ringSize` >= WindowLength() samples.
  void Analyse(const float* ring, std::size_t ringSize, std::size_t newest);

  // kHarmonicNoteCount values each, from MIDI 40 up.
  const float* Onset() const { return network_.Onset(); }
  const float* Sounding() const { return network_.Sounding(); }
  const float* Features() const { return features_.Values(); }

 private:
  DetectorFeatures features_;
  DetectorNetwork network_;
};

}  // namespace kelvane
