// How many connections a virtual MIDI port of this process has, asked of the system that
// holds it: a receiver that connects late has missed what was sent before (MPE's
// configuration), and this is how the output learns of it.
#pragma once

#include <string>

typedef struct _snd_seq snd_seq_t;

namespace kelvane {

// Subscribers reading from the ALSA sequencer port named `portName` of this process's client
// named `clientName`, asked through `seq`; -1 when there is no such port.
int AlsaPortSubscribers(snd_seq_t* seq, const std::string& clientName, const std::string& portName);

}  // namespace kelvane
