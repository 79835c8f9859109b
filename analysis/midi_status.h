// The channel message kinds both analyses send: the high nibble of a status byte, whose low
// nibble is the channel.
#pragma once

#include <cstdint>

namespace kelvane {

inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kControlChange = 0xB0;
inline constexpr uint8_t kPitchBend = 0xE0;

}  // namespace kelvane
