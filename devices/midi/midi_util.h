// Helpers shared by the MIDI output back-ends: the wire form of a packed short message
// (status byte lowest, then the data bytes) and the length limit of device names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// How many bytes of `message` go on the wire: 3 for note, controller and bend messages, 2 for
// program and channel pressure, 1 for a real-time message such as System Reset; 0 when the
// lowest byte is no status byte, or starts a System Exclusive, which a short message cannot
// carry.
constexpr unsigned ShortMsgLength(uint32_t message) {
  const uint32_t status = message & 0xFF;
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  switch (status) {
    case 0xF0:
    case 0xF7:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    default:
      return 1;
  }
}

constexpr std::array<uint8_t, 3> ShortMsgBytes(uint32_t message) {
  return {static_cast<uint8_t>(message & 0xFF), static_cast<uint8_t>((message >> 8) & 0xFF),
          static_cast<uint8_t>((message >> 16) & 0xFF)};
}

// Device names are shown in a list of at most this many characters.
inline constexpr std::size_t kMidiNameLength = 32;

// `name` up to its first zero character and at most `limit` bytes, cut where no UTF-8
// sequence is split, so that a long name never ends in half a character.
inline std::string ClipDeviceName(std::string_view name, std::size_t limit = kMidiNameLength) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= limit) return std::string(name);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace kelvane
