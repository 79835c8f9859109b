// Whitening and peak picking: a frame's magnitudes become the peaks that stand out of their
// band, each at its interpolated frequency, with its amplitude divided by a power of the band's
// level so that partials of soft and loud registers weigh alike.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/harmonic/harmonic_tuning.h"
#include "analysis/harmonic/pitch_grid.h"

namespace kelvane {

class SpectralPeakPicker {
 public:
  // Takes its band table and per-bin scratch for spectra of `bins` bins `binHz` apart.
  SpectralPeakPicker(std::size_t bins, double binHz, const HarmonicTuning& tuning);

  // Fills `grid` with the peaks of `magnitudes` between the tuning's lowest and highest Hz.
  void Pick(const float* magnitudes, PitchGrid& grid);

 private:
  struct Band {
    std::size_t low;     // first bin of the band's triangle
    std::size_t centre;  // the triangle's top
    std::size_t high;    // last bin
  };
  double binHz_;
  double exponent_;
  double peakPowerRatio_;
  std::size_t firstBin_;
  std::size_t lastBin_;
  std::vector<Band> bands_;
  std::vector<float> bandGain_;     // per band: level^-exponent
  std::vector<float> bandPower_;    // per band: mean power per bin
  std::vector<int> binBand_;        // per bin: the band whose centre is at or below it
  std::vector<float> binFraction_;  // per bin: position between that centre and the next
  std::vector<float> gain_;         // per bin, this frame
  std::vector<float> power_;        // per bin, this frame: the band's mean power
};

}  // namespace kelvane
