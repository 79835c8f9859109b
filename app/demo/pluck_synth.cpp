#include "app/demo/pluck_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvane {

namespace {

constexpr double kTail = 0.3;  // seconds a damped string still rings

// One string: a delay line whose loop holds exactly one period, with a two-point average as
// the loss filter (half a sample of delay) and a first-order allpass for the fraction left.
void AddPluck(const Pluck& p, int rate, std::mt19937& random, std::vector<float>* out) {
  double frequency = 440.0 * std::pow(2.0, (p.note - 69) / 12.0);
  double period = rate / frequency;
  int length = static_cast<int>(std::floor(period - 0.5));
  if (length < 2) return;
  double fraction = period - 0.5 - length;
  double allpass = (1.0 - fraction) / (1.0 + fraction);

  std::vector<double> line(length);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double smooth = 0.0;
  for (double& v : line) {
    smooth = 0.5 * smooth + 0.5 * noise(random);  // a softer pick than white noise
    v = smooth;
  }
  double mean = 0.0;
  for (double v : line) mean += v / length;
  double peak = 0.0;
  for (double& v : line) {
    v -= mean;
    peak = std::max(peak, std::abs(v));
  }
  for (double& v : line) v *= p.level / std::max(peak, 1e-9);

  // Higher strings lose energy faster, as real ones do.
  double ringing = std::clamp(0.9995 - 0.000002 * frequency, 0.99, 0.9999);
  const double damped = 0.97;
  std::size_t first = static_cast<std::size_t>(p.start * rate);
  std::size_t count = static_cast<std::size_t>((p.duration + kTail) * rate);
  std::size_t stop = static_cast<std::size_t>((p.start + p.duration) * rate);
  if (out->size() < first + count) out->resize(first + count, 0.0f);

  int pos = 0;
  double previous = 0.0, apIn = 0.0, apOut = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double current = line[pos];
    double loss = (first + i < stop) ? ringing : damped;
    double averaged = loss * 0.5 * (current + previous);
    previous = current;
    double tuned = allpass * averaged + apIn - allpass * apOut;
    apIn = averaged;
    apOut = tuned;
    line[pos] = tuned;
    pos = (pos + 1) % length;
    (*out)[first + i] += static_cast<float>(current);
  }
}

}  // namespace

std::vector<float> RenderPlucks(const std::vector<Pluck>& plucks, int rate, uint32_t seed) {
  std::vector<float> out;
  std::mt19937 random(seed);
  for (const Pluck& p : plucks) AddPluck(p, rate, random, &out);
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::abs(v));
  if (peak > 0.95f) {
    for (float& v : out) v *= 0.95f / peak;
  }
  return out;
}

std::vector<Pluck> DemoPiece() {
  // E minor, C, G, D: each chord strummed once, then picked as an arpeggio.
  const std::vector<std::vector<int>> chords = {
      {40, 47, 52, 55, 59, 64}, {48, 52, 55, 60, 64}, {43, 47, 50, 55, 59, 67}, {50, 57, 62, 66}};
  std::vector<Pluck> piece;
  double t = 0.3;
  for (const auto& chord : chords) {
    for (std::size_t s = 0; s < chord.size(); ++s) {
      piece.push_back({t + 0.012 * s, 1.4, chord[s], 0.35});
    }
    t += 1.6;
    for (int k = 0; k < 6; ++k) {
      int note = chord[(k * 2 + 1) % chord.size()] + (k == 5 ? 12 : 0);
      piece.push_back({t, 0.4, note, 0.6});
      t += 0.3;
    }
    t += 0.3;
  }
  return piece;
}

}  // namespace kelvane
