// A MIDI short message as a player reads it in the window's monitor.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

// "Note On ch 1 E2 (40) vel 92", "Pitch Bend ch 2 +2048", "All Notes Off ch 1", ...: channels
// counted from 1, middle C being C4, a bend as its distance from the centre. `message` is packed
// as sent: status byte lowest.
std::string MidiMessageText(uint32_t message);

}  // namespace kelvane
