/*
 * Finds the local maxima of a spectrum that rise above their surroundings and files them by pitch.
 * The constructor lays out overlapping triangular bands and each bin's place between two band
 * centres. Pick then measures the band powers, turns them into gains, spreads both over the bins
 * and tests each bin against its neighbours and its local power. Its buffers are members rewritten
 * on each call, so one picker cannot serve two threads at once.
 */
#include "analysis/harmonic/spectral_peaks.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

SpectralPeakPicker::SpectralPeakPicker(std::size_t bins, double binHz, const HarmonicTuning& tuning)
    : binHz_(binHz), exponent_(tuning.whiteningExponent), peakPowerRatio_(tuning.peakPowerRatio) {
  const double nyquist = binHz * static_cast<double>(bins - 1);
  const double highest = std::min(tuning.highestHz, nyquist * 0.98);
  // The limits of 2 here and bins - 2 below leave a neighbour on each side, since Pick reads bins
  // k - 1 and k + 1.
  firstBin_ =
      std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(tuning.lowestHz / binHz)));
  lastBin_ = std::min(bins - 2, static_cast<std::size_t>(std::ceil(highest / binHz)));

  // Band centres whiteningBandsPerOctave to the octave, at least minBandHz and two bins apart,
  // from below the lowest bin to beyond the highest.
  std::vector<double> centres;
  const double margin = tuning.whiteningBandMargin;
  double hz = tuning.lowestHz / margin;
  const double minStep = std::max(tuning.minBandHz, 2 * binHz);
  const double step = std::exp2(1.0 / tuning.whiteningBandsPerOctave);
  while (true) {
    centres.push_back(hz);
    if (hz > highest * 1.1) break;
    // Low bands are spaced evenly and higher ones by ratio: with step 1.26 and minStep 100, 200 Hz
    // is followed by 300 and 1000 Hz by 1260.
    hz = std::max(hz * step, hz + minStep);
  }
  auto bin = [&](double f) {
    return std::min(bins - 1,
                    static_cast<std::size_t>(std::max(0.0, std::lround(f / binHz) * 1.0)));
  };
  for (std::size_t b = 0; b < centres.size(); ++b) {
    const double lowHz = b == 0 ? centres[0] / margin : centres[b - 1];
    const double highHz = b + 1 == centres.size() ? centres[b] * margin : centres[b + 1];
    bands_.push_back({bin(lowHz), bin(centres[b]), bin(highHz)});
  }
  bandGain_.assign(bands_.size(), 0);
  bandPower_.assign(bands_.size(), 0);
  binBand_.assign(bins, 0);
  binFraction_.assign(bins, 0);
  for (std::size_t k = 0; k < bins; ++k) {
    std::size_t b = 0;
    while (b + 1 < bands_.size() && bands_[b + 1].centre <= k) ++b;
    binBand_[k] = static_cast<int>(b);
    // Below the first centre and from the last one on, the fraction stays 0, so the edge band's
    // values hold flat.
    if (b + 1 < bands_.size() && k >= bands_[b].centre) {
      const double span = static_cast<double>(bands_[b + 1].centre - bands_[b].centre);
      binFraction_[k] = span > 0 ? static_cast<float>((k - bands_[b].centre) / span) : 0.0f;
    }
  }
  gain_.assign(bins, 0);
  power_.assign(bins, 0);
}

void SpectralPeakPicker::Pick(const float* magnitudes, PitchGrid& grid) {
  grid.Clear();
  // Band levels as power per Hz, so that long and short windows whiten alike.
  float loudest = 0;
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const Band& band = bands_[b];
    double sum = 0;
    double weights = 0;
    for (std::size_t k = band.low; k <= band.high; ++k) {
      double w;
      // The added ones keep the edge weights above zero, so the sum of weights is too, even for a
      // band of one bin. Bins 10 to 14 around centre 12 weigh 1/3, 2/3, 1, 2/3 and 1/3.
      if (k < band.centre) {
        w = static_cast<double>(k - band.low + 1) / static_cast<double>(band.centre - band.low + 1);
      } else {
        w = static_cast<double>(band.high - k + 1) /
            static_cast<double>(band.high - band.centre + 1);
      }
      sum += w * magnitudes[k] * magnitudes[k];
      weights += w;
    }
    bandPower_[b] = static_cast<float>(sum / weights);
    loudest = std::max(loudest, bandPower_[b]);
  }
  // Silent bands must not turn their rounding noise into strong peaks.
  const float floorPower = std::max(loudest * 1e-8f, 1e-30f);
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    // The floor also keeps zero out of pow, where a negative power would give infinity. The factor
    // 0.5 turns power into amplitude: with exponent_ 1, a perHz of 100 gives a gain of 0.1.
    const double perHz = std::max(bandPower_[b], floorPower) / binHz_;
    bandGain_[b] = static_cast<float>(std::pow(perHz, -0.5 * exponent_));
  }
  for (std::size_t k = firstBin_ - 1; k <= lastBin_ + 1; ++k) {
    const int b = binBand_[k];
    const float t = binFraction_[k];
    const std::size_t next = std::min<std::size_t>(b + 1, bands_.size() - 1);
    gain_[k] = (1 - t) * bandGain_[b] + t * bandGain_[next];
    power_[k] = (1 - t) * bandPower_[b] + t * bandPower_[next];
  }

  for (std::size_t k = firstBin_; k <= lastBin_; ++k) {
    const float m = magnitudes[k];
    // Strict on the left only, so two equal top bins give one peak, at the first of them.
    if (!(m > magnitudes[k - 1] && m >= magnitudes[k + 1])) continue;
    if (m * m <= peakPowerRatio_ * power_[k] || m <= 0) continue;
    const double a = std::log(std::max(magnitudes[k - 1], 1e-30f));
    const double c = std::log(std::max(magnitudes[k + 1], 1e-30f));
    const double bLog = std::log(m);
    const double denominator = a - 2 * bLog + c;
    // A parabola through the three log magnitudes places the top between bins. With a = -1, bLog =
    // 0 and c = -0.5, delta is 0.5 * -0.5 / -1.5 = 0.17 bins towards the louder neighbour, and the
    // log height below rises by 0.02.
    const double delta = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
    const double unwhitened = std::exp(bLog - 0.25 * (a - c) * delta);
    const double amplitude = unwhitened * gain_[k];
    const double midi = HzToMidi((static_cast<double>(k) + delta) * binHz_);
    const int cell = GridCell(midi);
    if (cell < 0 || cell >= kGridCells) continue;
    // The whitened amplitude decides which peak keeps the cell, and the three values are written
    // together so that they describe the same peak.
    if (amplitude > grid.amplitude[cell]) {
      grid.amplitude[cell] = static_cast<float>(amplitude);
      grid.midi[cell] = static_cast<float>(midi);
      grid.unwhitened[cell] = static_cast<float>(unwhitened);
    }
  }
}

}  // namespace kelvane
