// One live run of the classic analysis. It owns the analysis thread (analysis/classic/
// analysis_thread.h), the hand-off that thread reads its blocks from, and the capture side that
// cuts the device's samples into those blocks (session/classic_capture.h). The thread reports
// lost blocks ("Lost Samples") and the graph to the AnalysisHost.
//
// The analyser is lent to the run for its life: its notes carry over from one run to the next,
// and it goes back to the lender when the run is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "analysis/classic/analysis_thread.h"
#include "analysis/classic/handoff.h"
#include "session/classic_capture.h"
#include "session/live_run.h"

namespace kelvane {

class ClassicRun : public LiveRun {
 public:
  // Takes `lent` until it is destroyed, and the block buffer; check both below.
  ClassicRun(std::unique_ptr<ClassicAnalyser>& lent, double rate, AnalysisHost& host);
  // Stops the thread before the analyser goes back.
  ~ClassicRun() override;
  ClassicRun(const ClassicRun&) = delete;
  ClassicRun& operator=(const ClassicRun&) = delete;

  // Whether the block buffer fitted, and whether the device's rate can be converted.
  bool HasBlockBuffer() const { return blockTaken_; }
  bool RateConverts() const { return capture_.Ok(); }

  std::size_t Granularity() const override { return capture_.Granularity(); }
  bool Sends() const override { return true; }
  // The status line keeps the analysis time that the settings showed.
  std::string Describe() const override { return {}; }
  GraphAxes Axes() const override;
  // A block delivered before this counts as consumed: the analysis starts with the next.
  void Begin() override;
  void Process(const float* samples, std::size_t count) override;
  // Waits until the thread is done with its block, then All Notes Off and System Reset.
  void Finish() override;
  void ZeroMagnitudes() override { thread_.ZeroMagnitudes(); }
  // The end of an input file: the last block, completed with silence, is analysed too.
  void OnInputEnded() override { capture_.OnInputEnded(); }

  // What the capture side has handed on, for a look from outside the run.
  BlockHandoff& Handoff() { return handoff_; }

 private:
  std::unique_ptr<ClassicAnalyser>& lender_;
  BlockHandoff handoff_;
  bool blockTaken_ = false;
  ClassicCapture capture_;
  bool finished_ = false;
  // Last: the thread starts once everything it reads is in place.
  TFFTThread thread_;
};

}  // namespace kelvane
