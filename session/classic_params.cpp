/*
 * Derives the block size, note range, scale and timing of the classic analysis from the settings.
 */
#include "session/classic_params.h"

#include <cmath>

#include "analysis/rounding.h"

namespace kelvane {

ClassicParams ClassicParamsFor(const Settings& settings) {
  // Every depth other than 16 is treated as 8 bits.
  const int32_t bitsIndex = settings.sampleBits == 16 ? 1 : 0;
  ClassicParams p;
  p.BufBytes = settings.blockSamples * (bitsIndex + 1);
  p.Polyphony = settings.polyphony;
  p.OctaveShift = settings.octaveShift;
  p.LowNote = 12 * p.OctaveShift + 40;
  p.HighNote = 12 * p.OctaveShift + 84;
  p.Semitones = settings.semitoneSteps;
  p.NoteRange = p.HighNote - p.LowNote;
  p.SampleRate = settings.sampleRateHz;
  const int bitsPerSample = 8 * (bitsIndex + 1);
  p.SampleScale = static_cast<int32_t>(RoundHalfEven(std::pow(2.0, bitsPerSample - 1)));
  p.SamplePeriod = 1.0 / static_cast<uint32_t>(settings.sampleRateHz);
  // Dividing by the bytes per sample turns BufBytes back into samples: 1024 bytes at 16 bits are
  // 512.
  p.AnalysisTime = p.SamplePeriod * p.BufBytes / (bitsIndex + 1);
  return p;
}

}  // namespace kelvane
