/*
 * Holds one process-wide set of analysis parameters whose starting values match the defaults in
 * ClassicParams, with ResetParameters restating them by hand, so a changed default has to be
 * edited in all three places.
 */
#include "analysis/classic/params.h"

namespace kelvane {

int32_t LowNote = 40;
int32_t HighNote = 84;
int32_t OctaveShift = 0;
int32_t NoteRange = 44;
int32_t Semitones = 0;
int32_t BinCount = 44;
int32_t SampleRate = 42050;
int32_t Polyphony = 6;
int32_t SampleScale = 128;
std::atomic<int32_t> BlockCount{0};
int32_t BufBytes = 0;
double SamplePeriod = 0.0;
double AnalysisTime = 0.0;

void ResetParameters() {
  LowNote = 40;
  HighNote = 84;
  OctaveShift = 0;
  NoteRange = 44;
  Semitones = 0;
  BinCount = 44;
  SampleRate = 42050;
  Polyphony = 6;
  SampleScale = 128;
  BlockCount.store(0);
  BufBytes = 0;
  SamplePeriod = 0.0;
  AnalysisTime = 0.0;
}

}  // namespace kelvane
