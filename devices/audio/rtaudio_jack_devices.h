// RtAudio's JACK devices, listed through the shared JACK link.
//
// RtAudio's own listing opens and closes a client of the server for every count and for every
// device it describes, and its openStream counts the devices once more; each of those makes the
// server wait for a graph cycle. Here the list is read through the link's client instead, in
// the numbering of RtAudio 5.2, which its openStream goes by, and a stream's RtAudio is handed
// that count rather than asking the server for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/audio/rtaudio_access.h"
#include "devices/jack/jack_link.h"

namespace kelvane {

struct JackAudioDevices {
  struct Input {
    unsigned index;  // RtAudio's device number
    std::string name;
  };
  unsigned count = 0;  // every device, with inputs or without
  std::vector<Input> inputs;
  unsigned rate = 0;  // the server's
};

// Null when no server answers. A device is a client with audio ports, in the order of its
// first one; its input channels are the audio output ports that RtAudio's pattern (the
// client's name) matches. JACK has no default device, so RtAudio takes device 0.
std::optional<JackAudioDevices> ListJackAudioDevices(JackLink& link);

// Lets `rt`'s openStream take `count` as the number of devices instead of counting them
// through a client of its own. Only for the RtAudio whose numbering ListJackAudioDevices
// follows; other versions count for themselves.
void CountJackDevicesAs(RtAudioAccess& rt, unsigned count);

}  // namespace kelvane
