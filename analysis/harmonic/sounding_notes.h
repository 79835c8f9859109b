// The notes sounding now, as the analysis' note events tell them: for a display of what the
// analysis hears and for a tuner. Fixed memory, so it may follow the events per hop on the
// analysis' thread.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane {

// More than the analysis ever sounds at once (its polyphony stays below this).
inline constexpr int kMaxSoundingNotes = 16;

struct SoundingNote {
  uint8_t note = 0;      // MIDI note, octave shift applied
  uint8_t velocity = 0;  // 1..127
  float bend = 0;        // the sounding pitch minus `note`, in semitones
  int voice = 0;
};

struct SoundingNotes {
  std::array<SoundingNote, kMaxSoundingNotes> notes{};
  int count = 0;
};

// Follows kOn, kBend and kOff events by voice.
class SoundingNoteSet : public NoteEventSink {
 public:
  void OnNoteEvent(const NoteEvent& event) override;
  const SoundingNotes& Notes() const { return notes_; }
  void Clear() { notes_.count = 0; }

 private:
  SoundingNote* Find(int voice);

  SoundingNotes notes_;
};

// Passes every event on to two sinks: the MIDI voicing and a display's note set.
class NoteEventTee : public NoteEventSink {
 public:
  NoteEventTee(NoteEventSink& first, NoteEventSink& second) : first_(first), second_(second) {}
  void OnNoteEvent(const NoteEvent& event) override {
    first_.OnNoteEvent(event);
    second_.OnNoteEvent(event);
  }

 private:
  NoteEventSink& first_;
  NoteEventSink& second_;
};

// The strongest sounding note: the one struck hardest; of equals the lowest, the string a
// tuner is usually asked about. Null when none sounds.
const SoundingNote* StrongestNote(const SoundingNotes& notes);

// "A4", "C#3", "E2": a MIDI note's name with its octave, middle C being C4.
const char* NoteName(int note, char (&text)[12]);

}  // namespace kelvane
