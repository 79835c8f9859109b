#include "session/wave_devices.h"

namespace kelvane {

namespace {

constexpr std::chrono::milliseconds kPendingCloseWait{2000};

}  // namespace

void WaveDevices::SetSettings(const Settings& settings) {
  applier_.SetSettings(settings);
  port_.Choose(settings.midiOutput);
}

bool WaveDevices::ApplySettings() {
  // Nothing that a capture uses may change while the wave input is still open, also while a
  // requested close is pending.
  if (capture_.wInGetOpen()) {
    capture_.wInClose();
    if (!capture_.WaitClosed(kPendingCloseWait)) {
      ui_.ShowError("The wave input is still closing. Please try again.", kWaveInOpenError);
      return false;
    }
  }
  return applier_.ApplySettings();
}

void WaveDevices::wInSetOpen(bool open) {
  if (open) {
    wInOpen();
  } else {
    capture_.wInClose();
  }
}

void WaveDevices::wInOpen() {
  capture_.wInClose();
  // Waits for a close still pending from the run before; false when it does not come.
  if (!ApplySettings()) return;
  capture_.wInOpen(applier_.HarmonicSettings());
}

}  // namespace kelvane
