#include "analysis/harmonic/tuner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kelvane {

namespace {

// Long enough to part a low E's fundamental from its second harmonic cleanly; the lag keeps
// the measurable range (half the rate over the lag, ±20 Hz) wide around the analysis' pitch.
constexpr double kWindowSeconds = 0.1;
constexpr double kLagSeconds = 0.025;
// The multiples of the analysis' note that may be the played pitch: half (the analysis an
// octave high), itself, or a partial of it (a pure tone, or a string whose fundamental the
// analysis took for an overtone of a lower note).
constexpr double kMultiples[] = {0.5, 1, 2, 3, 4};
// Periodicity: the audio averaged down to about this rate, the pitches it looks for (a
// guitar's, with room), how far the difference must fall at the period, and the least level.
constexpr double kCoarseRate = 12000;
constexpr double kLowestPeriodHz = 70;
constexpr double kHighestPeriodHz = 1400;
constexpr double kPeriodicEnough = 0.15;
constexpr double kLeastPeriodicMeanSquare = 1e-7;  // -70 dBFS
// A partial this far below the strongest of them is leakage or noise, not the played pitch.
constexpr double kHeldPartialShare = 0.1;
// Below this amplitude (about -80 dBFS) there is nothing to measure.
constexpr double kLeastAmplitude = 1e-4;

double NoteHz(double note, double referenceHz) {
  return referenceHz * std::pow(2.0, (note - 69.0) / 12.0);
}

}  // namespace

TunerReading ReadPitch(double hz, double referenceHz) {
  TunerReading reading;
  if (!(hz > 0) || !std::isfinite(hz) || !(referenceHz > 0)) return reading;
  const long cents = std::lround(1200.0 * std::log2(hz / referenceHz));
  const long nearest = static_cast<long>(std::floor((static_cast<double>(cents) + 50.0) / 100.0));
  reading.sounding = true;
  reading.note = 69 + static_cast<int>(nearest);
  reading.cents = static_cast<int>(cents - nearest * 100);
  return reading;
}

Tuner::Tuner(double sampleRate, double referenceHz)
    : rate_(sampleRate),
      reference_(referenceHz),
      window_(static_cast<std::size_t>(std::lround(kWindowSeconds * sampleRate))),
      lag_(static_cast<std::size_t>(std::lround(kLagSeconds * sampleRate))),
      taper_(window_),
      recent_(window_ + lag_, 0.0f),
      step_(std::max<std::size_t>(1,
                                  static_cast<std::size_t>(std::lround(sampleRate / kCoarseRate)))),
      coarse_(window_ / step_, 0.0f),
      difference_(static_cast<std::size_t>(sampleRate / step_ / kLowestPeriodHz) + 2, 0.0f) {
  for (std::size_t i = 0; i < window_; ++i) {
    taper_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                             static_cast<double>(window_)));
  }
}

void Tuner::Add(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    recent_[next_] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    next_ = next_ + 1 == recent_.size() ? 0 : next_ + 1;
  }
  filled_ = std::min(filled_ + count, recent_.size());
}

void Tuner::Components(double hz, double* older, double* newer, double* advance) const {
  // The windowed component at hz, once for the older window and once for the newer, both with
  // the phase counted from their own starts: a steady tone's component turns by its own
  // frequency times the lag between them.
  const double step = 2 * std::numbers::pi * hz / rate_;
  const std::complex<double> turn(std::cos(step), -std::sin(step));
  std::complex<double> first = 0;
  std::complex<double> second = 0;
  std::complex<double> phasor = 1;
  const std::size_t size = recent_.size();
  for (std::size_t i = 0; i < window_; ++i) {
    // next_ is the oldest sample in the ring.
    const float a = recent_[(next_ + i) % size];
    const float b = recent_[(next_ + i + lag_) % size];
    first += phasor * static_cast<double>(taper_[i] * a);
    second += phasor * static_cast<double>(taper_[i] * b);
    phasor *= turn;
    // Keeps the rotating phasor at unit length over thousands of steps.
    if ((i & 255) == 255) phasor /= std::abs(phasor);
  }
  // A sine of amplitude A gives A times a quarter of the window under the Hann taper.
  const double scale = 4.0 / static_cast<double>(window_);
  *older = std::abs(first) * scale;
  *newer = std::abs(second) * scale;
  if (advance == nullptr) return;
  const double expected = step * static_cast<double>(lag_);
  const double turned = std::arg(second * std::conj(first));
  *advance =
      std::remainder(turned - std::remainder(expected, 2 * std::numbers::pi), 2 * std::numbers::pi);
}

double Tuner::MeasureNear(double hz) const {
  // Twice: the second look, centred on the first answer, is the least disturbed by the
  // partials and the tone's mirror image around it.
  for (int look = 0; look < 2; ++look) {
    double older = 0;
    double newer = 0;
    double advance = 0;
    Components(hz, &older, &newer, &advance);
    if (older < kLeastAmplitude || newer < kLeastAmplitude) return hz;
    hz += advance * rate_ / (2 * std::numbers::pi * static_cast<double>(lag_));
  }
  return hz;
}

