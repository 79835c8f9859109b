// SSE2 correlation, the path every x86-64 has: one bin per double lane, two lanes per register.
// Rounding goes through the hardware conversions, which are exact for every input; this path
// exists to be correct everywhere, the AVX2 one to be fast.
#include <emmintrin.h>

#include <cstddef>

#include "analysis/classic/spectrum_kernels.h"

namespace kelvane::spectrum_detail {

namespace {

// Four registers per block (cosine and sine, two lanes each); three blocks at a time keep
// twelve independent sums in flight within the sixteen xmm registers.
constexpr int32_t kSubBlocks = 3;

inline __m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

template <int B>
void CorrelateBlocks(const double* x, int32_t n, const float* t, std::size_t stride, float* cosSums,
                     float* sinSums) {
  constexpr int kRegs = B * kBlockFloats / 2;
  __m128d acc[kRegs];
#pragma GCC unroll 12
  for (int k = 0; k < kRegs; ++k) acc[k] = _mm_setzero_pd();

  for (const double* end = x + n; x != end; ++x, t += stride) {
    const __m128d sample = _mm_load1_pd(x);
#pragma GCC unroll 12
    for (int k = 0; k < kRegs; ++k) {
      __m128d sum = _mm_add_pd(acc[k], _mm_mul_pd(sample, LoadPair(t + 2 * k)));
      acc[k] = _mm_cvtps_pd(_mm_cvtpd_ps(sum));
    }
  }

  // Register k holds floats 2k, 2k+1 of the blocks' 8-float records: cos 0..3, sin 0..3.
#pragma GCC unroll 12
  for (int k = 0; k < kRegs; ++k) {
    int block = k / 4;
    int pair = k % 4;
    float* out = pair < 2 ? cosSums + block * kBinsPerBlock + 2 * pair
                          : sinSums + block * kBinsPerBlock + 2 * (pair - 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(acc[k])));
  }
}

}  // namespace

void CorrelateSse2(const float* samples, const NoteTableBuf& table, float* cosSums,
                   float* sinSums) {
  // Converted once, so that the loops broadcast each sample without converting it again.
  alignas(64) double x[kMaxSamples];
  for (int32_t j = 0; j < table.n; ++j) x[j] = samples[j];
  for (int32_t k = 0; k < table.groupCount; ++k) {
    const int32_t blocks = table.groupBlocks[k];
    const std::size_t stride = static_cast<std::size_t>(blocks) * kBlockFloats;
    for (int32_t b = 0; b < blocks; b += kSubBlocks) {
      const float* t = table.Group(k) + b * kBlockFloats;
      const int32_t lane = (table.groupFirst[k] + b) * kBinsPerBlock;
      float* c = cosSums + lane;
      float* s = sinSums + lane;
      switch (blocks - b < kSubBlocks ? blocks - b : kSubBlocks) {
        case 1:
          CorrelateBlocks<1>(x, table.n, t, stride, c, s);
          break;
        case 2:
          CorrelateBlocks<2>(x, table.n, t, stride, c, s);
          break;
        default:
          CorrelateBlocks<3>(x, table.n, t, stride, c, s);
          break;
      }
    }
  }
}

}  // namespace kelvane::spectrum_detail
