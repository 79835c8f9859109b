// The note table's fast path to the same floats as libm. Four angles at a time are reduced by
// multiples of pi/2 (three-part Cody-Waite, exact products) and their sines and cosines
// approximated by the classic fdlibm polynomials, to within about 2^-50 relative. Such an
// approximation y is only trusted when every value within |y| * 2^-40 of it -- libm's result among
// them, which is within an ulp or so of the truth -- rounds to the same float; otherwise, and for
// angles too large to reduce this way or results too close to zero, the lane is taken from libm
// after all. That happens for a few dozen of the 2.9 million values of the largest table, so the
// table is identical to the libm one at a fraction of the cost.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "analysis/classic/note_table_kernels.h"

#define KELVANE_AVX2_FMA __attribute__((target("avx2,fma")))

namespace kelvane::note_table_detail {

namespace {

constexpr double kLargestFastAngle = 0x1p18;  // k * pio2 parts stay exact products
constexpr double kSmallestFastResult = 0x1p-20;

KELVANE_AVX2_FMA inline __m256d Set(double v) {
  return _mm256_set1_pd(v);
}

KELVANE_AVX2_FMA inline __m256d Horner(__m256d z, const double (&c)[6]) {
  __m256d p = Set(c[5]);
  for (int i = 4; i >= 0; --i) p = _mm256_fmadd_pd(p, z, Set(c[i]));
  return p;
}

// Lanes where float(y) is certain to equal float(libm's value): all bits set.
KELVANE_AVX2_FMA inline __m256d Trusted(__m256d y, __m256d rounded) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
  const __m256d ya = _mm256_and_pd(y, magnitude);
  const __m256d fa = _mm256_and_pd(rounded, magnitude);
  const __m256d power = _mm256_and_pd(fa, exponent);
  // Half the float spacing above |f|, and below it -- a quarter at a power of two.
  const __m256d above = _mm256_mul_pd(power, Set(0x1p-24));
  const __m256d below = _mm256_blendv_pd(above, _mm256_mul_pd(power, Set(0x1p-25)),
                                         _mm256_cmp_pd(fa, power, _CMP_EQ_OQ));
  const __m256d margin = _mm256_mul_pd(ya, Set(0x1p-40));
  const __m256d offset = _mm256_sub_pd(ya, fa);  // exact
  __m256d ok = _mm256_cmp_pd(_mm256_add_pd(offset, margin), above, _CMP_LT_OQ);
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_sub_pd(offset, margin),
                                       _mm256_sub_pd(_mm256_setzero_pd(), below), _CMP_GT_OQ));
  return _mm256_and_pd(ok, _mm256_cmp_pd(ya, Set(kSmallestFastResult), _CMP_GE_OQ));
}

}  // namespace

KELVANE_AVX2_FMA void FillTableFast(const NoteTableBuf& table, const double* steps, float& minAbs) {
  static constexpr double kSin[6] = {-1.66666666666666324348e-01, 8.33333333332248946124e-03,
                                     -1.98412698298579493134e-04, 2.75573137070700676789e-06,
                                     -2.50507602534068634195e-08, 1.58969099521155010221e-10};
  static constexpr double kCos[6] = {4.16666666666666019037e-02, -1.38888888888741095749e-03,
                                     2.48015872894767294178e-05, -2.75573143513906633035e-07,
                                     2.08757232129817482790e-09, -1.13596475577881948265e-11};
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  __m256d smallest = Set(1.0);

  for (int32_t k = 0; k < table.groupCount; ++k) {
    float* out = table.data + table.groupOffset[k];
    const int32_t firstBin = table.groupFirst[k] * kBinsPerBlock;
    for (int32_t j = 0; j < table.n; ++j) {
      const __m256d position = Set(j);
      for (int32_t b = 0; b < table.groupBlocks[k]; ++b, out += kBlockFloats) {
        const int32_t bin = firstBin + b * kBinsPerBlock;
        const int32_t lanes = LiveLanes(table, bin);
        const __m256d a = _mm256_mul_pd(_mm256_loadu_pd(steps + bin), position);

        const __m256d quarter = _mm256_round_pd(_mm256_mul_pd(a, Set(0x1.45f306dc9c883p-1)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256d r = _mm256_fnmadd_pd(quarter, Set(0x1.921fb544p+0), a);
        r = _mm256_fnmadd_pd(quarter, Set(0x1.0b4611a6p-34), r);
        r = _mm256_fnmadd_pd(quarter, Set(0x1.3198a2ep-69), r);
        const __m256d z = _mm256_mul_pd(r, r);
        const __m256d sinR = _mm256_fmadd_pd(_mm256_mul_pd(r, z), Horner(z, kSin), r);
        const __m256d cosR = _mm256_fmadd_pd(_mm256_mul_pd(z, z), Horner(z, kCos),
                                             _mm256_fnmadd_pd(Set(0.5), z, Set(1.0)));

        // Quadrant q: sin a = sin r, cos r, -sin r, -cos r; cos a = cos r, -sin r, -cos r, sin r.
        const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(quarter));
        const __m256d odd = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
        const __m256d sinSign =
            _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), 62));
        const __m256d cosSign = _mm256_castsi256_pd(_mm256_slli_epi64(
            _mm256_and_si256(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2)),
            62));
        const __m256d sine = _mm256_xor_pd(_mm256_blendv_pd(sinR, cosR, odd), sinSign);
        const __m256d cosine = _mm256_xor_pd(_mm256_blendv_pd(cosR, sinR, odd), cosSign);

        const __m128 cosF = _mm256_cvtpd_ps(cosine);
        const __m128 sinF = _mm256_cvtpd_ps(sine);
        const __m256d cosD = _mm256_cvtps_pd(cosF);
        const __m256d sinD = _mm256_cvtps_pd(sinF);
        __m256d ok = _mm256_and_pd(Trusted(cosine, cosD), Trusted(sine, sinD));
        ok = _mm256_and_pd(
            ok, _mm256_cmp_pd(_mm256_and_pd(a, magnitude), Set(kLargestFastAngle), _CMP_LE_OQ));
        const int32_t untrusted = ~_mm256_movemask_pd(ok) & lanes;

        // Padding lanes are written as zero; untrusted ones are overwritten just below.
        const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(0, 1, 3, 7));
        _mm_store_ps(out, _mm_and_ps(cosF, _mm_castsi128_ps(live)));
        _mm_store_ps(out + kBinsPerBlock, _mm_and_ps(sinF, _mm_castsi128_ps(live)));
        const __m256d counted = _mm256_and_pd(ok, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(live)));
        smallest = _mm256_min_pd(
            smallest, _mm256_blendv_pd(Set(1.0), _mm256_and_pd(cosD, magnitude), counted));
        smallest = _mm256_min_pd(
            smallest, _mm256_blendv_pd(Set(1.0), _mm256_and_pd(sinD, magnitude), counted));
        if (untrusted != 0) SinCosBlockLibm(steps, bin, untrusted, j, out, minAbs);
      }
    }
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, smallest);
  for (double v : lanes) minAbs = std::min(minAbs, static_cast<float>(v));
}

}  // namespace kelvane::note_table_detail
