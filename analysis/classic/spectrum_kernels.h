// The per-instruction-set correlation loops behind FFT. Each takes the block's table.n samples
// and writes the raw, not yet normalised sums of every lane of every block -- bins past BinCount
// included -- cosine sums from cosSums[0], sine sums from sinSums[0]. Scratch memory is on the
// stack (the samples as doubles, 64 KiB at most).
#pragma once

#include "analysis/classic/note_table.h"

namespace kelvane::spectrum_detail {

inline constexpr int32_t kLanes = kMaxBlocks * kBinsPerBlock;

void CorrelateSse2(const float* samples, const NoteTableBuf& table, float* cosSums, float* sinSums);

// Needs AVX2 and FMA.
void CorrelateAvx2(const float* samples, const NoteTableBuf& table, float* cosSums, float* sinSums);

}  // namespace kelvane::spectrum_detail
