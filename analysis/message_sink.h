// Where an analysis' timed MIDI messages go: the live MIDI output, a MIDI file, a test's list.
#pragma once

#include <cstdint>

namespace kelvane {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One packed short message (status byte lowest), stamped in seconds from the start of the
  // input.
  virtual void OnMessage(double seconds, uint32_t message) = 0;
};

}  // namespace kelvane
