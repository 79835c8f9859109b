// The per-instruction-set correlation loops behind FFT. Each kernel takes the block's samples as
// doubles (converted exactly, so that the loop broadcasts them without converting again) and
// writes the raw, not yet normalised sums of every lane of every block -- bins past BinCount
// included -- cosine sums from cosSums[0], sine sums from sinSums[0].
#pragma once

#include "analysis/note_table.h"

namespace kelvane::spectrum_detail {

inline constexpr int32_t kLanes = kMaxBlocks * kBinsPerBlock;

void CorrelateSse2(const double* samples, const NoteTableBuf& table, float* cosSums,
                   float* sinSums);

// fastRounding: every partial sum is known to be zero or within the normal float range, which
// lets the kernel round to float precision with double arithmetic instead of two conversions.
void CorrelateAvx2(const double* samples, bool fastRounding, const NoteTableBuf& table,
                   float* cosSums, float* sinSums);

}  // namespace kelvane::spectrum_detail
