// The MIDI output port: the list of devices, the one the settings choose opened and given back,
// and the output thread (session/midi_output.h) that both analyses send through to it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "session/midi_output.h"
#include "session/settings.h"

namespace kelvane {

class MidiPort {
 public:
  // `driver` outlives this object.
  explicit MidiPort(MidiOutDriver& driver) : driver_(driver) {}
  // Gives the device back.
  ~MidiPort() { mOutRelease(); }
  MidiPort(const MidiPort&) = delete;
  MidiPort& operator=(const MidiPort&) = delete;

  // The devices' names as the settings dialog lists them; "None" alone when there is none.
  bool mOutDevicesInit(std::vector<std::string>* entries);
  // The real devices the last mOutDevicesInit listed ("None" is not one).
  unsigned MidiDeviceCount() const { return deviceCount_; }
  // The entry of that list the next open takes.
  void Choose(const ChosenDevice& choice) { choice_ = choice; }

  void mOutSetOpen(bool open);
  bool mOutGetOpen() const;
  void mOutOpen();
  void mOutClose();
  // Gives the device back; Stop calls it after its All Notes Off.
  void mOutRelease();
  // Gives the device back from a run that never began: a file keeps nothing of it.
  void mOutAbandon();

  // From an open that got a handle until the device is given back.
  bool Holds() const { return holds_.load(std::memory_order_acquire); }
  // The handle the open got (0 counts as open but carries nothing); kNoMidiOut when none.
  MidiOutHandle Handle() const { return handle_.load(); }
  // Where both analyses send; what it holds goes to the device held, else nowhere.
  MidiOutput& Output() { return output_; }

 private:
  MidiOutDriver& driver_;
  MidiOutput output_{driver_};
  std::atomic<MidiOutHandle> handle_{kNoMidiOut};
  ChosenDevice choice_;
  // The list mOutDevicesInit built: entries 0 .. count - 1 are real devices; with none, entry 0
  // is "None".
  std::vector<std::string> entries_;
  unsigned deviceCount_ = 0;
  bool markedOpen_ = false;
  std::atomic<bool> holds_{false};
};

}  // namespace kelvane
