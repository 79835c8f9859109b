// The process-wide analysis parameters and their start values.
//
// They are written on the window thread while no run is in progress (applying the settings)
// and read by the analysis thread during a run; the run flag's release/acquire orders the two.
// BlockCount is the one value that two threads change during a run, so it is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvane {

// Limits of the buffers: a block has at most 8194 samples, SpecBuf holds 177 bins per half,
// NoteTable and Magnitudes have room for 256 bins.
inline constexpr int32_t kMaxSamples = 8194;
inline constexpr int32_t kMaxBins = 256;
inline constexpr int32_t kSpecHalf = 177;
inline constexpr int32_t kTableRowFloats = 2 * kMaxSamples;

inline constexpr int32_t BendCenter = 8192;
inline constexpr int32_t BufSizeExp = 11;
inline constexpr int32_t NoteOnLevel = 20;
inline constexpr int32_t PeakLevel = 10;

extern int32_t LowNote;
extern int32_t HighNote;
extern int32_t OctaveShift;
extern int32_t NoteRange;
extern int32_t Semitones;
extern int32_t BinCount;
extern int32_t SampleRate;
extern int32_t Polyphony;
extern int32_t SampleScale;
extern std::atomic<int32_t> BlockCount;

// Size of one captured block in bytes.
extern int32_t BufBytes;

extern double SamplePeriod;
extern double AnalysisTime;

// Bytes per sample follow from the sample scale: 128 means 8-bit, 32768 means 16-bit.
inline int32_t BytesPerSample() {
  return SampleScale < 512 ? 1 : 2;
}
inline int32_t SampleCount() {
  return BufBytes / BytesPerSample();
}

// Puts every parameter back to its start value (program start; tests).
void ResetParameters();

}  // namespace kelvane
