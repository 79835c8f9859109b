#include <algorithm>
#include <cmath>

#include "analysis/classic/note_table_kernels.h"

namespace kelvane::note_table_detail {

// The lanes set in `lanes` of one block record (cosines, then sines of four bins) at one sample
// position, straight from libm.
void SinCosBlockLibm(const double* steps, int32_t firstBin, int32_t lanes, double position,
                     float* out, float& minAbs) {
  for (int32_t lane = 0; lane < kBinsPerBlock; ++lane) {
    if ((lanes >> lane & 1) == 0) continue;
    double sine;
    double cosine;
    ::sincos(steps[firstBin + lane] * position, &sine, &cosine);
    out[lane] = static_cast<float>(cosine);
    out[kBinsPerBlock + lane] = static_cast<float>(sine);
    for (float v : {out[lane], out[kBinsPerBlock + lane]}) {
      float a = std::fabs(v);
      if (a != 0.0f && a < minAbs) minAbs = a;
    }
  }
}

// Bit l set when lane l of the block starting at firstBin is a bin of the table.
int32_t LiveLanes(const NoteTableBuf& table, int32_t firstBin) {
  int32_t live = table.binCount - firstBin;
  return live >= kBinsPerBlock ? (1 << kBinsPerBlock) - 1 : (1 << live) - 1;
}

void FillTableLibm(const NoteTableBuf& table, const double* steps, float& minAbs) {
  for (int32_t k = 0; k < table.groupCount; ++k) {
    float* out = table.data + table.groupOffset[k];
    const int32_t firstBin = table.groupFirst[k] * kBinsPerBlock;
    for (int32_t j = 0; j < table.n; ++j) {
      for (int32_t b = 0; b < table.groupBlocks[k]; ++b, out += kBlockFloats) {
        const int32_t bin = firstBin + b * kBinsPerBlock;
        std::fill(out, out + kBlockFloats, 0.0f);
        SinCosBlockLibm(steps, bin, LiveLanes(table, bin), j, out, minAbs);
      }
    }
  }
}

}  // namespace kelvane::note_table_detail
