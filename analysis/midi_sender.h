// Where the note tracker's MIDI messages go. The MIDI output installs itself here while it
// holds a device; null means no handle is held and every message is dropped silently.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvane {

class MidiSender {
 public:
  virtual ~MidiSender() = default;
  // Hands one packed short message (status byte lowest) to the device: 0 when accepted.
  virtual uint32_t ShortMsg(uint32_t message) = 0;
  // The same for a message the analysis stamped with its own time, in seconds from the start
  // of the capture; a sender with no use for the time sends it as it comes.
  virtual uint32_t ShortMsgAt(uint32_t message, double /*seconds*/) { return ShortMsg(message); }
  // Connections made to the output's port so far, where the device can tell; 0 otherwise.
  virtual uint64_t ConnectionsMade() { return 0; }
};

extern std::atomic<MidiSender*> MidiOut;

// Messages the device kept refusing and that were given up on.
extern std::atomic<uint64_t> DroppedMessages;

}  // namespace kelvane
