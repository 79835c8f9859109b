/*
 * Samples enter the front stage, which calls back into OnBlock for each full block; OnBlock runs
 * every analysis step on the caller's thread before feeding goes on.
 */
#include "analysis/classic/classic_stream.h"

#include "analysis/classic/spectrum.h"

namespace kelvane {

ClassicStream::ClassicStream(const ClassicParams& params, double inputRate,
                             const ResampleRecipe& recipe, MessageSink& out)
    : analyser_(params, out), front_(inputRate, params, recipe, *this) {
  // A stream that ends before its first block still ends its notes at a time: the start.
  analyser_.StampWith(0.0);
}

bool ClassicStream::BuffersOk() const {
  return analyser_.Samples != nullptr && analyser_.SpecBuf != nullptr &&
         analyser_.Magnitudes != nullptr && analyser_.NoteTable != nullptr;
}

void ClassicStream::Process(const float* samples, std::size_t count) {
  front_.Process(samples, count);
}

void ClassicStream::Finish() {
  front_.Flush();
  // Must follow the flush, whose last blocks may still start notes.
  analyser_.AllNotesOff();
}

void ClassicStream::OnBlock(const uint8_t* block, int32_t) {
  ClassicAnalyser& a = analyser_;
  const uint64_t n = front_.BlockSamples();
  ++blocks_;
  // Computed from the block count, so rounding does not add up: the third block of 1000 samples at
  // 8000 Hz is stamped 0.375.
  a.StampWith(static_cast<double>(blocks_ * n) / a.SampleRate);
  ConvertSamples(block, static_cast<int32_t>(n), a.SampleScale, a.Samples);
  a.FFT(a.Samples, a.NoteTable, static_cast<int32_t>(n));
  a.MagnFFT(a.SpecBuf, a.Magnitudes);
  a.UpdateNotes(a.Magnitudes);
}

}  // namespace kelvane
