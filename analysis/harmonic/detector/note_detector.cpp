/*
 * Each call first turns the ring's newest audio into features, then moves the network's history on
 * one hop.
 */
#include "analysis/harmonic/detector/note_detector.h"

namespace kelvane {

NoteDetector::NoteDetector(double sampleRate, std::size_t hopSamples)
    : features_(sampleRate, hopSamples) {}

void NoteDetector::Analyse(const float* ring, std::size_t ringSize, std::size_t newest) {
  features_.Analyse(ring, ringSize, newest);
  network_.Step(features_.Values());
}

}  // namespace kelvane
