// One live run of an analysis, whichever kind, and the analysis the applied settings chose,
// which makes a run for each Start. The run control drives every run through these, so that
// the kinds differ only behind them: the harmonic run analyses each hop on the capture's
// consumer thread (session/harmonic_run.h); the classic run cuts the capture into blocks for
// an analysis thread of its own (session/classic_run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/analyser.h"
#include "devices/contract/sample_consumer.h"
#include "session/settings.h"

namespace kelvane {

// What the graph shows of a run: `bins` points from the lowest note up, `semitones` points
// between semitones (0 when each point is a note).
struct GraphAxes {
  int32_t bins = 0;
  int32_t semitones = 0;
};

// The capture hands it the device's samples on its consumer thread (Process, by way of
// OnSamples), from Begin until the run control takes it off the capture; then Finish, on the
// thread that stops the run, ends every note the run started and silences its channels. A run
// that analyses on a thread of its own has sent everything by the time Finish returns.
class LiveRun : public Analyser, public SampleConsumer {
 public:
  // The stretch the capture hands on, in the device's samples.
  virtual std::size_t Granularity() const = 0;
  // Whether the run sends MIDI at all, and so needs an output.
  virtual bool Sends() const = 0;
  // The status line once the run is under way; empty leaves the line as the settings left it.
  virtual std::string Describe() const = 0;
  virtual GraphAxes Axes() const = 0;
  // What a receiver needs before the first note; from here on the run takes samples.
  virtual void Begin() = 0;
  // Clears the magnitudes the graph shows, without racing the thread that writes them.
  virtual void ZeroMagnitudes() {}

  void OnSamples(const float* samples, std::size_t count) final { Process(samples, count); }
  // The run ends with Stop, which the run control takes care of; Finish follows from there.
  void OnCaptureEnded(const char*) override {}
};

// The analysis the applied settings chose, kept between runs.
class LiveAnalysis {
 public:
  virtual ~LiveAnalysis() = default;
  // Prepares for runs with `settings`, which the settings check has passed; shows what fails
  // and returns false then. Only while no run of this analysis exists.
  virtual bool Apply(const Settings& settings) = 0;
  // A run for a capture opened at `rate` and the settings applied last; null when it cannot
  // be made, with the reason shown.
  virtual std::unique_ptr<LiveRun> MakeRun(double rate) = 0;
};

}  // namespace kelvane
