// Where an analysis' MIDI messages go: the live MIDI output (which hands them to its own
// thread), a MIDI file, a test's list. The one interface both analyses send through.
#pragma once

#include <cstdint>
#include <limits>

namespace kelvane {

// The time of a message whose sender does not count time (the live classic analysis): a
// device that records stamps it when it arrives.
inline constexpr double kUnstamped = std::numeric_limits<double>::quiet_NaN();

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One packed short message (status byte lowest), stamped in seconds from the start of the
  // input, or kUnstamped.
  virtual void OnMessage(double seconds, uint32_t message) = 0;
};

}  // namespace kelvane
