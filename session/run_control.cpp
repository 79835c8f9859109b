#include "session/run_control.h"

#include <memory>
#include <string>
#include <utility>

namespace kelvane {

RunControl::~RunControl() {
  // A capture still running hands its samples to nobody from here on.
  EndRun();
}

void RunControl::Start1Click() {
  if (Running()) {
    Stop1Click();
    return;
  }
  view_.SetRunButton(true, "Stop");
  devices_.wInSetOpen(true);
  if (!StartRun()) {
    devices_.wInSetOpen(false);
    devices_.Port().mOutSetOpen(false);
    // The run never began: the MIDI device goes back at once, and a file keeps nothing of it.
    devices_.Port().mOutAbandon();
    EndRun();
    // Nothing runs, so the button does not stay down as if it did.
    view_.SetRunButton(false, "Start");
    return;
  }
  if (view_.GraphEnabled()) {
    const GraphAxes axes = run_->Axes();
    view_.GraphStarted(axes.bins, axes.semitones);
  }
}

bool RunControl::StartRun() {
  EndRun();
  // The input's own reason is shown where it failed, and so is the analysis'.
  if (!devices_.Capture().wInGetOpen()) return false;
  std::unique_ptr<LiveRun> run =
      devices_.Applier().Chosen().MakeRun(devices_.Capture().CaptureRate());
  if (!run) return false;
  if (run->Sends()) {
    devices_.Port().mOutSetOpen(true);
    if (!devices_.Port().mOutGetOpen()) {
      devices_.Ui().SetSt1(devices_.Port().MidiDeviceCount() == 0 ? kNoMidiOutput : kMidiNotOpened);
      return false;
    }
  }
  run_ = std::move(run);
  run_->Begin();
  devices_.Capture().SetSampleTarget(run_.get());
  if (!devices_.Capture().wInStartSamples(run_->Granularity())) return false;
  const std::string text = run_->Describe();
  if (!text.empty()) devices_.Ui().SetSt1(text);
  return true;
}

void RunControl::EndRun() {
  if (!run_) return;
  devices_.Capture().SetSampleTarget(nullptr);
  run_.reset();
}

void RunControl::ZeroMagnitudes() {
  if (run_) run_->ZeroMagnitudes();
}

void RunControl::Stop1Click() {
  // A run whose device went away is stopped all the same, even when it opened no output.
  if (!run_ && !devices_.Capture().wInGetOpen() && !devices_.Port().mOutGetOpen()) return;
  view_.SetRunButton(false, "Start");
  devices_.Port().mOutSetOpen(false);
  const bool wasRunning = Running();
  if (run_) {
    // Off the capture first: a hand-on still in progress ends before Finish begins. The run
    // then ends each of its notes and silences its channels, its last block's notes first.
    devices_.Capture().SetSampleTarget(nullptr);
    run_->Finish();
  }
  // The take goes out, a file is written, before the capture closes: a server that stopped
  // answering may hold the close for good, but never the notes heard so far.
  devices_.Port().mOutRelease();
  devices_.wInSetOpen(false);
  EndRun();
  if (wasRunning && view_.GraphEnabled()) view_.GraphStopped();
}

}  // namespace kelvane
