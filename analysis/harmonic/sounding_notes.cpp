/*
 * Keeps the sounding notes packed in the first notes_.count slots of a fixed array, at most one
 * per voice, so that an event finds its note by a short scan. StrongestNote reads such a set,
 * while NoteName stands apart and only formats text.
 */
#include "analysis/harmonic/sounding_notes.h"

#include <cstdio>

namespace kelvane {

SoundingNote* SoundingNoteSet::Find(int voice) {
  for (int i = 0; i < notes_.count; ++i) {
    if (notes_.notes[static_cast<std::size_t>(i)].voice == voice) {
      return &notes_.notes[static_cast<std::size_t>(i)];
    }
  }
  return nullptr;
}

void SoundingNoteSet::OnNoteEvent(const NoteEvent& event) {
  SoundingNote* known = Find(event.voice);
  switch (event.kind) {
    case NoteEventKind::kOn: {
      // A voice starting again (a re-attack) replaces what it sounded.
      if (known == nullptr) {
        // A full set drops the new note; its later bends and off then find no entry and change
        // nothing.
        if (notes_.count == kMaxSoundingNotes) return;
        known = &notes_.notes[static_cast<std::size_t>(notes_.count++)];
      }
      *known = {event.note, event.velocity, event.bend, event.voice};
      return;
    }
    case NoteEventKind::kBend:
      if (known != nullptr) known->bend = event.bend;
      return;
    case NoteEventKind::kOff:
      // The last entry fills the gap, so the order of the notes is not kept.
      if (known != nullptr) {
        *known = notes_.notes[static_cast<std::size_t>(notes_.count - 1)];
        --notes_.count;
      }
      return;
  }
}

// The result points into notes and holds only until that set changes.
const SoundingNote* StrongestNote(const SoundingNotes& notes) {
  const SoundingNote* strongest = nullptr;
  for (int i = 0; i < notes.count; ++i) {
    const SoundingNote& n = notes.notes[static_cast<std::size_t>(i)];
    if (strongest == nullptr || n.velocity > strongest->velocity ||
        (n.velocity == strongest->velocity &&
         n.note + n.bend < strongest->note + strongest->bend)) {
      strongest = &n;
    }
  }
  return strongest;
}

const char* NoteName(int note, char (&text)[12]) {
  static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
  const int octave = note / 12 - 1;
  // Note 69 gives octave 69 / 12 - 1 = 4 and index 9, so A4.
  std::snprintf(text, sizeof text, "%s%d", kNames[((note % 12) + 12) % 12], octave);
  return text;
}

}  // namespace kelvane
