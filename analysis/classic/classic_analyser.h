// The classic analysis as one object: its parameters, its buffers, the note table, the notes
// being tracked and the MIDI output its messages go to.
//
// It is made once from its parameters and takes all of its memory then; a change of settings
// makes a new one. One thread at a time runs the per-block steps (the analysis thread during a
// run); AllNotesOff runs on the thread that stops a run, once the analysis thread is idle.
#pragma once

#include <atomic>
#include <cstdint>

#include "analysis/classic/note_table.h"
#include "analysis/classic/notes.h"
#include "analysis/classic/params.h"
#include "analysis/classic/spectrum.h"
#include "analysis/message_sink.h"

namespace kelvane {

// The instruction sets an analyser computes with. Every combination gives the same bytes; they
// differ only in speed, which is why tests and benchmarks pick them and the program does not.
struct ClassicPaths {
  FFTPath fft = FFTPath::kReference;
  SinCosPath sinCos = SinCosPath::kLibm;
};

// The fastest paths this processor has: the one place that decides what a run computes with.
ClassicPaths BestClassicPaths();

class ClassicAnalyser : public ClassicParams {
 public:
  // Sets BinCount := (Semitones + 1) * NoteRange, takes Samples, SpecBuf and Magnitudes (zeroed)
  // and builds the note table for SampleCount() samples (none while BufBytes is 0). A buffer
  // that cannot be had stays null: the steps refuse to run without it. Throws what
  // MakeNoteTable throws, and std::invalid_argument for a path the processor lacks (it would
  // stop the program with an illegal instruction instead).
  ClassicAnalyser(const ClassicParams& params, MessageSink& out,
                  ClassicPaths paths = BestClassicPaths());
  ~ClassicAnalyser();
  ClassicAnalyser(const ClassicAnalyser&) = delete;
  ClassicAnalyser& operator=(const ClassicAnalyser&) = delete;

  const ClassicParams& Params() const { return *this; }
  ClassicPaths Paths() const { return paths_; }

  // The notes being tracked and the last magnitudes go on from the analyser this one replaces:
  // a change of settings never interrupted them. Call before the first block.
  void TakeOver(const ClassicAnalyser& previous);

  NoteTableBuf* NoteTable = nullptr;
  float* Samples = nullptr;        // kMaxSamples floats
  float* SpecBuf = nullptr;        // 2 * kSpecHalf floats: cosine sums, then sine sums
  uint16_t* Magnitudes = nullptr;  // kMaxBins values, 0..127

  // Indexed by note entry: entry n is MIDI note LowNote + n.
  TNoteRec CurNotes[kNoteEntries]{};
  TNoteRec PrevNotes[kNoteEntries]{};

  // The note table (analysis/classic/note_table.h).
  double BinFrequency(int32_t bin) const;
  double BinAngularStep(int32_t bin) const;
  NoteTableBuf* MakeNoteTable(int32_t n);

  // The spectrum (analysis/classic/spectrum.h).
  void FFT(const float* samples, const NoteTableBuf* table, int32_t n);
  void FFTReference(const float* samples, const NoteTableBuf* table, int32_t n, float* sums) const;
  void MagnFFT(const float* sums, uint16_t* magnitudes) const;

  // Peaks and notes (analysis/classic/notes.h).
  void FindPeaks(const uint16_t* magnitudes);
  void SelectNotes();

  // The tracker (analysis/classic/tracker.h).
  void UpdateNotes(const uint16_t* magnitudes);
  void NoteOn(uint8_t note, uint8_t velocity, int32_t bend);
  void NoteOff(uint8_t note, uint8_t velocity);
  void PitchBend(int32_t bend);
  void SendMidi(uint32_t message);
  // The time the messages from here on carry: the converter stamps each block's with the
  // block's end; the live run leaves them kUnstamped.
  void StampWith(double seconds) { time_ = seconds; }
  void AllNotesOff();
  void ResetNotes();

 private:
  MessageSink& out_;
  double time_ = kUnstamped;
  const ClassicPaths paths_;
};

}  // namespace kelvane
