#include "session/midi_port.h"

#include "devices/midi/midi_util.h"
#include "session/kept_devices.h"

namespace kelvane {

bool MidiPort::mOutDevicesInit(std::vector<std::string>* entries) {
  entries->clear();
  const unsigned count = driver_.GetNumDevs();
  deviceCount_ = count;
  if (count == 0) {
    entries->push_back("None");
    entries_ = *entries;
    return false;
  }
  // A device whose name cannot be had takes the name before it, as a reused capabilities
  // record would give it.
  std::string caps;
  for (unsigned id = 0; id < count; ++id) {
    std::string name = caps;
    if (driver_.DeviceName(id, &name) == MMSYSERR_NOERROR) caps = ClipDeviceName(name);
    entries->push_back(caps);
  }
  entries_ = *entries;
  return true;
}

void MidiPort::mOutSetOpen(bool open) {
  if (open) {
    mOutOpen();
  } else {
    mOutClose();
  }
}

bool MidiPort::mOutGetOpen() const {
  return handle_.load() != kNoMidiOut;
}

void MidiPort::mOutOpen() {
  mOutClose();
  // Opening again must not leave the earlier handle held with nobody to give it back.
  if (mOutGetOpen()) mOutRelease();
  const int selected = ChoiceEntry(choice_, entries_);
  // Every listed device may be opened, the first included; "None" and no selection never.
  if (selected < 0 || static_cast<unsigned>(selected) >= deviceCount_) return;
  MidiOutHandle handle = kNoMidiOut;
  // The result is not examined: what the handle holds afterwards decides.
  driver_.Open(&handle, static_cast<unsigned>(selected));
  handle_.store(handle);
  if (handle != kNoMidiOut && handle != 0) {
    markedOpen_ = true;
    output_.Attach(handle);
    holds_.store(true, std::memory_order_release);
  }
}

void MidiPort::mOutClose() {
  // Only a mark: Stop's All Notes Off still goes out through the handle after this.
  markedOpen_ = false;
}

void MidiPort::mOutRelease() {
  holds_.store(false, std::memory_order_release);
  markedOpen_ = false;
  // What the analyses sent goes out first; the output thread sends nothing after this.
  output_.Detach();
  const MidiOutHandle handle = handle_.exchange(kNoMidiOut);
  if (handle != kNoMidiOut) driver_.Close(handle);
}

void MidiPort::mOutAbandon() {
  holds_.store(false, std::memory_order_release);
  markedOpen_ = false;
  output_.Detach();
  const MidiOutHandle handle = handle_.exchange(kNoMidiOut);
  if (handle != kNoMidiOut) driver_.Abandon(handle);
}

}  // namespace kelvane
