#include "analysis/harmonic/detector/detector_network.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

using namespace detector_weights;

const float* const kTemporalWeights[kLayers] = {kTemporalWeights0, kTemporalWeights1,
                                                kTemporalWeights2, kTemporalWeights3};
const float* const kTemporalBias[kLayers] = {kTemporalBias0, kTemporalBias1, kTemporalBias2,
                                             kTemporalBias3};

// out[p] += w * in[p] over the pitches; the two never overlap, so the loop needs no check
// for aliasing before it runs vectorised.
inline void Accumulate(float* __restrict out, const float* __restrict in, float w, int count) {
  for (int p = 0; p < count; ++p) out[p] += w * in[p];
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
  // Stacked values: channel (window, harmonic, bin offset), pitch p at column p + 1.
  for (int w = 0; w < 2; ++w) {
    const float* grid = features + w * kDetectorGridBins;
    for (int h = 0; h < kDetectorHarmonics; ++h) {
      for (int d = 0; d < 3; ++d) {
        float* row = &stacked_[((w * kDetectorHarmonics + h) * 3 + d) * kPadded];
        const float* from = grid + harmonicOffsets_[h] + d;  // pitch 0 reads bin off + d
        for (int p = 0; p < kNotes; ++p) row[p + 1] = from[3 * p];
      }
    }
  }
  for (int i = 0; i < kStacked * kPadded; ++i) {
    stacked_[kStacked * kPadded + i] = stacked_[i] - previous_[i];
    previous_[i] = stacked_[i];
  }
  // Input layer over the pitch below, the same pitch and the pitch above.
  for (int j = 0; j < kChannels; ++j) {
    float* out = &x_[j * kNotes];
    std::fill(out, out + kNotes, kInputBias[j]);
    const float* weights = kInputWeights + j * 3 * kInputs;
    for (int s = 0; s < 3; ++s) {
      for (int c = 0; c < kInputs; ++c) {
        Accumulate(out, &stacked_[c * kPadded + s], weights[s * kInputs + c], kNotes);
      }
    }
    for (int p = 0; p < kNotes; ++p) out[p] = std::max(out[p], 0.0f);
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
    for (int j = 0; j < kChannels; ++j) {
      float* out = &y_[j * kNotes];
      std::fill(out, out + kNotes, kTemporalBias[l][j]);
      for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < kChannels; ++c) {
          Accumulate(out, &(*taps[k])[c * kNotes], weights[(j * 3 + k) * kChannels + c], kNotes);
        }
      }
    }
    for (int i = 0; i < kChannels * kNotes; ++i) x_[i] += std::max(y_[i], 0.0f);
  }
  for (int p = 0; p < kNotes; ++p) {
    float onset = kHeadBias[0] + kPitchBias[p * 2];
    float sounding = kHeadBias[1] + kPitchBias[p * 2 + 1];
    for (int c = 0; c < kChannels; ++c) {
      onset += kHeadWeights[c] * x_[c * kNotes + p];
      sounding += kHeadWeights[kChannels + c] * x_[c * kNotes + p];
    }
    onset_[p] = Sigmoid(onset);
    sounding_[p] = Sigmoid(sounding);
  }
}

}  // namespace kelvane
