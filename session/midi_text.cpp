/*
 * Turns one packed MIDI message into a line of text. The function masks out the status and two
 * data bytes, then the status's high half picks the wording and its low half the channel. Control
 * changes go through a helper that names three of them, and system messages, which have no
 * channel, are handled after the switch.
 */
#include "session/midi_text.h"

#include "analysis/harmonic/sounding_notes.h"

namespace kelvane {

namespace {

std::string Note(int note) {
  char name[12];
  return std::string(NoteName(note, name)) + " (" + std::to_string(note) + ")";
}

// Both halves are masked, so bits above the lowest byte are ignored: 0x7F gives "7F".
std::string Hex(unsigned byte) {
  const char* const digits = "0123456789ABCDEF";
  return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

// The three named controllers leave out the value; any other shows it, as in "Control 7 ch 1 =
// 100".
std::string ControlText(unsigned controller, unsigned value, const std::string& channel) {
  switch (controller) {
    case 120:
      return "All Sound Off" + channel;
    case 121:
      return "Reset Controllers" + channel;
    case 123:
      return "All Notes Off" + channel;
    default:
      return "Control " + std::to_string(controller) + channel + " = " + std::to_string(value);
  }
}

}  // namespace

std::string MidiMessageText(uint32_t message) {
  const unsigned status = message & 0xFF;
  const unsigned data1 = (message >> 8) & 0x7F;
  const unsigned data2 = (message >> 16) & 0x7F;
  // A status byte has its top bit set; without one the data bytes have no meaning here, so only
  // the byte is shown.
  if (status < 0x80) return "Not a message: " + Hex(status);
  const std::string channel = " ch " + std::to_string((status & 0x0F) + 1);
  switch (status & 0xF0) {
    case 0x80:
      return "Note Off" + channel + " " + Note(static_cast<int>(data1)) + " vel " +
             std::to_string(data2);
    case 0x90:
      return "Note On" + channel + " " + Note(static_cast<int>(data1)) + " vel " +
             std::to_string(data2);
    case 0xA0:
      return "Key Pressure" + channel + " " + Note(static_cast<int>(data1)) + " " +
             std::to_string(data2);
    case 0xB0:
      return ControlText(data1, data2, channel);
    case 0xC0:
      return "Program" + channel + " " + std::to_string(data1);
    case 0xD0:
      return "Channel Pressure" + channel + " " + std::to_string(data1);
    case 0xE0: {
      // The first data byte holds the low seven bits and the second the high seven, with 8192 as
      // the centre: 0 and 80 give 10240 - 8192 = 2048, shown as "+2048". The plus is added by hand
      // because to_string writes only a minus.
      const int bend = static_cast<int>(data1 | (data2 << 7)) - 8192;
      return "Pitch Bend" + channel + " " + (bend > 0 ? "+" : "") + std::to_string(bend);
    }
    default:
      break;
  }
  // Only statuses from 0xF0 to 0xFF get here; their low half is part of the message's type, so the
  // channel text made above is not used.
  if (status == 0xFF) return "System Reset";
  return "System " + Hex(status);
}

}  // namespace kelvane
