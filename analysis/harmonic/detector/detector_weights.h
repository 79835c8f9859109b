// The note detector's trained weights, written into the build by training/export.py (see
// training/README.md), and the shape of the network they belong to.
#pragma once

namespace kelvane::detector_weights {

inline constexpr int kChannels = 32;
// Stacked values per pitch: 2 windows x 8 harmonics x 3 grid bins (below, at, above).
inline constexpr int kStacked = 48;
// The input layer's per pitch: the stacked values now, then their change since the previous hop.
inline constexpr int kInputs = 2 * kStacked;
// The pitches, in semitones from a pitch, whose stacked values its input layer reads: two
// octaves, a twelfth and an octave below (whose partials hold all of its own), and its
// neighbours.
inline constexpr int kNeighbourCount = 6;
inline constexpr int kNeighbours[kNeighbourCount] = {-24, -19, -12, -1, 0, 1};
inline constexpr int kLayers = 4;
inline constexpr int kDilations[kLayers] = {1, 2, 4, 8};
inline constexpr int kNotes = 49;

// [kChannels][kNeighbourCount pitches x kInputs]
extern const float kInputWeights[kChannels * kNeighbourCount * kInputs];
extern const float kInputBias[kChannels];
// [kChannels][3 hops (2d ago, d ago, now) x kChannels] each, d the layer's dilation
extern const float kTemporalWeights0[kChannels * 3 * kChannels];
extern const float kTemporalBias0[kChannels];
extern const float kTemporalWeights1[kChannels * 3 * kChannels];
extern const float kTemporalBias1[kChannels];
extern const float kTemporalWeights2[kChannels * 3 * kChannels];
extern const float kTemporalBias2[kChannels];
extern const float kTemporalWeights3[kChannels * 3 * kChannels];
extern const float kTemporalBias3[kChannels];
// [2 outputs (onset, sounding)][kChannels]
extern const float kHeadWeights[2 * kChannels];
extern const float kHeadBias[2];
// [kNotes][2]
extern const float kPitchBias[kNotes * 2];
// FNV-1a (64 bit) of every array above in this order, as little-endian floats.
extern const unsigned long long kHash;

}  // namespace kelvane::detector_weights
