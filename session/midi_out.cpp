// The MIDI output side of the settings dialog.
#include "session/wave_devices.h"

#include "devices/midi/midi_util.h"
#include "session/kept_devices.h"

namespace kelvane {

bool WaveDevices::mOutDevicesInit(std::vector<std::string>* entries) {
  entries->clear();
  const unsigned count = midiOut_.GetNumDevs();
  mOutDeviceCount_ = count;
  if (count == 0) {
    entries->push_back("None");
    mOutEntries_ = *entries;
    return false;
  }
  // A device whose name cannot be had takes the name before it, as a reused capabilities
  // record would give it.
  std::string caps;
  for (unsigned id = 0; id < count; ++id) {
    std::string name = caps;
    if (midiOut_.DeviceName(id, &name) == MMSYSERR_NOERROR) caps = ClipDeviceName(name);
    entries->push_back(caps);
  }
  mOutEntries_ = *entries;
  return true;
}

void WaveDevices::mOutSetOpen(bool open) {
  if (open) {
    mOutOpen();
  } else {
    mOutClose();
  }
}

bool WaveDevices::mOutGetOpen() const {
  return hMidiOut.load() != kNoMidiOut;
}

void WaveDevices::mOutOpen() {
  mOutClose();
  // Opening again must not leave the earlier handle held with nobody to give it back.
  if (mOutGetOpen()) mOutRelease();
  const int selected = ChoiceEntry(settings_.midiOutput, mOutEntries_);
  // Every listed device may be opened, the first included; "None" and no selection never.
  if (selected < 0 || static_cast<unsigned>(selected) >= mOutDeviceCount_) return;
  MidiOutHandle handle = kNoMidiOut;
  // The result is not examined: what the handle holds afterwards decides.
  midiOut_.Open(&handle, static_cast<unsigned>(selected));
  hMidiOut.store(handle);
  if (handle != kNoMidiOut && handle != 0) {
    midiMarkedOpen_ = true;
    midiOutput_.Attach(handle);
    holds_.store(true, std::memory_order_release);
  }
}

void WaveDevices::mOutClose() {
  // Only a mark: Stop's All Notes Off still goes out through the handle after this.
  midiMarkedOpen_ = false;
}

void WaveDevices::mOutRelease() {
  holds_.store(false, std::memory_order_release);
  midiMarkedOpen_ = false;
  // What the analyses sent goes out first; the output thread sends nothing after this.
  midiOutput_.Detach();
  const MidiOutHandle handle = hMidiOut.exchange(kNoMidiOut);
  if (handle != kNoMidiOut) midiOut_.Close(handle);
}

void WaveDevices::mOutAbandon() {
  holds_.store(false, std::memory_order_release);
  midiMarkedOpen_ = false;
  midiOutput_.Detach();
  const MidiOutHandle handle = hMidiOut.exchange(kNoMidiOut);
  if (handle != kNoMidiOut) midiOut_.Abandon(handle);
}

}  // namespace kelvane
