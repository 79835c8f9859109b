// Turns the harmonic analysis' note events into MIDI messages, either all on one channel in
// whole semitones, or as MPE (lower zone): every sounding note on a member channel of its own
// (2..16, the least recently used first), with Pitch Bend on that channel following the string.
// One channel may also bend: while a single note sounds, Pitch Bend follows it (lines, bends
// and vibrato reach any synth); while a chord sounds the channel stays unbent, since one bend
// would move every note of it.
//
// Every note sent may be transposed by whole semitones (a capo), and its velocity shaped by a
// curve or replaced by a fixed one.
//
// It keeps no memory beyond its fixed tables, so it may run per hop on the analysis thread.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/harmonic/note_event.h"
#include "analysis/message_sink.h"

namespace kelvane {

// The channel setting that means MPE rather than a single channel 1..16.
inline constexpr int kMpeChannel = 0;
// MPE's default Pitch Bend range of a member channel, in semitones.
inline constexpr int kMpeBendRange = 48;
// The bend range a single channel is set to when it bends: General MIDI's own.
inline constexpr int kSingleBendRange = 2;

// How a struck note's velocity becomes the one sent: as measured, lighter playing lifted
// (soft) or held down (hard), or always the same.
enum class VelocityCurve { kSoft, kNormal, kHard, kFixed };

struct VoicingSettings {
  int channel = 1;  // 1..16, or kMpeChannel
  int transposeSemitones = 0;
  VelocityCurve velocityCurve = VelocityCurve::kNormal;
  int fixedVelocity = 100;   // 1..127, with VelocityCurve::kFixed
  bool bendOneNote = false;  // a single channel bends while one note sounds
};

// The velocity sent for a measured one (1..127).
int ShapeVelocity(const VoicingSettings& settings, int velocity);

class ChannelVoicing : public NoteEventSink {
 public:
  // `channel`: 1..16, or kMpeChannel.
  ChannelVoicing(int channel, MessageSink& out);
  ChannelVoicing(const VoicingSettings& settings, MessageSink& out);

  // What a receiver needs before the first note. MPE: the MPE Configuration Message (RPN 6 on
  // the manager channel 1, 15 member channels) and RPN 0 with kMpeBendRange on every member
  // channel. A single channel that bends: RPN 0 with kSingleBendRange and the bend centred.
  // A single channel that does not bend needs nothing.
  void Begin(double seconds);
  // Sends Begin's messages again, for a receiver that connected since, leaving the notes as
  // they are.
  void Configure(double seconds);
  // From now on Configure is also sent before the first note that follows `pause` seconds
  // without a sounding note: a receiver that connected meanwhile without anyone telling (a
  // port whose connections cannot be seen) has it before it plays.
  void ConfigureAfterPauses(double pause) { pause_ = pause; }
  void OnNoteEvent(const NoteEvent& event) override;
  // All Notes Off (Control Change 123) on every channel the voicing plays on -- its one
  // channel, or the MPE zone's manager and members -- stamped with the last message's time.
  // Stop sends it after the analyser has ended every note; unlike a System Reset it leaves
  // the receiver's MPE zone and bend range as Begin set them.
  void AllNotesOff();

 private:
  // One MPE member channel and the note it carries.
  struct Member {
    bool sounding = false;
    int voice = 0;
    uint8_t note = 0;
    int bend = -1;         // the 14-bit value last sent, -1 for none
    uint64_t lastUse = 0;  // when its last note started or ended
    uint64_t started = 0;  // when its sounding note started
  };
  static constexpr int kMembers = 15;

  void Send(double seconds, uint8_t status, uint8_t data1, uint8_t data2);
  void OnMpe(const NoteEvent& event);
  int MemberOf(int voice) const;  // -1 when the voice has no channel (any more)
  bool AnySounding() const;
  int ChooseMember();
  // Sends the member's bend unless it is the one last sent and `always` is false.
  void SendBend(double seconds, int member, float semitones, bool always);
  // The single channel's bend, when it changes.
  void SendSingleBend(double seconds, float semitones);
  void OnSingle(const NoteEvent& event);
  void SendRpn(double seconds, int channel, uint8_t number, uint8_t msb, const uint8_t* lsb);
  // The note sent for an analysed one; false when the transposition takes it outside MIDI.
  bool Sent(uint8_t note, uint8_t* sent) const;

  // The notes a bending single channel has sounding, by voice.
  struct Held {
    int voice = 0;
    float bend = 0;
  };
  static constexpr int kMostHeld = 16;

  MessageSink& out_;
  const VoicingSettings settings_;
  const int channel_;
  std::array<Held, kMostHeld> held_{};
  int heldCount_ = 0;
  int singleBend_ = -1;  // the 14-bit value last sent on the single channel, -1 for none
  std::array<Member, kMembers> members_{};
  uint64_t clock_ = 0;
  double pause_ = 0;        // 0: never
  double lastSound_ = 0;    // when a note last sounded (or the configuration went out)
  double lastSeconds_ = 0;  // the last message's time
};

}  // namespace kelvane