double Tuner::Measure(double approxHz) const {
  if (filled_ < recent_.size() || !(approxHz > 0) || !std::isfinite(approxHz)) return approxHz;
  std::array<double, std::size(kMultiples)> strength{};
  double strongest = 0;
  for (std::size_t k = 0; k < std::size(kMultiples); ++k) {
    const double hz = kMultiples[k] * approxHz;
    if (hz >= rate_ / 2) break;
    double older = 0;
    double newer = 0;
    Components(hz, &older, &newer, nullptr);
    strength[k] = std::min(older, newer);
    strongest = std::max(strongest, strength[k]);
  }
  if (strongest < kLeastAmplitude) return approxHz;
  for (std::size_t k = 0; k < std::size(kMultiples); ++k) {
    if (strength[k] >= kHeldPartialShare * strongest) return MeasureNear(kMultiples[k] * approxHz);
  }
  return approxHz;
}

double Tuner::Periodicity() {
  if (filled_ < recent_.size()) return 0;
  // The newest window, averaged down.
  const std::size_t size = recent_.size();
  const std::size_t newest = (next_ + lag_) % size;
  double meanSquare = 0;
  for (std::size_t i = 0; i < coarse_.size(); ++i) {
    float sum = 0;
    for (std::size_t j = 0; j < step_; ++j) sum += recent_[(newest + i * step_ + j) % size];
    coarse_[i] = sum / static_cast<float>(step_);
    meanSquare += static_cast<double>(coarse_[i]) * coarse_[i];
  }
  if (meanSquare / static_cast<double>(coarse_.size()) < kLeastPeriodicMeanSquare) return 0;
  // The cumulative mean normalised difference: the first lag where it dips low enough is the
  // period, the lowest one that repeats, so that no octave below is taken.
  const double coarseRate = rate_ / static_cast<double>(step_);
  const std::size_t shortest = static_cast<std::size_t>(coarseRate / kHighestPeriodHz);
  const std::size_t longest = std::min(difference_.size() - 2, coarse_.size() / 2);
  const std::size_t span = coarse_.size() - longest - 1;
  double running = 0;
  difference_[0] = 1;
  for (std::size_t lag = 1; lag <= longest + 1; ++lag) {
    double d = 0;
    for (std::size_t j = 0; j < span; ++j) {
      const double e = static_cast<double>(coarse_[j]) - coarse_[j + lag];
      d += e * e;
    }
    running += d;
    difference_[lag] = running > 0 ? static_cast<float>(d * static_cast<double>(lag) / running) : 1;
  }
  for (std::size_t lag = std::max<std::size_t>(shortest, 2); lag <= longest; ++lag) {
    if (difference_[lag] >= kPeriodicEnough) continue;
    // Down to the dip's bottom, then between its neighbours.
    while (lag < longest && difference_[lag + 1] < difference_[lag]) ++lag;
    const double a = difference_[lag - 1];
    const double b = difference_[lag];
    const double c = difference_[lag + 1];
    const double curve = a - 2 * b + c;
    const double shift = curve > 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return coarseRate / (static_cast<double>(lag) + shift);
  }
  return 0;
}

TunerReading Tuner::Read(const SoundingNotes& notes, int octaveShift) {
  const SoundingNote* strongest = StrongestNote(notes);
  if (strongest != nullptr && std::isfinite(strongest->bend)) {
    const double played = strongest->note - 12.0 * octaveShift + strongest->bend;
    return ReadPlayed(played);
  }
  const double period = Periodicity();
  if (!(period > 0)) {
    measured_ = 0;
    lastNote_ = -1;
    return {};
  }
  return ReadPlayed(69 + 12 * std::log2(period / reference_));
}

TunerReading Tuner::ReadPlayed(double played) {
  const double hz = Measure(NoteHz(played, reference_));
  if (!(hz > 0) || !std::isfinite(hz)) return {};
  const double cents = 1200.0 * std::log2(hz / reference_);
  // Another note, or a jump of more than a quarter tone, starts the steadying afresh.
  const int note = static_cast<int>(std::lround(cents / 100));
  if (note != lastNote_ ||
      (measured_ > 0 && std::abs(cents - lastCents_[(measured_ - 1) % kSteadying]) > 50)) {
    measured_ = 0;
    lastNote_ = note;
  }
  lastCents_[measured_ % kSteadying] = cents;
  ++measured_;
  std::array<double, kSteadying> sorted = lastCents_;
  const std::size_t n = std::min(measured_, kSteadying);
  std::sort(sorted.begin(), sorted.begin() + static_cast<long>(n));
  const double median = sorted[n / 2];
  return ReadPitch(reference_ * std::exp2(median / 1200.0), reference_);
}

}  // namespace kelvane
