// AVX2 correlation: one bin per double lane, four lanes per register, two registers (cosine,
// sine) per block of four bins, all blocks of a group advanced together at each sample so
// that the group's 2 * G independent additions hide each other's latency.
//
// Built for plain x86-64; only these functions carry the avx2 and fma target and they are called
// only when the processor has both.
//
// Fused multiply-adds appear here only where the product is exact in double: a float sample
// times a float entry (24 + 24 bits), and a power of two times 1.5. Rounding a*b + c once is then
// the same as rounding the product (which does nothing) and then the sum, so every fma gives
// bit for bit what the separate multiply and add of the definition give -- with fewer
// instructions, which is what limits this loop. Nothing is fused in float.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "analysis/classic/spectrum_kernels.h"

#define KELVANE_AVX2 __attribute__((target("avx2,fma")))

namespace kelvane::spectrum_detail {

namespace {

// double(float(t)) for zero and for |t| within the normal float range. Adding and taking away
// c = 1.5 * 2^(e + 29), where 2^e <= |t| < 2^(e+1), puts t + c into the binade whose spacing is
// 2^(e - 23), the float spacing at t; the addition rounds there to nearest, ties to even (c is an
// even multiple of the spacing), and the subtraction is exact. Three cheap instructions instead
// of two slow conversions.
KELVANE_AVX2 inline __m256d RoundFast(__m256d t) {
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
  const __m256d shift = _mm256_set1_pd(0x1.8p29);
  const __m256d power = _mm256_and_pd(t, exponent);  // 2^e, times 1.5 * 2^29 exactly
  return _mm256_fnmadd_pd(power, shift, _mm256_fmadd_pd(power, shift, t));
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
      __m256d sum = _mm256_fmadd_pd(sample, entry, acc[k]);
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

// Largest |sample| for which kMaxSamples products of at most that size keep every partial sum
// far below the float limit.
constexpr float kLargestSample = 0x1p100f;

// Copies the samples as doubles (so that the loops broadcast them without converting again) and
// tells whether every partial sum of this block with this table will be zero or a normal float,
// as RoundFast needs. Each partial sum is a whole multiple of the finest granule of the products
// x * e -- adding multiples and rounding them to double or float keeps them multiples. A non-zero
// float's last bit is worth more than |value| * 2^-24, so the granule is at least
// min|x| * min|e| * 2^-48; once that reaches 2^-126 no partial sum can lie between zero and the
// smallest normal float.
KELVANE_AVX2 bool PrepareSamples(const float* samples, int32_t n, float minAbsEntry, double* x) {
  // Magnitudes are compared as bit patterns, which order like the values they stand for (NaN
  // above infinity); zero is mapped to the largest pattern to drop out of the minimum.
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  __m256i smallest = _mm256_set1_epi32(-1);
  __m256i largest = _mm256_setzero_si256();
  int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 v = _mm256_loadu_ps(samples + j);
    _mm256_store_pd(x + j, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_store_pd(x + j + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    const __m256i a = _mm256_and_si256(_mm256_castps_si256(v), magnitude);
    const __m256i zero = _mm256_cmpeq_epi32(a, _mm256_setzero_si256());
    smallest = _mm256_min_epu32(smallest, _mm256_or_si256(a, zero));
    largest = _mm256_max_epu32(largest, a);
  }
  alignas(32) uint32_t low[8];
  alignas(32) uint32_t high[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), smallest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), largest);
  uint32_t least = *std::min_element(low, low + 8);
  uint32_t most = *std::max_element(high, high + 8);
  for (; j < n; ++j) {
    x[j] = samples[j];
    const uint32_t a = std::bit_cast<uint32_t>(samples[j]) & 0x7FFFFFFFu;
    if (a != 0) least = std::min(least, a);
    most = std::max(most, a);
  }
  if (most > std::bit_cast<uint32_t>(kLargestSample)) return false;
  return least == std::numeric_limits<uint32_t>::max() ||
         static_cast<double>(std::bit_cast<float>(least)) * minAbsEntry >= 0x1p-78;
}

}  // namespace

void CorrelateAvx2(const float* samples, const NoteTableBuf& table, float* cosSums,
                   float* sinSums) {
  alignas(64) double x[kMaxSamples];
  if (PrepareSamples(samples, table.n, table.minAbsEntry, x)) {
    CorrelateTable<true>(x, table, cosSums, sinSums);
  } else {
    CorrelateTable<false>(x, table, cosSums, sinSums);
  }
}

}  // namespace kelvane::spectrum_detail
