// The two ways of filling the note table's sines and cosines: straight from libm, and a vector
// fast path (AVX2 with FMA) that gives the same floats. The table's layout is that of
// note_table.h.
#pragma once

#include <array>

#include "analysis/classic/note_table.h"

namespace kelvane::note_table_detail {

// Angular step per sample of every bin, padded to whole blocks.
using Steps = std::array<double, kMaxBlocks * kBinsPerBlock>;

// Bit l set when lane l of the block starting at firstBin is a bin of the table.
int32_t LiveLanes(const NoteTableBuf& table, int32_t firstBin);

// The lanes set in `lanes` of one block record at sample `position`, from libm; lowers `minAbs`
// to the smallest non-zero magnitude written.
void SinCosBlockLibm(const double* steps, int32_t firstBin, int32_t lanes, double position,
                     float* out, float& minAbs);

void FillTableLibm(const NoteTableBuf& table, const double* steps, float& minAbs);

// Needs AVX2 and FMA.
void FillTableFast(const NoteTableBuf& table, const double* steps, float& minAbs);

}  // namespace kelvane::note_table_detail
