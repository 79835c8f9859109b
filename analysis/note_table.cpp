#include "analysis/note_table.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "analysis/buffers.h"

namespace kelvane {

namespace {

constexpr double kTwoPi = 6.283185307179586477;
constexpr double kMiddleC = 261.62;
constexpr std::align_val_t kDataAlign{64};

void FreeTable(NoteTableBuf* table) {
  if (table->data != nullptr) ::operator delete[](table->data, kDataAlign);
  delete table;
}

// Balanced groups: as few as kMaxGroupBlocks allows, sizes differing by at most one, so that no
// group is left with too few independent sums to hide the latency of its additions.
void PlanGroups(NoteTableBuf& table, int32_t n) {
  int32_t blocks = (table.binCount + kBinsPerBlock - 1) / kBinsPerBlock;
  int32_t groups = (blocks + kMaxGroupBlocks - 1) / kMaxGroupBlocks;
  table.groupCount = groups;
  int32_t first = 0;
  std::size_t offset = 0;
  for (int32_t k = 0; k < groups; ++k) {
    int32_t left = blocks - first;
    int32_t size = left / (groups - k) + (left % (groups - k) != 0 ? 1 : 0);
    table.groupBlocks[k] = size;
    table.groupFirst[k] = first;
    table.groupOffset[k] = offset;
    first += size;
    offset += static_cast<std::size_t>(n) * size * kBlockFloats;
  }
  table.dataFloats = offset;
}

using Steps = std::array<double, kMaxBlocks * kBinsPerBlock>;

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

// The fast way to the same floats. Four angles at a time are reduced by multiples of pi/2
// (three-part Cody-Waite, exact products) and their sines and cosines approximated by the
// classic fdlibm polynomials, to within about 2^-50 relative. Such an approximation y is only
// trusted when every value within |y| * 2^-40 of it -- libm's result among them, which is within
// an ulp or so of the truth -- rounds to the same float; otherwise, and for angles too large to
// reduce this way or results too close to zero, the lane is taken from libm after all. That
// happens for a few dozen of the 2.9 million values of the largest table, so the table is
// identical to the libm one at a fraction of the cost.
#define KELVANE_AVX2_FMA __attribute__((target("avx2,fma")))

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

bool HasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

std::atomic<SinCosPath>& ActiveSinCosPath() {
  static std::atomic<SinCosPath> path{HasAvx2Fma() ? SinCosPath::kVector : SinCosPath::kLibm};
  return path;
}

}  // namespace

bool SinCosPathAvailable(SinCosPath path) {
  return path == SinCosPath::kLibm || HasAvx2Fma();
}

bool SetSinCosPath(SinCosPath path) {
  if (!SinCosPathAvailable(path)) return false;
  ActiveSinCosPath().store(path, std::memory_order_relaxed);
  return true;
}

SinCosPath GetSinCosPath() {
  return ActiveSinCosPath().load(std::memory_order_relaxed);
}

double BinFrequency(int32_t bin) {
  const int32_t k = Semitones + 1;
  double e = static_cast<double>((LowNote - 60) * k + bin) / static_cast<double>(12 * k);
  return std::exp2(e) * kMiddleC;
}

double BinAngularStep(int32_t bin) {
  return BinFrequency(bin) * kTwoPi / SampleRate;
}

NoteTableBuf* MakeNoteTable(int32_t n) {
  const int64_t bins = (int64_t{Semitones} + 1) * NoteRange;
  BinCount = static_cast<int32_t>(bins);
  if (n < 1 || n > kMaxSamples) throw std::invalid_argument("sample count out of range");
  if (bins < 0 || bins > kSpecHalf) throw std::invalid_argument("bin count out of range");

  auto* table = new (std::nothrow) NoteTableBuf;
  if (table == nullptr) return nullptr;
  table->n = n;
  table->binCount = BinCount;
  PlanGroups(*table, n);
  if (table->dataFloats > 0) {
    table->data = static_cast<float*>(
        ::operator new[](table->dataFloats * sizeof(float), kDataAlign, std::nothrow));
    if (table->data == nullptr) {
      FreeTable(table);
      return nullptr;
    }
  }
  // Dividing reals by a zero rate would quietly give infinities; the settings code relies on
  // the fault, so it is raised by hand (after the allocation, where the division would be).
  if (BinCount > 0 && SampleRate == 0) {
    FreeTable(table);
    throw std::domain_error("Floating point division by zero");
  }

  Steps steps{};
  for (int32_t i = 0; i < BinCount; ++i) {
    steps[i] = BinAngularStep(i);
    table->divisor[i] = static_cast<float>(BufSizeExp / std::log2(static_cast<double>(i) + 2.0));
  }
  float minAbs = 1.0f;
  if (GetSinCosPath() == SinCosPath::kVector) {
    FillTableFast(*table, steps.data(), minAbs);
  } else {
    FillTableLibm(*table, steps.data(), minAbs);
  }
  table->minAbsEntry = minAbs;
  return table;
}

bool FreeNoteTable(NoteTableBuf*& table) {
  if (table == nullptr) return false;
  FreeTable(table);
  table = nullptr;
  return true;
}

BinColumn ColumnOf(const NoteTableBuf& table, int32_t bin) {
  int32_t block = bin / kBinsPerBlock;
  int32_t k = 0;
  while (block >= table.groupFirst[k] + table.groupBlocks[k]) ++k;
  const float* first =
      table.Group(k) + (block - table.groupFirst[k]) * kBlockFloats + bin % kBinsPerBlock;
  return {first, static_cast<std::size_t>(table.groupBlocks[k]) * kBlockFloats};
}

float NoteTableEntry(const NoteTableBuf* table, int32_t bin, int32_t entry) {
  if (table == nullptr || bin < 0 || bin >= table->binCount) return 0.0f;
  bool sine = entry >= kMaxSamples;
  int32_t j = sine ? entry - kMaxSamples : entry;
  if (j < 0 || j >= table->n) return 0.0f;
  BinColumn column = ColumnOf(*table, bin);
  return column.cos[j * column.stride + (sine ? kBinsPerBlock : 0)];
}

}  // namespace kelvane
