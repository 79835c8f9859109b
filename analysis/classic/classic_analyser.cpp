#include "analysis/classic/classic_analyser.h"

#include <cstring>

#include "analysis/classic/buffers.h"
#include "analysis/classic/note_table.h"

namespace kelvane {

ClassicAnalyser::ClassicAnalyser(const ClassicParams& params, MidiSender& out)
    : ClassicParams(params), out_(out) {
  BinCount = static_cast<int32_t>((int64_t{Semitones} + 1) * NoteRange);
  Samples = AllocSamples();
  SpecBuf = AllocSpecBuf();
  Magnitudes = AllocMagnitudes();
  try {
    if (SampleCount() > 0) NoteTable = MakeNoteTable(SampleCount());
  } catch (...) {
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
