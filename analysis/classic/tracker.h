// The note tracker: compares each block's notes with the previous block's and sends the
// differences as MIDI short messages through MidiOut (analysis/midi_sender.h).
//
// UpdateNotes and the senders it calls run on the analysis thread; AllNotesOff runs on the
// thread that stops a run. Each message is a value of its own, so the two need no lock.
#pragma once

#include <chrono>
#include <cstdint>

namespace kelvane {

// A refused message is offered this many times in all, with the pause between offers, and
// then dropped and counted in DroppedMessages.
inline constexpr int kSendTries = 4;
inline constexpr std::chrono::milliseconds kSendRetryPause{1};

// FindPeaks, SelectNotes, then one walk over the entries comparing CurNotes with PrevNotes.
void UpdateNotes(const uint16_t* magnitudes);

// Note On, then the Pitch Bend for `bend`.
void NoteOn(uint8_t note, uint8_t velocity, int32_t bend);
// Note Off, then Pitch Bend 0.
void NoteOff(uint8_t note, uint8_t velocity);
// Pitch Bend on channel 0: (bend + 8191) mod 16384.
void PitchBend(int32_t bend);
// Hands one packed message (status byte lowest) to MidiOut; nothing when no handle is held.
void SendMidi(uint32_t message);
// Control Change 123 on each of the 16 channels, each followed by a System Reset.
void AllNotesOff();

// Zeroes CurNotes and PrevNotes (program start; tests).
void ResetNotes();

// The packed forms of the messages the tracker sends.
inline constexpr uint32_t PackShortMsg(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
  return static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
         static_cast<uint32_t>(data2) << 16;
}
uint32_t PitchBendMsg(int32_t bend);

}  // namespace kelvane
