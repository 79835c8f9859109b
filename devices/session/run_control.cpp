#include "devices/session/run_control.h"

#include "analysis/tracker.h"

namespace kelvane {

RunControl::RunControl(WaveDevices& devices, TFFTThread& thread, RunView& view)
    : devices_(devices), thread_(thread), view_(view) {}

bool RunControl::Running() const {
  return devices_.Handoff().Running.load();
}

void RunControl::Start1Click() {
  if (Running()) {
    Stop1Click();
    return;
  }
  view_.SetRunButton(true, "Stop");
  devices_.wInSetOpen(true);
  devices_.mOutSetOpen(true);
  if (!devices_.wInGetOpen() || !devices_.mOutGetOpen()) {
    devices_.wInSetOpen(false);
    devices_.mOutSetOpen(false);
    // Nothing was sent yet, so the MIDI device can go back at once.
    devices_.mOutRelease();
    return;
  }
  // A block delivered before this point counts as consumed; marking it so before the run
  // flag keeps the analysis from ever taking a block from before the start.
  devices_.Handoff().SetAnalysed(true);
  devices_.Handoff().SetRunning(true);
  if (view_.GraphEnabled()) view_.GraphStarted();
}

void RunControl::Stop1Click() {
  if (!devices_.wInGetOpen() && !devices_.mOutGetOpen()) return;
  view_.SetRunButton(false, "Start");
  devices_.mOutSetOpen(false);
  devices_.wInSetOpen(false);
  // The notes of a block still being analysed must go out before All Notes Off, never after.
  bool wasRunning = Running();
  devices_.Handoff().SetRunning(false);
  thread_.WaitIdle();
  AllNotesOff();
  devices_.mOutRelease();
  if (wasRunning && view_.GraphEnabled()) view_.GraphStopped();
}

}  // namespace kelvane
