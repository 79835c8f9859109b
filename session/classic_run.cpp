#include "session/classic_run.h"

#include <mutex>
#include <new>
#include <utility>

namespace kelvane {

ClassicRun::ClassicRun(std::unique_ptr<ClassicAnalyser>& lent, double rate, AnalysisHost& host)
    : lender_(lent), capture_(handoff_, lent->Params(), rate), thread_(handoff_, host) {
  // Taken only once nothing else can fail, so a run that could not be made loses no notes.
  // The thread reads none of it before the run flag is set.
  std::lock_guard<std::mutex> lock(handoff_.CritSect);
  handoff_.Analyser = std::move(lent);
  const int32_t bytes = handoff_.Analyser->BufBytes;
  handoff_.SampleBlock.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]);
  blockTaken_ = handoff_.SampleBlock != nullptr;
  handoff_.SampleBlockBytes = blockTaken_ ? bytes : 0;
}

ClassicRun::~ClassicRun() {
  handoff_.SetRunning(false);
  thread_.WaitIdle();
  std::lock_guard<std::mutex> lock(handoff_.CritSect);
  // Settings applied while the run had the analyser made a newer one, which stays.
  if (!lender_) lender_ = std::move(handoff_.Analyser);
}

GraphAxes ClassicRun::Axes() const {
  const ClassicAnalyser& analyser = *handoff_.Analyser;
  return {analyser.BinCount, analyser.Semitones};
}

void ClassicRun::Begin() {
  // Marked before the run flag, so the analysis never takes a block from before the start.
  handoff_.SetAnalysed(true);
  handoff_.SetRunning(true);
}

void ClassicRun::Process(const float* samples, std::size_t count) {
  capture_.OnSamples(samples, count);
}

void ClassicRun::Finish() {
  if (finished_) return;
  finished_ = true;
  // The notes of a block still being analysed must go out before All Notes Off, never after.
  handoff_.SetRunning(false);
  thread_.WaitIdle();
  handoff_.Analyser->AllNotesOff();
}

}  // namespace kelvane
