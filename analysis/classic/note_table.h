// The note table: the cosines and sines of every bin's frequency at every sample position of a
// block, computed once when the settings are applied so that each block needs only
// multiplications and additions.
//
// The classic picture of the table is 256 rows of 2 x 8194 floats, cosines first, sines from
// entry 8194 on (NoteTableEntry reads the table that way). In memory the bins are interleaved
// instead, because the correlation runs across bins, one bin per vector lane:
//
//   bins are taken four at a time (a "block"; bins past BinCount are zero padding);
//   blocks are gathered into groups of at most kMaxGroupBlocks, sizes balanced;
//   a group of g blocks stores, for j = 0 .. n-1, g times
//       { cos bin 4b+0..3 at j, sin bin 4b+0..3 at j }     (8 floats, 32 bytes)
//
// so a group is one sequential stream of g * 32 bytes per sample position, which is exactly what
// the correlation of that group's 8 * g sums reads at each step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/classic/params.h"

namespace kelvane {

inline constexpr int32_t kBinsPerBlock = 4;
inline constexpr int32_t kBlockFloats = 2 * kBinsPerBlock;
// Twelve double accumulators of four lanes fill the sixteen ymm registers with room for the
// sample and two constants; larger groups spill.
inline constexpr int32_t kMaxGroupBlocks = 6;
inline constexpr int32_t kMaxBlocks = (kSpecHalf + kBinsPerBlock - 1) / kBinsPerBlock;

struct NoteTableBuf {
  int32_t n = 0;         // sample count the table was built for
  int32_t binCount = 0;  // BinCount when it was built
  int32_t groupCount = 0;
  std::array<int32_t, kMaxBlocks> groupBlocks{};      // blocks in group k
  std::array<int32_t, kMaxBlocks> groupFirst{};       // first block of group k
  std::array<std::size_t, kMaxBlocks> groupOffset{};  // float index of group k in data
  // The smallest non-zero |entry|; the correlation uses it to prove that no partial sum can
  // leave the normal float range.
  float minAbsEntry = 1.0f;
  // The normalisation of each bin's sums: BufSizeExp / log2(i + 2), as a float.
  std::array<float, kSpecHalf> divisor{};
  float* data = nullptr;  // 64-byte aligned
  std::size_t dataFloats = 0;

  const float* Group(int32_t k) const { return data + groupOffset[k]; }
};

// Frequency of bin i in Hz and its angular step in radians per sample, from LowNote, Semitones
// and SampleRate as they are now.
// They are ClassicAnalyser's BinFrequency(bin) and BinAngularStep(bin).

// How MakeNoteTable computes the sines and cosines: libm value by value, or a vector shortcut
// (AVX2 and FMA) that checks each float it makes against libm's rounding and asks libm where it
// cannot be sure. Both give the same table; each ClassicAnalyser is given its path when it is
// made (ClassicPaths in analysis/classic/classic_analyser.h).
enum class SinCosPath { kLibm, kVector };
bool SinCosPathAvailable(SinCosPath path);

// Sets BinCount := (Semitones + 1) * NoteRange first, whatever follows. Then builds the table
// for n samples per block; null when memory is short. Throws std::invalid_argument when n is not
// 1..kMaxSamples or BinCount not 0..kSpecHalf, and std::domain_error ("Floating point division
// by zero") when there are bins and SampleRate is 0.
// That is ClassicAnalyser's MakeNoteTable(n).

// Where a bin's values lie in the table's data: its cosine at sample position j is
// cos[j * stride], its sine kBinsPerBlock floats further. bin must be below the table's binCount.
struct BinColumn {
  const float* cos;
  std::size_t stride;
};
BinColumn ColumnOf(const NoteTableBuf& table, int32_t bin);

// Row `bin`, entry `entry` of the classic layout: cos(w j) at entry j < n, sin(w j) at
// kMaxSamples + j, 0 everywhere else (also for bins from BinCount up to kMaxBins - 1).
float NoteTableEntry(const NoteTableBuf* table, int32_t bin, int32_t entry);

}  // namespace kelvane
