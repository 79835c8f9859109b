/*
 * Takes a block from captured bytes to bin magnitudes in a fixed order: ConvertSamples fills a
 * float array, FFT correlates it into SpecBuf, and MagnFFT combines the two halves, kSpecHalf
 * apart. The vector kernels only accumulate. Division by the table's divisors happens here,
 * through the helper the scalar loop also uses, so that step cannot make the paths disagree.
 */
#include "analysis/classic/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/spectrum_kernels.h"
#include "analysis/cpu_features.h"
#include "analysis/rounding.h"

namespace kelvane {

namespace {

using spectrum_detail::kLanes;

// The vector kernels are given no length but the table's own, so a table built for more samples
// than the caller has would send them past the end of the array.
void CheckCorrelation(const float* samples, const NoteTableBuf* table, int32_t n,
                      int32_t BinCount) {
  if (table == nullptr) throw AnalysisError("FFT: no note table");
  if (samples == nullptr) throw AnalysisError("FFT: no samples");
  if (table->n != n || table->binCount != BinCount) {
    throw AnalysisError("FFT: note table built for other settings");
  }
}

float Normalise(float sum, float divisor) {
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(divisor));
}

}  // namespace

void ConvertSamples(const uint8_t* block, int32_t n, int32_t sampleScale, float* samples) {
  // With a power-of-two scale the reciprocal is exact, and so is every product: the same floats
  // as the division, at a fraction of its cost.
  const bool powerOfTwo = sampleScale > 0 && (sampleScale & (sampleScale - 1)) == 0;
  const float reciprocal = powerOfTwo ? 1.0f / static_cast<float>(sampleScale) : 0.0f;
  const double scale = sampleScale;
  if (sampleScale < 512) {
    for (int32_t j = 0; j < n; ++j) {
      // At scale 128, byte 0 becomes -1.0, byte 128 becomes 0.0 and byte 255 becomes 127/128, just
      // short of 1.0.
      int32_t centred = int32_t{block[j]} - sampleScale;
      samples[j] = powerOfTwo ? static_cast<float>(centred) * reciprocal
                              : static_cast<float>(centred / scale);
    }
  } else {
    for (int32_t j = 0; j < n; ++j) {
      // The bytes are joined as unsigned and then reinterpreted as signed: 0x00, 0x80 gives
      // -32768, which is -1.0 at scale 32768.
      auto s = static_cast<int16_t>(static_cast<uint16_t>(block[2 * j] | block[2 * j + 1] << 8));
      samples[j] = powerOfTwo ? static_cast<float>(s) * reciprocal : static_cast<float>(s / scale);
    }
  }
}

void ClassicAnalyser::FFTReference(const float* samples, const NoteTableBuf* table, int32_t n,
                                   float* sums) const {
  CheckCorrelation(samples, table, n, BinCount);
  if (sums == nullptr) throw AnalysisError("FFT: no spectrum buffer");
  for (int32_t i = 0; i < table->binCount; ++i) {
    BinColumn column = ColumnOf(*table, i);
    const float* entry = column.cos;
    float c = 0.0f;
    float s = 0.0f;
    for (int32_t j = 0; j < n; ++j, entry += column.stride) {
      const double x = samples[j];
      // Rounding to float at each step is part of the result; a double accumulator would keep
      // extra bits and no longer match the vector paths.
      c = static_cast<float>(static_cast<double>(c) + x * static_cast<double>(entry[0]));
      s = static_cast<float>(static_cast<double>(s) +
                             x * static_cast<double>(entry[kBinsPerBlock]));
    }
    sums[i] = Normalise(c, table->divisor[i]);
    sums[kSpecHalf + i] = Normalise(s, table->divisor[i]);
  }
}

void ClassicAnalyser::FFT(const float* samples, const NoteTableBuf* table, int32_t n) {
  CheckCorrelation(samples, table, n, BinCount);
  if (SpecBuf == nullptr) throw AnalysisError("FFT: no spectrum buffer");
  const FFTPath path = paths_.fft;
  if (path == FFTPath::kReference) {
    FFTReference(samples, table, n, SpecBuf);
    return;
  }

  // CorrelateAvx2 stores whole blocks of four, padding included. With 177 bins it writes 180
  // cosines, which in SpecBuf would run over the first three sines, so the sums land here and only
  // binCount of them are copied.
  alignas(64) float cosSums[kLanes];
  alignas(64) float sinSums[kLanes];
  if (path == FFTPath::kAvx2) {
    spectrum_detail::CorrelateAvx2(samples, *table, cosSums, sinSums);
  } else {
    spectrum_detail::CorrelateSse2(samples, *table, cosSums, sinSums);
  }
  for (int32_t i = 0; i < table->binCount; ++i) {
    SpecBuf[i] = Normalise(cosSums[i], table->divisor[i]);
    SpecBuf[kSpecHalf + i] = Normalise(sinSums[i], table->divisor[i]);
  }
}

void ClassicAnalyser::MagnFFT(const float* sums, uint16_t* magnitudes) const {
  if (sums == nullptr) throw AnalysisError("MagnFFT: no spectrum buffer");
  if (magnitudes == nullptr) throw AnalysisError("MagnFFT: no magnitudes");
  if (BinCount < 0 || BinCount > kSpecHalf) throw AnalysisError("MagnFFT: bin count out of range");
  for (int32_t i = 0; i < BinCount; ++i) {
    const double c = sums[i];
    const double s = sums[kSpecHalf + i];
    const double v = 4.0 * std::sqrt(c * c + s * s);
    // This must come before the clamp, because NaN fails the comparison with 127 and would go on
    // to the integer conversion; infinity passes it and becomes 127.
    if (std::isnan(v)) throw AnalysisError("MagnFFT: invalid floating point operation");
    // Above the limit the value needs no rounding, and must not be rounded into an integer
    // that cannot hold it.
    magnitudes[i] = v >= 127.0 ? 127 : static_cast<uint16_t>(RoundHalfEven(v));
  }
}

// FFT runs its path without asking the processor, so kAvx2 may be chosen only where this returns
// true.
bool FFTPathAvailable(FFTPath path) {
  switch (path) {
    case FFTPath::kReference:
    case FFTPath::kSse2:
      return true;
    case FFTPath::kAvx2:
      return HasAvx2Fma();
  }
  return false;
}

const char* FFTPathName(FFTPath path) {
  switch (path) {
    case FFTPath::kReference:
      return "reference";
    case FFTPath::kSse2:
      return "sse2";
    case FFTPath::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace kelvane
