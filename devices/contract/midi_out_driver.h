// The MIDI output side of the multimedia layer: one interface, one implementation per
// back-end (RtMidi, MIDI file, recording test double).
#pragma once

#include <cstdint>
#include <string>

#include "devices/contract/mm_result.h"

namespace kelvane {

using MidiOutHandle = int32_t;  // -1: not open
inline constexpr MidiOutHandle kNoMidiOut = -1;

class MidiOutDriver {
 public:
  virtual ~MidiOutDriver() = default;

  virtual unsigned GetNumDevs() = 0;
  // The device's name, at most 32 characters.
  virtual MmResult DeviceName(unsigned deviceId, std::string* name) = 0;
  virtual MmResult Open(MidiOutHandle* handle, unsigned deviceId) = 0;
  // One packed short message, status byte lowest; 0 when the device took it. A System Reset
  // is the single byte 0xFF.
  virtual MmResult ShortMsg(MidiOutHandle handle, uint32_t message) = 0;
  // A message whose time the analysis knows: `seconds` from the start of the capture. A device
  // that plays what it gets sends it now; one that records (a file) keeps that time.
  virtual MmResult ShortMsgAt(MidiOutHandle handle, uint32_t message, double /*seconds*/) {
    return ShortMsg(handle, message);
  }
  virtual MmResult Close(MidiOutHandle handle) = 0;
  // Closes a device whose run never began: one that records (a file) keeps nothing and leaves
  // whatever was at its target as it was.
  virtual MmResult Abandon(MidiOutHandle handle) { return Close(handle); }
  // Whether the device went away under the handle (its server shut down), so that nothing sent
  // to it arrives any more; false where that cannot happen or cannot be told.
  virtual bool Lost(MidiOutHandle /*handle*/) { return false; }
  // How many connections have been made to the device's port since it was opened, where the
  // system tells (a virtual port on JACK or the ALSA sequencer); 0 elsewhere. A receiver that
  // connects late has missed what was sent before, such as MPE's configuration.
  virtual uint64_t ConnectionsMade(MidiOutHandle /*handle*/) { return 0; }
};

}  // namespace kelvane
