// A MIDI output that takes every message and keeps none: for the analysis steps that send
// nothing, and for measuring them without a device's cost.
#pragma once

#include <cstdint>

#include "analysis/midi_sender.h"

namespace kelvane::testing {

class NullMidiSender : public MidiSender {
 public:
  uint32_t ShortMsg(uint32_t) override { return 0; }
};

}  // namespace kelvane::testing
