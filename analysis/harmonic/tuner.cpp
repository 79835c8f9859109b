#include "analysis/harmonic/tuner.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace kelvane {

namespace {

// Long enough to part a low E's fundamental from its second harmonic cleanly; the lag keeps
// the measurable range (half the rate over the lag, ±20 Hz) wide around the analysis' pitch.
constexpr double kWindowSeconds = 0.1;
constexpr double kLagSeconds = 0.025;

double NoteHz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

}  // namespace

TunerReading ReadPitch(double hz) {
  TunerReading reading;
  if (!(hz > 0) || !std::isfinite(hz)) return reading;
  const long cents = std::lround(1200.0 * std::log2(hz / 440.0));
  const long nearest = static_cast<long>(std::floor((static_cast<double>(cents) + 50.0) / 100.0));
  reading.sounding = true;
  reading.note = 69 + static_cast<int>(nearest);
  reading.cents = static_cast<int>(cents - nearest * 100);
  return reading;
}

Tuner::Tuner(double sampleRate)
    : rate_(sampleRate),
      window_(static_cast<std::size_t>(std::lround(kWindowSeconds * sampleRate))),
      lag_(static_cast<std::size_t>(std::lround(kLagSeconds * sampleRate))),
      taper_(window_),
      recent_(window_ + lag_, 0.0f) {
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

double Tuner::Measure(double approxHz) const {
  if (filled_ < recent_.size() || !(approxHz > 0) || approxHz >= rate_ / 2) return approxHz;
  // The windowed component at approxHz, once for the older window and once for the newer,
  // both with the phase counted from their own starts: a steady tone's component turns by
  // its own frequency times the lag between them.
  const double step = 2 * std::numbers::pi * approxHz / rate_;
  const std::complex<double> turn(std::cos(step), -std::sin(step));
  std::complex<double> older = 0;
  std::complex<double> newer = 0;
  std::complex<double> phasor = 1;
  const std::size_t size = recent_.size();
  for (std::size_t i = 0; i < window_; ++i) {
    // next_ is the oldest sample in the ring.
    const float first = recent_[(next_ + i) % size];
    const float second = recent_[(next_ + i + lag_) % size];
    older += phasor * static_cast<double>(taper_[i] * first);
    newer += phasor * static_cast<double>(taper_[i] * second);
    phasor *= turn;
    // Keeps the rotating phasor at unit length over thousands of steps.
    if ((i & 255) == 255) phasor /= std::abs(phasor);
  }
  if (std::abs(older) < 1e-6 || std::abs(newer) < 1e-6) return approxHz;
  const double expected = step * static_cast<double>(lag_);
  double advance = std::arg(newer / older) - std::remainder(expected, 2 * std::numbers::pi);
  advance = std::remainder(advance, 2 * std::numbers::pi);
  return approxHz + advance * rate_ / (2 * std::numbers::pi * static_cast<double>(lag_));
}

TunerReading Tuner::Read(const SoundingNotes& notes, int octaveShift) const {
  const SoundingNote* strongest = StrongestNote(notes);
  if (strongest == nullptr || !std::isfinite(strongest->bend)) return {};
  const double played = strongest->note - 12.0 * octaveShift + strongest->bend;
  return ReadPitch(Measure(NoteHz(played)));
}

}  // namespace kelvane
