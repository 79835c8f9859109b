// AVX2 correlation: one bin per double lane, four lanes per register, two registers (cosine,
// sine) per block of four bins, all blocks of a group advanced together at each sample so
// that the group's 2 * G independent additions hide each other's latency.
//
// Built for plain x86-64; only these functions carry the avx2 target and they are called only
// when the processor has it. The target deliberately leaves out fma: the float sums need the
// product rounded into the double sum exactly as written, and without fma in the target the
// compiler has nothing to contract into.
#include <immintrin.h>

#include "analysis/spectrum_kernels.h"

#define KELVANE_AVX2 __attribute__((target("avx2")))

namespace kelvane::spectrum_detail {

namespace {

// double(float(t)) for zero and for |t| within the normal float range. Adding and taking away
// c = 1.5 * 2^(e + 29), where 2^e <= |t| < 2^(e+1), puts t + c into the binade whose spacing is
// 2^(e - 23), the float spacing at t; the addition rounds there to nearest, ties to even (c is an
// even multiple of the spacing), and the subtraction is exact. Four cheap instructions instead
// of two slow conversions.
KELVANE_AVX2 inline __m256d RoundFast(__m256d t) {
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
  const __m256d shift = _mm256_set1_pd(0x1.8p29);
  __m256d c = _mm256_mul_pd(_mm256_and_pd(t, exponent), shift);
  return _mm256_sub_pd(_mm256_add_pd(t, c), c);
}

// double(float(t)) for any t, subnormal results, infinities and NaNs included.
KELVANE_AVX2 inline __m256d RoundExact(__m256d t) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
}

template <int G, bool kFast>
KELVANE_AVX2 void CorrelateGroup(const double* x, int32_t n, const float* t, float* cosSums,
                                 float* sinSums) {
  __m256d acc[2 * G];
#pragma GCC unroll 12
  for (int k = 0; k < 2 * G; ++k) acc[k] = _mm256_setzero_pd();

  for (const double* end = x + n; x != end; ++x, t += G * kBlockFloats) {
    const __m256d sample = _mm256_broadcast_sd(x);
#pragma GCC unroll 12
    for (int k = 0; k < 2 * G; ++k) {
      __m256d entry = _mm256_cvtps_pd(_mm_load_ps(t + k * kBinsPerBlock));
      __m256d sum = _mm256_add_pd(acc[k], _mm256_mul_pd(sample, entry));
      acc[k] = kFast ? RoundFast(sum) : RoundExact(sum);
    }
  }

#pragma GCC unroll 6
  for (int g = 0; g < G; ++g) {
    _mm_storeu_ps(cosSums + g * kBinsPerBlock, _mm256_cvtpd_ps(acc[2 * g]));
    _mm_storeu_ps(sinSums + g * kBinsPerBlock, _mm256_cvtpd_ps(acc[2 * g + 1]));
  }
}

template <bool kFast>
KELVANE_AVX2 void CorrelateTable(const double* x, const NoteTableBuf& table, float* cosSums,
                                 float* sinSums) {
  static_assert(kMaxGroupBlocks == 6, "one case per group size");
  for (int32_t k = 0; k < table.groupCount; ++k) {
    const float* t = table.Group(k);
    const int32_t lane = table.groupFirst[k] * kBinsPerBlock;
    float* c = cosSums + lane;
    float* s = sinSums + lane;
    switch (table.groupBlocks[k]) {
      case 1:
        CorrelateGroup<1, kFast>(x, table.n, t, c, s);
        break;
      case 2:
        CorrelateGroup<2, kFast>(x, table.n, t, c, s);
        break;
      case 3:
        CorrelateGroup<3, kFast>(x, table.n, t, c, s);
        break;
      case 4:
        CorrelateGroup<4, kFast>(x, table.n, t, c, s);
        break;
      case 5:
        CorrelateGroup<5, kFast>(x, table.n, t, c, s);
        break;
      default:
        CorrelateGroup<6, kFast>(x, table.n, t, c, s);
        break;
    }
  }
}

}  // namespace

void CorrelateAvx2(const double* samples, bool fastRounding, const NoteTableBuf& table,
                   float* cosSums, float* sinSums) {
  if (fastRounding) {
    CorrelateTable<true>(samples, table, cosSums, sinSums);
  } else {
    CorrelateTable<false>(samples, table, cosSums, sinSums);
  }
}

}  // namespace kelvane::spectrum_detail
