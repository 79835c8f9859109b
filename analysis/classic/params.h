// The classic analysis' parameters and their start values.
//
// The settings derive them once, when a ClassicAnalyser is made (analysis/classic/
// classic_analyser.h); the analysis reads them and never changes them afterwards.
#pragma once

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

struct ClassicParams {
  int32_t LowNote = 40;
  int32_t HighNote = 84;
  int32_t OctaveShift = 0;
  int32_t NoteRange = 44;
  int32_t Semitones = 0;
  int32_t BinCount = 44;
  int32_t SampleRate = 42050;
  int32_t Polyphony = 6;
  int32_t SampleScale = 128;
  // Size of one captured block in bytes.
  int32_t BufBytes = 0;
  double SamplePeriod = 0.0;
  double AnalysisTime = 0.0;

  // Bytes per sample follow from the sample scale: 128 means 8-bit, 32768 means 16-bit.
  int32_t BytesPerSample() const { return SampleScale < 512 ? 1 : 2; }
  int32_t SampleCount() const { return BufBytes / BytesPerSample(); }
};

}  // namespace kelvane
