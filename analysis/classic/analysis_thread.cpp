/*
 * Execute repeats one pass: read the change counter, raise busy_, serve a pending zero request,
 * run Iterate if a block is waiting, drop busy_, and sleep only when no block was taken. Iterate
 * carries one block from the shared buffer to the tracker and ends by marking it analysed, also
 * after a failure. Requests set their flag first and then wake the thread.
 */
#include "analysis/classic/analysis_thread.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/spectrum.h"
#include "analysis/realtime_priority.h"

namespace kelvane {

TFFTThread::TFFTThread(BlockHandoff& handoff, AnalysisHost& host) : handoff_(handoff), host_(host) {
  thread_ = std::thread([this] { Execute(); });
  // Uses up the start signal, so the destructor's wait ends only on the signal Execute sets when
  // it leaves.
  ThreadEvent.Wait();
}

TFFTThread::~TFFTThread() {
  Terminate();
  ThreadEvent.Wait();
  thread_.join();
}

void TFFTThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  handoff_.Wake();
}

bool TFFTThread::ShouldIterate() const {
  // Sequentially consistent with the busy flag: Stop clears Running and then waits for busy
  // to drop, and the two must never both miss each other.
  return handoff_.Running.load() && !handoff_.Analysed.load(std::memory_order_acquire);
}

void TFFTThread::Execute() {
  RequestRealtimePriority();
  ThreadEvent.Set();
  while (!terminated_.load(std::memory_order_acquire)) {
    // Read the change counter before the flags: a change after the test bumps it and ends
    // the wait at once, so no block is ever missed.
    uint32_t seen = handoff_.changes.load(std::memory_order_acquire);
    // Raised before ShouldIterate reads Running; the other way round, WaitIdle could return just
    // before an iteration begins.
    busy_.store(true);
    // The exchange clears the request before the zeroing, so one that arrives meanwhile is kept
    // for the next pass.
    if (zeroRequest_.exchange(false, std::memory_order_acq_rel)) {
      std::lock_guard<std::mutex> lock(handoff_.CritSect);
      ClassicAnalyser* analyser = handoff_.Analyser.get();
      if (analyser != nullptr && analyser->Magnitudes != nullptr) {
        std::memset(analyser->Magnitudes, 0, kMaxBins * sizeof(uint16_t));
      }
    }
    bool iterate = ShouldIterate();
    if (iterate) Iterate();
    busy_.store(false, std::memory_order_release);
    busy_.notify_all();
    if (iterate || terminated_.load(std::memory_order_acquire)) continue;
    handoff_.changes.wait(seen, std::memory_order_acquire);
  }
  ThreadEvent.Set();
}

void TFFTThread::WaitIdle() {
  while (busy_.load()) busy_.wait(true);
}

void TFFTThread::ZeroMagnitudes() {
  zeroRequest_.store(true, std::memory_order_release);
  handoff_.Wake();
}

void TFFTThread::Iterate() {
  try {
    // Taking the count also resets it: 3 blocks announced since the last take means 1 analysed now
    // and 2 lost.
    int32_t lost = handoff_.BlockCount.exchange(0, std::memory_order_acq_rel) - 1;
    host_.SetLostBlocks(lost);

    ClassicAnalyser* analyser = nullptr;
    int32_t n = 0;
    {
      std::lock_guard<std::mutex> lock(handoff_.CritSect);
      analyser = handoff_.Analyser.get();
      if (analyser == nullptr || handoff_.SampleBlock == nullptr ||
          handoff_.SampleBlockBytes < analyser->BufBytes || analyser->Samples == nullptr) {
        throw AnalysisError("no sample block to analyse");
      }
      n = analyser->SampleCount();
      ConvertSamples(handoff_.SampleBlock.get(), n, analyser->SampleScale, analyser->Samples);
    }
    // The block now lives in Samples, so the capture can refill SampleBlock while the spectrum is
    // computed.
    ClassicAnalyser& a = *analyser;

    try {
      a.FFT(a.Samples, a.NoteTable, n);
    } catch (const std::exception&) {
      host_.StopWithMessage("Bad FFT");
    }
    try {
      if (a.SpecBuf == nullptr || a.Magnitudes == nullptr) throw AnalysisError("no magnitudes");
      a.MagnFFT(a.SpecBuf, a.Magnitudes);
    } catch (const std::exception&) {
      host_.StopWithMessage("Bad MagnFFT");
    }

    if (a.Magnitudes != nullptr) {
      if (host_.GraphEnabled()) host_.ShowCurve(a.Magnitudes, a.BinCount);
      a.UpdateNotes(a.Magnitudes);
    }
  } catch (const std::exception& e) {
    host_.ReportFailure(e.what());
  } catch (...) {
    host_.ReportFailure("unknown failure");
  }
  iterations_.fetch_add(1, std::memory_order_acq_rel);
  // Outside the try so that a failed block is marked too; otherwise ShouldIterate would stay true
  // and the same block would be taken again.
  handoff_.SetAnalysed(true);
}

}  // namespace kelvane
