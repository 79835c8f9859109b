// The note spectrum of one block: the captured bytes become floats, the floats are correlated
// with the note table (FFT -- a direct correlation with one cosine and one sine per note bin,
// not a fast transform) and each bin's two sums become a magnitude 0..127 (MagnFFT).
//
// FFT, FFTReference and MagnFFT are steps of ClassicAnalyser (analysis/classic/
// classic_analyser.h), which takes all memory when it is made. ConvertSamples, FFT and MagnFFT
// run once per block on the analysis thread and never allocate; their scratch lives on the stack.
//
// FFT's sums do not depend on the machine: every instruction-set path produces, bit for bit,
// the sums of FFTReference, which defines them.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "analysis/classic/note_table.h"

namespace kelvane {

// FFT or MagnFFT could not do its work (missing buffer, table built for other settings,
// invalid arithmetic). The analysis thread reports it and stops the run.
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes samples[0 .. n-1] from the captured block. A sample scale below 512 means unsigned
// 8-bit samples, (b - scale) / scale; otherwise signed 16-bit little-endian ones, s / scale.
void ConvertSamples(const uint8_t* block, int32_t n, int32_t sampleScale, float* samples);

// Correlates samples[0 .. n-1] with the table and writes, for every bin i < BinCount, the
// normalised cosine sum to SpecBuf[i] and the sine sum to SpecBuf[kSpecHalf + i]; no other entry
// is touched. Throws AnalysisError without a table, SpecBuf or samples, or when the table was
// built for another sample count or bin count.
//
// Definition of the sums, per bin and for cosine and sine alike: starting from 0, for j in
// increasing order, sum := float(double(sum) + double(samples[j]) * double(entry j)) -- the
// product of two floats is exact in double, the sum is rounded once to double and once to
// float. Then d := float(BufSizeExp / log2(i + 2)) and sum := float(double(sum) / double(d)).
// Samples are expected in -1 .. 1, as ConvertSamples makes them.
// That is FFT(samples, table, n).

// The same sums by the plain scalar loop of the definition, written to sums[i] and
// sums[kSpecHalf + i] instead of SpecBuf. The yardstick of the vector paths.
// That is FFTReference(samples, table, n, sums).

// magnitudes[i] := min(round-half-even(4 * sqrt(c*c + s*s)), 127) for i < BinCount, with
// c = sums[i], s = sums[kSpecHalf + i] and the arithmetic in double. Throws AnalysisError on a
// missing buffer, a BinCount out of range or a sum that is not a number.
// That is MagnFFT(sums, magnitudes).

// The instruction set FFT uses (kAvx2 also needs FMA). Each ClassicAnalyser is given its path
// when it is made (ClassicPaths in analysis/classic/classic_analyser.h), so that tests and
// benchmarks can compare paths side by side without changing what anything else uses.
enum class FFTPath { kReference, kSse2, kAvx2 };

bool FFTPathAvailable(FFTPath path);
const char* FFTPathName(FFTPath path);

}  // namespace kelvane
