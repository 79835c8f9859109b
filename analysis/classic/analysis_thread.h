// The analysis thread: for every new block of a run it reports the lost blocks, converts the
// block, computes the note spectrum, hands the magnitudes to the graph and feeds the note
// tracker, which sends the MIDI messages.
//
// The thread sleeps until Running, Analysed or the terminate request changes, so it takes a
// new block the moment the capture announces it and costs nothing while idle. It never waits
// for the window thread: everything it tells the window goes through AnalysisHost, whose
// window implementation queues it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "analysis/classic/auto_reset_event.h"
#include "analysis/classic/handoff.h"

namespace kelvane {

class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  // All are called on the analysis thread and must neither wait for the window thread nor,
  // on the per-block calls, allocate.
  // The blocks lost before this one: the window shows "Lost Samples  = " and the count.
  virtual void SetLostBlocks(int32_t count) = 0;
  // Whether the graph is wanted; read afresh for each block.
  virtual bool GraphEnabled() = 0;
  // This block's magnitudes for the graph; copy them, the array changes with the next block.
  virtual void ShowCurve(const uint16_t* magnitudes, int32_t binCount) = 0;
  // A step failed: stop the run as the Stop button does, then tell the user `message`.
  virtual void StopWithMessage(const char* message) = 0;
  // Something else failed inside an iteration; the thread lives on.
  virtual void ReportFailure(const char* what) = 0;
};

class TFFTThread {
 public:
  // Starts the thread and returns once it runs.
  TFFTThread(BlockHandoff& handoff, AnalysisHost& host);
  // Requests the end, waits for the end signal and joins.
  ~TFFTThread();
  TFFTThread(const TFFTThread&) = delete;
  TFFTThread& operator=(const TFFTThread&) = delete;

  void Terminate();
  // Returns once no iteration is in progress; Stop uses it so that no note of a block still
  // being analysed follows its All Notes Off.
  void WaitIdle();
  // Zeroes the magnitudes now when the thread is idle, otherwise before its next iteration,
  // so the array is never written by two threads at once.
  void ZeroMagnitudes();
  bool ZeroPending() const { return zeroRequest_.load(std::memory_order_acquire); }

  uint64_t Iterations() const { return iterations_.load(std::memory_order_acquire); }

 private:
  void Execute();
  void Iterate();
  bool ShouldIterate() const;

  BlockHandoff& handoff_;
  AnalysisHost& host_;
  AutoResetEvent ThreadEvent;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> zeroRequest_{false};
  std::atomic<uint64_t> iterations_{0};
  std::thread thread_;
};

}  // namespace kelvane
