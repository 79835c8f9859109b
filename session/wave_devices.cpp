#include "session/wave_devices.h"

#include "session/classic_capture.h"

namespace kelvane {

namespace {

// Long enough for a close under way on the capture's own thread; a device that has not
// closed by then is closed outright.
constexpr std::chrono::milliseconds kCloseWait{2000};

}  // namespace

WaveDevices::WaveDevices(WaveInDriver& waveIn, MidiOutDriver& midiOut, DevicesUi& ui,
                         BlockHandoff& handoff)
    : waveIn_(waveIn), midiOut_(midiOut), ui_(ui), handoff_(handoff) {}

WaveDevices::~WaveDevices() {
  {
    // A capture thread that ended the capture itself finishes its close under this lock:
    // taking it once makes sure that thread has left before the lock and its condition go.
    std::lock_guard<std::mutex> lock(closedMutex_);
  }
  if (wInGetOpen()) {
    wInClose();
    if (!WaitClosed(kCloseWait)) {
      WaveInHandle handle = hWaveIn.exchange(kNoWaveIn);
      if (handle != kNoWaveIn) waveIn_.Close(handle);
    }
  }
  mOutRelease();
  FreeCaptureBuffers();
}

void WaveDevices::FreeCaptureBuffers() {
  {
    std::lock_guard<std::mutex> lock(handoff_.CritSect);
    handoff_.SampleBlock.reset();
    handoff_.SampleBlockBytes = 0;
  }
  WaveFormat.reset();
}

}  // namespace kelvane
