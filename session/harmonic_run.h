// One run of the harmonic analysis: the analyser made for the capture's own rate, the channel
// voicing, and the MIDI they send through the MIDI output (session/midi_output.h), every
// message with its time in the capture.
//
// The capture's consumer thread feeds it, a hop at a time, as each hop completes (the float
// route of the wave input), so a hop is analysed and its MIDI put in the output's ring as soon
// as it is complete; nothing on that path waits. The thread that stops the run finishes it,
// once the capture hands it nothing more (the session takes it off the float route first), so
// the two never run at once and need no lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/harmonic/harmonic_stream.h"
#include "analysis/harmonic/heard_state.h"
#include "analysis/harmonic/sounding_notes.h"
#include "analysis/harmonic/tuner.h"
#include "analysis/input_level.h"
#include "session/harmonic_settings.h"
#include "session/live_run.h"
#include "session/midi_output.h"

namespace kelvane {

class RunView;

class HarmonicRun : public LiveRun {
 public:
  // Takes all of the run's memory; throws what the analyser throws when it cannot.
  // Its MIDI goes to `out`, which must outlive it.
  HarmonicRun(const Settings& settings, double sampleRate, RunView& view, MidiOutput& out);
  HarmonicRun(const HarmonicRun&) = delete;
  HarmonicRun& operator=(const HarmonicRun&) = delete;

  // Samples per hop: the capture's granularity.
  std::size_t HopSize() const { return stream_.Core().HopSize(); }
  std::size_t Granularity() const override { return HopSize(); }
  // The tuner alone sends nothing.
  bool Sends() const override { return !tunerOnly_; }
  // "Harmonic Analysis at R Hz, hop H ms", and that the tuner alone sends no MIDI.
  std::string Describe() const override;
  // One point per note, from the lowest.
  GraphAxes Axes() const override { return {kHarmonicNoteCount, 0}; }
  // What a receiver needs before the first note (MPE's configuration), stamped at time 0.
  void Begin() override;
  // Ends every sounding note, then sends All Notes Off on the channels the run plays on, all
  // stamped with the last hop's time, with no System Reset (which would wipe a synth's MPE
  // zone); from then on the run analyses and sends nothing. Only once no hand-on of samples
  // is in progress or can follow.
  void Finish() override;

  // The capture's consumer thread, a hop at a time.
  void Process(const float* samples, std::size_t count) override;

 private:
  // Counts `count` samples that came at `now` into the device's buffers.
  void NoteBuffer(std::chrono::steady_clock::time_point now, std::size_t count);
  std::size_t BufferSamples() const;

  bool finished_ = false;
  const bool tunerOnly_;
  uint64_t connections_ = 0;
  uint64_t hopsToCheck_ = 0;
  const double sampleRate_;
  MidiOutput& out_;
  // What the window shows: the notes the events start and end, the tuner, the input's level.
  SoundingNoteSet sounding_;
  HarmonicStream stream_;
  InputLevelMeter level_;
  Tuner tuner_;
  int octaveShift_;
  HeardState heard_;
  RunView& view_;
  std::array<uint16_t, kHarmonicNoteCount> curve_{};
  // The device's buffer as the capture hands it on: samples that come together (less than
  // half a hop apart) are one buffer; the median of the last few is its length.
  static constexpr std::size_t kBuffersKept = 15;
  std::array<std::size_t, kBuffersKept> buffers_{};
  std::size_t buffersSeen_ = 0;
  std::size_t burst_ = 0;
  std::chrono::steady_clock::time_point lastArrival_{};
};

}  // namespace kelvane
