/*
 * Wires the drivers, device side and run control together, and stops a run at the end.
 */
#include "session/session.h"

namespace kelvane {

Session::Session(DevicesUi& ui, AnalysisHost& host, RunView& view)
    : thread_(handoff_, host),
      devices_(waveIn_, midiOut_, ui, handoff_),
      run_(devices_, thread_, view) {}

Session::~Session() {
  run_.Stop1Click();
  thread_.WaitIdle();
}

}  // namespace kelvane
