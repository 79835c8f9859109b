/*
 * Turns the newest audio into the detector's input values. Each Analyse call runs both spectra,
 * reads them through their grids into the two halves of values_, and then scales both halves by
 * one shared reference. That reference carries over from call to call, so calls must come once per
 * hop, in order, for its decay to match real time.
 */
#include "analysis/harmonic/detector/detector_features.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

constexpr float kFloorRatio = 1e-4f;
// The running maximum is never taken below -100 dBFS, so digital silence stays silent.
constexpr float kSilence = 1e-5f;
constexpr double kFallDbPerSecond = 4;

std::size_t Samples(double seconds, double rate) {
  return std::max<std::size_t>(16, static_cast<std::size_t>(std::floor(seconds * rate + 0.5)));
}

// The fractional FFT bin of a MIDI pitch: with 4096 points at 44100 Hz, MIDI 69 lies at 40.87.
double BinOf(double midi, std::size_t fftSize, double rate) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0) * static_cast<double>(fftSize) / rate;
}

}  // namespace

LogGridReader::LogGridReader(std::size_t fftSize, double sampleRate) {
  const int half = static_cast<int>(fftSize / 2);
  for (int k = 0; k < kDetectorGridBins; ++k) {
    const double midi = 40 + (k - 1) / 3.0;
    const double x = BinOf(midi, fftSize, sampleRate);
    Bin& bin = bins_[k];
    // Stops at half - 1 because Read also takes the bin above; the magnitudes must therefore reach
    // index half.
    bin.below = std::min(static_cast<int>(std::floor(x)), half - 1);
    bin.fraction = static_cast<float>(std::min(1.0, x - bin.below));
    // Bins above the lower edge, up to the upper one. With 4096 points at 44100 Hz, MIDI 40 spans
    // 7.58 to 7.73, giving first 8 and last 7: no bin, so Read only interpolates. MIDI 100 spans
    // 242.58 to 247.30 and takes the largest of bins 243 to 247.
    bin.first = std::min(
        static_cast<int>(std::floor(BinOf(midi - 1 / 6.0, fftSize, sampleRate))) + 1, half);
    bin.last =
        std::min(static_cast<int>(std::floor(BinOf(midi + 1 / 6.0, fftSize, sampleRate))), half);
  }
}

void LogGridReader::Read(const float* magnitudes, float* grid) const {
  for (int k = 0; k < kDetectorGridBins; ++k) {
    const Bin& bin = bins_[k];
    const float a = magnitudes[bin.below];
    const float b = magnitudes[bin.below + 1];
    float value = a + bin.fraction * (b - a);
    for (int i = bin.first; i <= bin.last; ++i) value = std::max(value, magnitudes[i]);
    grid[k] = value;
  }
}

// The grids take their FFT sizes from the two spectra, so the spectra must stay declared before
// them. A hop of 10 ms gives a decay factor of about 0.9954.
DetectorFeatures::DetectorFeatures(double sampleRate, std::size_t hopSamples)
    : long_(Samples(kDetectorLongSeconds, sampleRate), sampleRate),
      short_(Samples(kDetectorShortSeconds, sampleRate), sampleRate),
      longGrid_(SmoothFftSize(long_.WindowLength()), sampleRate),
      shortGrid_(SmoothFftSize(short_.WindowLength()), sampleRate),
      decay_(static_cast<float>(std::pow(
          10.0, -kFallDbPerSecond * (static_cast<double>(hopSamples) / sampleRate) / 20))) {}

std::size_t DetectorFeatures::WindowLength() const {
  return std::max(long_.WindowLength(), short_.WindowLength());
}

void DetectorFeatures::Analyse(const float* ring, std::size_t ringSize, std::size_t newest) {
  long_.Analyse(ring, ringSize, newest);
  short_.Analyse(ring, ringSize, newest);
  longGrid_.Read(long_.Magnitudes(), values_.data());
  shortGrid_.Read(short_.Magnitudes(), values_.data() + kDetectorGridBins);
  const float peak = *std::max_element(values_.begin(), values_.end());
  // Never below the current peak, so no ratio exceeds 1 and a louder sound takes effect at once.
  running_ = std::max(running_ * decay_, peak);
  const float reference = std::max(running_, kSilence);
  const float scale = -std::log(kFloorRatio);
  // A value at the reference gives 1, a tenth of it 0.75, and a ten-thousandth or less 0; the
  // floor also keeps zero out of the logarithm.
  for (float& v : values_) v = std::log(std::max(v / reference, kFloorRatio)) / scale + 1;
}

}  // namespace kelvane
