// Where an analysis' MIDI messages go. The analysis is handed its sender when it is made; a
// sender that holds no device drops every message silently.
#pragma once

#include <cstdint>

namespace kelvane {

class MidiSender {
 public:
  virtual ~MidiSender() = default;
  // Whether a device is held now; messages to a sender that holds none are dropped, uncounted.
  virtual bool Holds() { return true; }
  // Hands one packed short message (status byte lowest) to the device: 0 when accepted.
  virtual uint32_t ShortMsg(uint32_t message) = 0;
  // The same for a message the analysis stamped with its own time, in seconds from the start
  // of the capture; a sender with no use for the time sends it as it comes.
  virtual uint32_t ShortMsgAt(uint32_t message, double /*seconds*/) { return ShortMsg(message); }
  // Connections made to the output's port so far, where the device can tell; 0 otherwise.
  virtual uint64_t ConnectionsMade() { return 0; }
};

}  // namespace kelvane
