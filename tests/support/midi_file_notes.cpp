/*
 * Reads a whole MIDI file into memory, walks its chunks and collects the note events of the track
 * chunks. Both public readers share one parser and differ only in whether Note Offs are kept.
 * Notes are appended to the caller's vector, so those already there stay, as do those read before
 * a failure.
 */
#include "tests/support/midi_file_notes.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace kelvane::testing {

namespace {

// The first byte is the most significant: 00 00 01 E0 with a count of 4 gives 480. The caller
// makes sure that the bytes exist.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, std::size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

bool ReadNotes(const std::string& path, bool offs, std::vector<FileNote>* notes,
               std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto fail = [error](const char* why) {
    *error = why;
    return false;
  };
  if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd") {
    return fail("no MIDI header");
  }
  std::size_t at = 8 + BigEndian(bytes, 4, 4);
  while (at + 8 <= bytes.size()) {
    const bool track = std::string(bytes.begin() + at, bytes.begin() + at + 4) == "MTrk";
    const std::size_t end = at + 8 + BigEndian(bytes, at + 4, 4);
    if (end > bytes.size()) return fail("a chunk runs past the end of the file");
    std::size_t p = at + 8;
    // Moved on before the track is parsed, so that skipping another kind of chunk or leaving a
    // track early still lands on the next chunk.
    at = end;
    if (!track) continue;
    double ticks = 0;
    uint8_t status = 0;
    while (p < end) {
      uint32_t delta = 0;
      do {
        // Seven bits per byte, the high bit meaning that more follow: 81 48 gives (1 << 7) | 72 =
        // 200 ticks.
        delta = (delta << 7) | (bytes[p] & 0x7F);
      } while (bytes[p++] & 0x80 && p < end);
      ticks += delta;
      if (p >= end) return fail("an event runs past its track");
      if (bytes[p] == 0xFF || bytes[p] == 0xF0 || bytes[p] == 0xF7) {
        // Meta and system exclusive events: a type for meta, then a variable length.
        p += bytes[p] == 0xFF ? 2 : 1;
        uint32_t length = 0;
        while (p < end) {
          length = (length << 7) | (bytes[p] & 0x7F);
          if (!(bytes[p++] & 0x80)) break;
        }
        p += length;
        continue;
      }
      // Running status: when the high bit is clear, this byte is already data and the previous
      // channel status still holds.
      if (bytes[p] & 0x80) status = bytes[p++];
      if (status == 0) return fail("data without a status byte");
      const int kind = status & 0xF0;
      const int length = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      if (p + static_cast<std::size_t>(length) > end) return fail("an event runs past its track");
      if (kind == 0x90 && bytes[p + 1] > 0) {
        notes->push_back({ticks, status & 0x0F, bytes[p], bytes[p + 1]});
      } else if (offs && (kind == 0x80 || kind == 0x90)) {
        // A Note On reaches this branch only with velocity 0, which MIDI defines as a Note Off.
        notes->push_back({ticks, status & 0x0F, bytes[p], bytes[p + 1], false});
      }
      p += static_cast<std::size_t>(length);
    }
  }
  return true;
}

}  // namespace

bool ReadNoteOns(const std::string& path, std::vector<FileNote>* notes, std::string* error) {
  return ReadNotes(path, false, notes, error);
}

bool ReadNoteEvents(const std::string& path, std::vector<FileNote>* notes, std::string* error) {
  return ReadNotes(path, true, notes, error);
}

}  // namespace kelvane::testing
