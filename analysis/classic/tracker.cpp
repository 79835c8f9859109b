#include "analysis/classic/tracker.h"

#include <algorithm>
#include <cstring>

#include "analysis/classic/classic_analyser.h"
#include "analysis/midi_status.h"

namespace kelvane {

namespace {

constexpr uint8_t kSystemReset = 0xFF;
constexpr uint8_t kAllNotesOffController = 123;
constexpr int32_t kReattackMargin = 20;
constexpr int32_t kBendSpan = 16384;
// Bend 0 goes out as 8191, one step below the MIDI centre; receivers have always been sent
// that, so it stays.
constexpr int32_t kBendZero = 8191;

}  // namespace

uint32_t PitchBendMsg(int32_t bend) {
  const auto value =
      static_cast<uint32_t>(((int64_t{bend} + kBendZero) % kBendSpan + kBendSpan) % kBendSpan);
  return PackShortMsg(kPitchBend, value & 0x7F, (value >> 7) & 0x7F);
}

void ClassicAnalyser::SendMidi(uint32_t message) {
  out_.OnMessage(time_, message);
}

void ClassicAnalyser::PitchBend(int32_t bend) {
  SendMidi(PitchBendMsg(bend));
}

void ClassicAnalyser::NoteOn(uint8_t note, uint8_t velocity, int32_t bend) {
  SendMidi(PackShortMsg(kNoteOn, note, velocity));
  PitchBend(bend);
}

void ClassicAnalyser::NoteOff(uint8_t note, uint8_t velocity) {
  SendMidi(PackShortMsg(kNoteOff, note, velocity));
  PitchBend(0);
}

void ClassicAnalyser::UpdateNotes(const uint16_t* magnitudes) {
  FindPeaks(magnitudes);
  SelectNotes();
  const int32_t bins = std::clamp(BinCount, 0, kNoteEntries);
  for (int32_t i = 0; i < bins; ++i) {
    const int32_t p = PrevNotes[i].Velocity;
    const TNoteRec cur = CurNotes[i];
    const int32_t c = cur.Velocity;
    const auto note = static_cast<uint8_t>(LowNote + i);
    if (p > PeakLevel && c <= PeakLevel) {
      PrevNotes[i] = {};
      NoteOff(note, 0);
      continue;
    }
    PrevNotes[i] = cur;
    if (p <= PeakLevel && c >= NoteOnLevel) {
      NoteOn(note, cur.Velocity, cur.Bend);
    } else if (p >= PeakLevel && c >= PeakLevel && c - p > kReattackMargin) {
      // Struck again clearly harder: the receiver hears a new attack, not a louder old note.
      NoteOff(note, cur.Velocity);
      NoteOn(note, cur.Velocity, cur.Bend);
    } else if (p >= PeakLevel && c >= PeakLevel) {
      PitchBend(cur.Bend);
    }
    // Otherwise a note too quiet to announce: it is tracked from now on, so it gets bends and
    // its Note Off, though no Note On ever went out for it.
  }
}

void ClassicAnalyser::AllNotesOff() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    SendMidi(PackShortMsg(kControlChange | channel, kAllNotesOffController, 0));
    SendMidi(PackShortMsg(kSystemReset));
  }
}

void ClassicAnalyser::ResetNotes() {
  std::memset(CurNotes, 0, sizeof CurNotes);
  std::memset(PrevNotes, 0, sizeof PrevNotes);
}

}  // namespace kelvane
