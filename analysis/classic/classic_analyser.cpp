/*
 * Construction checks the instruction paths, takes the buffers and then builds the note table,
 * which needs the parameters and paths already set. The destructor returns all four, and TakeOver
 * copies tracking state between two analysers without sharing memory.
 */
#include "analysis/classic/classic_analyser.h"

#include <cstring>
#include <stdexcept>

#include "analysis/classic/buffers.h"
#include "analysis/classic/note_table.h"
#include "analysis/cpu_features.h"

namespace kelvane {

ClassicPaths BestClassicPaths() {
  if (HasAvx2Fma()) return {FFTPath::kAvx2, SinCosPath::kVector};
  return {FFTPath::kSse2, SinCosPath::kLibm};
}

ClassicAnalyser::ClassicAnalyser(const ClassicParams& params, MessageSink& out, ClassicPaths paths)
    : ClassicParams(params), out_(out), paths_(paths) {
  if (!FFTPathAvailable(paths.fft) || !SinCosPathAvailable(paths.sinCos)) {
    throw std::invalid_argument("instruction set not available on this processor");
  }
  // With Semitones 1 and NoteRange 60 this gives 120 bins.
  BinCount = static_cast<int32_t>((int64_t{Semitones} + 1) * NoteRange);
  Samples = AllocSamples();
  SpecBuf = AllocSpecBuf();
  Magnitudes = AllocMagnitudes();
  try {
    if (SampleCount() > 0) NoteTable = MakeNoteTable(SampleCount());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the buffers are
    // released here before the exception goes on.
    FreeSamples(Samples);
    FreeSpecBuf(SpecBuf);
    FreeMagnitudes(Magnitudes);
    throw;
  }
}

ClassicAnalyser::~ClassicAnalyser() {
  FreeNoteTable(NoteTable);
  FreeSamples(Samples);
  FreeSpecBuf(SpecBuf);
  FreeMagnitudes(Magnitudes);
}

void ClassicAnalyser::TakeOver(const ClassicAnalyser& previous) {
  std::memcpy(CurNotes, previous.CurNotes, sizeof CurNotes);
  std::memcpy(PrevNotes, previous.PrevNotes, sizeof PrevNotes);
  if (Magnitudes != nullptr && previous.Magnitudes != nullptr) {
    std::memcpy(Magnitudes, previous.Magnitudes, kMaxBins * sizeof(uint16_t));
  }
}

}  // namespace kelvane
