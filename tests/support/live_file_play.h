// Plays a recording through the live program's path, as fast as the analysis takes it: the
// file as wave input device 0, the settings as given, a MIDI file as the output, Start, the
// capture's own end, Stop. For tests that hold the live path against the analysis or the
// converter.
#pragma once

#include <string>
#include <vector>

#include "devices/midi/midi_file_out.h"
#include "session/wave_devices.h"

namespace kelvane::testing {

struct LivePlay {
  bool ran = false;                    // the run started and its capture ended by itself
  std::vector<std::string> errors;     // what the run showed the user as errors
  std::vector<TimedMessage> messages;  // everything sent, Stop's All Notes Off included
};

// `midiPath` is written by the run; the caller removes it.
LivePlay PlayFileLive(const std::string& wavPath, const std::string& midiPath,
                      const Settings& settings);

}  // namespace kelvane::testing
