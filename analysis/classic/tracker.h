// The note tracker: compares each block's notes with the previous block's and sends the
// differences as MIDI short messages to the analyser's sink (analysis/message_sink.h).
// Its steps are ClassicAnalyser's (analysis/classic/classic_analyser.h):
//
// UpdateNotes(magnitudes): FindPeaks, SelectNotes, then one walk over the entries comparing
//   CurNotes with PrevNotes.
// NoteOn(note, velocity, bend): Note On, then the Pitch Bend for `bend`.
// NoteOff(note, velocity): Note Off, then Pitch Bend 0.
// PitchBend(bend): Pitch Bend on channel 0: (bend + 8191) mod 16384.
// SendMidi(message): hands one packed message (status byte lowest) to the sink, stamped with
//   the time StampWith gave.
// AllNotesOff(): Control Change 123 on each of the 16 channels, each followed by a System Reset.
// ResetNotes(): zeroes CurNotes and PrevNotes.
//
// UpdateNotes and the senders it calls run on the analysis thread; AllNotesOff runs on the
// thread that stops a run. Each message is a value of its own, so the two need no lock.
#pragma once

#include <cstdint>

namespace kelvane {

// The packed forms of the messages the tracker sends.
inline constexpr uint32_t PackShortMsg(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
  return static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
         static_cast<uint32_t>(data2) << 16;
}
uint32_t PitchBendMsg(int32_t bend);

}  // namespace kelvane
