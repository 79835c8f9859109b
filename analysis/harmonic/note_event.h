// What the harmonic analysis reports: the notes it looks for and the timed events of each note
// it hears, for whatever turns them into MIDI.
#pragma once

#include <cstdint>

namespace kelvane {

// Notes the analysis looks for, in MIDI numbers before the octave shift (E2..E6).
inline constexpr int kHarmonicLowNote = 40;
inline constexpr int kHarmonicHighNote = 88;
inline constexpr int kHarmonicNoteCount = kHarmonicHighNote - kHarmonicLowNote + 1;

enum class NoteEventKind : uint8_t { kOn, kOff, kBend };

struct NoteEvent {
  // Seconds from the first sample fed to the end of the newest frame the decision used.
  double seconds = 0;
  NoteEventKind kind = NoteEventKind::kOn;
  // Identifies one sounding note from its kOn to its kOff: 0..polyphony-1, reused afterwards.
  int voice = 0;
  uint8_t note = 0;      // MIDI note, octave shift applied; the same in a note's every event
  uint8_t velocity = 0;  // kOn: 1..127
  float bend = 0;        // kOn, kBend: the sounding pitch minus `note`, in semitones
};

class NoteEventSink {
 public:
  virtual ~NoteEventSink() = default;
  // Called on the feeding thread, in time order; must not keep the reference.
  virtual void OnNoteEvent(const NoteEvent& event) = 0;
};

}  // namespace kelvane
