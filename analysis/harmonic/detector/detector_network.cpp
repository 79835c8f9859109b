#include "analysis/harmonic/detector/detector_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvane {
namespace {

using namespace detector_weights;

const float* const kTemporalWeights[kLayers] = {kTemporalWeights0, kTemporalWeights1,
                                                kTemporalWeights2, kTemporalWeights3};
const float* const kTemporalBias[kLayers] = {kTemporalBias0, kTemporalBias1, kTemporalBias2,
                                             kTemporalBias3};

// Four pitches side by side. Plain multiplies and adds, never fused, on every processor.
using Quad = float __attribute__((vector_size(16)));

template <int kLanes>
struct Sums {
  static constexpr int kQuads = kLanes / 4;
  Quad q[kQuads];
};

template <int kLanes>
Sums<kLanes> Broadcast(float value) {
  Sums<kLanes> sums;
  for (Quad& q : sums.q) q = Quad{value, value, value, value};
  return sums;
}

inline Quad Load(const float* from) {
  Quad q;
  std::memcpy(&q, from, sizeof q);
  return q;
}

// sums[p] += weights[c] * rows[c * stride + p], c from 0 up: the sums stay in registers over
// all the rows, where a loop per row would load and store them once a row.
template <int kLanes>
inline void AddRows(Sums<kLanes>& sums, const float* __restrict rows, int stride,
                    const float* __restrict weights, int count) {
  Sums<kLanes> s = sums;
  for (int c = 0; c < count; ++c) {
    const float w = weights[c];
    const Quad wq = {w, w, w, w};
    const float* row = rows + c * stride;
#pragma GCC unroll 16
    for (int v = 0; v < Sums<kLanes>::kQuads; ++v) s.q[v] += wq * Load(row + 4 * v);
  }
  sums = s;
}

float Sigmoid(float x) {
  return 1 / (1 + std::exp(-x));
}

}  // namespace

DetectorNetwork::DetectorNetwork() {
  for (int h = 0; h < kDetectorHarmonics; ++h) {
    harmonicOffsets_[h] = static_cast<int>(std::floor(36 * std::log2(h + 1.0) + 0.5));
  }
  for (int l = 0; l < kLayers; ++l) history_[l].assign(2 * kDilations[l] + 1, Plane{});
}

void DetectorNetwork::Step(const float* features) {
  // Stacked values: channel (window, harmonic, bin offset), pitch p at column p + kBelow.
  for (int w = 0; w < 2; ++w) {
    const float* grid = features + w * kDetectorGridBins;
    for (int h = 0; h < kDetectorHarmonics; ++h) {
      for (int d = 0; d < 3; ++d) {
        float* row = &stacked_[((w * kDetectorHarmonics + h) * 3 + d) * kPadded];
        const float* from = grid + harmonicOffsets_[h] + d;  // pitch 0 reads bin off + d
        for (int p = 0; p < kNotes; ++p) row[p + kBelow] = from[3 * p];
      }
    }
  }
  for (int i = 0; i < kStacked * kPadded; ++i) {
    stacked_[kStacked * kPadded + i] = stacked_[i] - previous_[i];
    previous_[i] = stacked_[i];
  }
  // Input layer over the pitch's neighbours and the pitches below it that share its partials.
  const Quad zero{};
  for (int j = 0; j < kChannels; ++j) {
    Sums<kLanes> sums = Broadcast<kLanes>(kInputBias[j]);
    const float* weights = kInputWeights + j * kNeighbourCount * kInputs;
    for (int s = 0; s < kNeighbourCount; ++s) {
      AddRows(sums, &stacked_[kBelow + kNeighbours[s]], kPadded, weights + s * kInputs, kInputs);
    }
    float* out = &x_[j * kLanes];
    for (int v = 0; v < Sums<kLanes>::kQuads; ++v) {
      const Quad q = sums.q[v] < zero ? zero : sums.q[v];
      std::memcpy(out + 4 * v, &q, sizeof q);
    }
  }
  ++hop_;
  for (int l = 0; l < kLayers; ++l) {
    std::vector<Plane>& past = history_[l];
    const int d = kDilations[l];
    const auto size = static_cast<uint64_t>(past.size());
    past[hop_ % size] = x_;
    const Plane* taps[3] = {&past[(hop_ + size - 2 * d) % size], &past[(hop_ + size - d) % size],
                            &past[hop_ % size]};
    const float* weights = kTemporalWeights[l];
    // The layer reads its inputs from the history, so each channel's residual can be added to
    // x_ as soon as its sum is complete.
    for (int j = 0; j < kChannels; ++j) {
      Sums<kLanes> sums = Broadcast<kLanes>(kTemporalBias[l][j]);
      for (int k = 0; k < 3; ++k) {
        AddRows(sums, taps[k]->data(), kLanes, weights + (j * 3 + k) * kChannels, kChannels);
      }
      float* out = &x_[j * kLanes];
      for (int v = 0; v < Sums<kLanes>::kQuads; ++v) {
        const Quad q = Load(out + 4 * v) + (sums.q[v] < zero ? zero : sums.q[v]);
        std::memcpy(out + 4 * v, &q, sizeof q);
      }
    }
  }
  for (int p = 0; p < kNotes; ++p) {
    float onset = kHeadBias[0] + kPitchBias[p * 2];
    float sounding = kHeadBias[1] + kPitchBias[p * 2 + 1];
    for (int c = 0; c < kChannels; ++c) {
      onset += kHeadWeights[c] * x_[c * kLanes + p];
      sounding += kHeadWeights[kChannels + c] * x_[c * kLanes + p];
    }
    onset_[p] = Sigmoid(onset);
    sounding_[p] = Sigmoid(sounding);
  }
}

}  // namespace kelvane
