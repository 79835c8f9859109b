/*
 * Note events enter through OnNoteEvent, which hands them to OnMpe or OnSingle depending on
 * channel_, and each resulting message leaves through Send. Both paths remember the bend value
 * last sent, so an unchanged bend costs no message. The single-channel path counts its held notes
 * in held_ to decide whether it may bend, while the MPE path keeps a table of member channels and
 * a counter that orders their use. Begin has to precede the notes, because it resets this state as
 * well as configuring the receiver. Settings and channel stay fixed for the object's lifetime.
 */
#include "analysis/harmonic/channel_voicing.h"

#include <algorithm>
#include <cmath>

#include "analysis/midi_status.h"

namespace kelvane {

namespace {

// The first four are controller numbers; the three after them are data values that those
// controllers carry.
constexpr uint8_t kRpnMsb = 0x65;
constexpr uint8_t kRpnLsb = 0x64;
constexpr uint8_t kDataEntryMsb = 0x06;
constexpr uint8_t kDataEntryLsb = 0x26;
constexpr uint8_t kRpnNull = 0x7F;
constexpr uint8_t kRpnBendRange = 0x00;
constexpr uint8_t kRpnMpeConfiguration = 0x06;
// The release velocity MIDI prescribes when none was measured: synths that scale a release
// by it treat 64 as "normal", where 0 would mean the slowest release they have.
constexpr uint8_t kReleaseVelocity = 64;
constexpr int kBendCentre = 8192;
constexpr int kManager = 0;      // MIDI channel 1
constexpr int kFirstMember = 1;  // MIDI channel 2

// Maps semitones to the 14-bit bend, where the full range is 8192 steps either way. With range 2,
// half a semitone gives 8192 + 2048 = 10240; with range 48, one semitone gives 8362.67, rounded to
// 8363. A full upward bend computes to 16384, one more than 14 bits hold, so it is clamped to
// 16383, as is anything beyond the range.
int BendValue(float semitones, int range = kMpeBendRange) {
  const double value = kBendCentre + static_cast<double>(semitones) * kBendCentre / range;
  return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, 16383.0));
}

// The exponents of the curves: below 1 a light touch comes out louder, above 1 softer.
constexpr double kSoftCurve = 0.6;
constexpr double kHardCurve = 1.6;

VoicingSettings OnChannel(int channel) {
  VoicingSettings settings;
  settings.channel = channel;
  return settings;
}

}  // namespace

// The result is at least 1 on every path, because a Note On with velocity 0 means Note Off in
// MIDI.
int ShapeVelocity(const VoicingSettings& settings, int velocity) {
  const int measured = std::clamp(velocity, 1, 127);
  // Works on the velocity as a fraction of 127, so 127 stays 127 on either curve. A measured 64
  // becomes 84 with exponent 0.6 and 42 with 1.6.
  auto curved = [measured](double exponent) {
    const double v = 127.0 * std::pow(measured / 127.0, exponent);
    return std::clamp(static_cast<int>(std::lround(v)), 1, 127);
  };
  switch (settings.velocityCurve) {
    case VelocityCurve::kSoft:
      return curved(kSoftCurve);
    case VelocityCurve::kHard:
      return curved(kHardCurve);
    case VelocityCurve::kFixed:
      return std::clamp(settings.fixedVelocity, 1, 127);
    case VelocityCurve::kNormal:
      break;
  }
  return measured;
}

ChannelVoicing::ChannelVoicing(int channel, MessageSink& out)
    : ChannelVoicing(OnChannel(channel), out) {}

ChannelVoicing::ChannelVoicing(const VoicingSettings& settings, MessageSink& out)
    : out_(out), settings_(settings), channel_(settings.channel) {}

// On false, *sent is left untouched, so callers must test the result before using the note. With a
// transposition of +5, note 122 goes out as 127 and note 123 is refused.
bool ChannelVoicing::Sent(uint8_t note, uint8_t* sent) const {
  const int moved = note + settings_.transposeSemitones;
  if (moved < 0 || moved > 127) return false;
  *sent = static_cast<uint8_t>(moved);
  return true;
}

void ChannelVoicing::Send(double seconds, uint8_t status, uint8_t data1, uint8_t data2) {
  // Kept for AllNotesOff, which is given no time of its own.
  lastSeconds_ = seconds;
  out_.OnMessage(seconds, static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
                              static_cast<uint32_t>(data2) << 16);
}

void ChannelVoicing::AllNotesOff() {
  constexpr uint8_t kAllNotesOffController = 123;
  // The held notes are forgotten before the bend is centred, so a later Note Off for one of them
  // cannot bend the channel again.
  if (channel_ != kMpeChannel && settings_.bendOneNote) {
    heldCount_ = 0;
    SendSingleBend(lastSeconds_, 0);
  }
  // Channels are counted from 1 here, so MPE covers 1 to 16; the status byte takes them from 0,
  // hence channel - 1 below.
  const int first = channel_ == kMpeChannel ? 1 : channel_;
  const int last = channel_ == kMpeChannel ? 1 + kMembers : channel_;
  for (int channel = first; channel <= last; ++channel) {
    Send(lastSeconds_, static_cast<uint8_t>(kControlChange | (channel - 1)), kAllNotesOffController,
         0);
  }
}

void ChannelVoicing::Begin(double seconds) {
  if (channel_ != kMpeChannel) {
    if (!settings_.bendOneNote) return;
    heldCount_ = 0;
    // No bend value equals -1, so the SendSingleBend below really sends the centre, even if the
    // previous run ended there.
    singleBend_ = -1;
    Configure(seconds);
    SendSingleBend(seconds, 0);
    return;
  }
  Configure(seconds);
  // Clears the stamps together with the counter they are compared by. With every stamp at 0, the
  // first notes take the member channels in order, starting at MIDI channel 2.
  members_ = {};
  clock_ = 0;
}

// The parameter must be selected before its value arrives, because Data Entry acts on whichever
// parameter is selected at that moment. A null lsb leaves out the fine half of the value, as the
// MPE configuration does.
void ChannelVoicing::SendRpn(double seconds, int channel, uint8_t number, uint8_t msb,
                             const uint8_t* lsb) {
  const auto status = static_cast<uint8_t>(kControlChange | channel);
  Send(seconds, status, kRpnMsb, 0);
  Send(seconds, status, kRpnLsb, number);
  Send(seconds, status, kDataEntryMsb, msb);
  if (lsb != nullptr) Send(seconds, status, kDataEntryLsb, *lsb);
  // Closed again, so that no later Data Entry can change it by accident.
  Send(seconds, status, kRpnMsb, kRpnNull);
  Send(seconds, status, kRpnLsb, kRpnNull);
}

void ChannelVoicing::Configure(double seconds) {
  const uint8_t cents = 0;
  if (channel_ != kMpeChannel) {
    if (settings_.bendOneNote) {
      SendRpn(seconds, std::clamp(channel_, 1, 16) - 1, kRpnBendRange, kSingleBendRange, &cents);
    }
    return;
  }
  // Restarts the pause measured in OnMpe, so that the configuration is not repeated until another
  // full pause has gone by.
  lastSound_ = seconds;
  SendRpn(seconds, kManager, kRpnMpeConfiguration, kMembers, nullptr);
  for (int m = 0; m < kMembers; ++m) {
    SendRpn(seconds, kFirstMember + m, kRpnBendRange, kMpeBendRange, &cents);
  }
}

void ChannelVoicing::SendSingleBend(double seconds, float semitones) {
  const int value = BendValue(semitones, kSingleBendRange);
  // Compares the rounded 14-bit values, so a change in pitch too small to move the bend by one
  // step sends nothing.
  if (value == singleBend_) return;
  singleBend_ = value;
  const auto channel = static_cast<uint8_t>(std::clamp(channel_, 1, 16) - 1);
  // The low seven bits go first, then the high seven: 10240 is sent as 0 and 80, the centre 8192
  // as 0 and 64.
  Send(seconds, static_cast<uint8_t>(kPitchBend | channel), static_cast<uint8_t>(value & 0x7F),
       static_cast<uint8_t>(value >> 7));
}

void ChannelVoicing::OnSingle(const NoteEvent& event) {
  const auto channel = static_cast<uint8_t>(std::clamp(channel_, 1, 16) - 1);
  uint8_t note = 0;
  const bool inRange = Sent(event.note, &note);
  if (!settings_.bendOneNote) {
    // One channel in whole semitones: bends are not sent.
    if (!inRange) return;
    if (event.kind == NoteEventKind::kOn) {
      Send(event.seconds, kNoteOn | channel, note,
           static_cast<uint8_t>(ShapeVelocity(settings_, event.velocity)));
    } else if (event.kind == NoteEventKind::kOff) {
      Send(event.seconds, kNoteOff | channel, note, kReleaseVelocity);
    }
    return;
  }
  // A slot in held_, or -1 for a voice that is not held.
  int found = -1;
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].voice == event.voice) found = i;
  }
  switch (event.kind) {
    case NoteEventKind::kOn: {
      // A note outside the MIDI range is never entered in held_, so it does not turn a single note
      // into a chord.
      if (!inRange) return;
      // A voice already held keeps its slot, so it is not counted twice. With all 16 slots taken
      // the note is still sent but not tracked.
      if (found < 0 && heldCount_ < kMostHeld) found = heldCount_++;
      if (found >= 0) held_[found] = {event.voice, event.bend};
      // Alone, the note starts at its pitch; in a chord, every note at its semitone.
      SendSingleBend(event.seconds, heldCount_ == 1 ? event.bend : 0.0f);
      Send(event.seconds, kNoteOn | channel, note,
           static_cast<uint8_t>(ShapeVelocity(settings_, event.velocity)));
      break;
    }
    case NoteEventKind::kBend:
      if (found < 0) return;
      // Stored even during a chord, when nothing is sent, so that the pitch is at hand once this
      // note is the last one left.
      held_[found].bend = event.bend;
      if (heldCount_ == 1) SendSingleBend(event.seconds, event.bend);
      break;
    case NoteEventKind::kOff:
      if (inRange) Send(event.seconds, kNoteOff | channel, note, kReleaseVelocity);
      if (found < 0) return;
      // The last entry fills the gap, so the order of held_ means nothing. When the last note
      // ends, the bend stays where it was until the next Note On sets it.
      held_[found] = held_[--heldCount_];
      // The one note left of a chord bends as it sounds from now on.
      if (heldCount_ == 1) SendSingleBend(event.seconds, held_[0].bend);
      break;
  }
}

void ChannelVoicing::OnNoteEvent(const NoteEvent& event) {
  if (channel_ == kMpeChannel) {
    OnMpe(event);
    return;
  }
  OnSingle(event);
}

int ChannelVoicing::MemberOf(int voice) const {
  for (int m = 0; m < kMembers; ++m) {
    if (members_[m].sounding && members_[m].voice == voice) return m;
  }
  return -1;
}

// The free member channel used least recently, so that a note's release tail on a synth is
// left alone as long as possible; with none free, the oldest sounding note gives its up.
int ChannelVoicing::ChooseMember() {
  // The strict comparison gives ties to the lowest channel. The second loop runs only when all 15
  // members are sounding, so a channel is always found.
  int chosen = -1;
  for (int m = 0; m < kMembers; ++m) {
    if (!members_[m].sounding && (chosen < 0 || members_[m].lastUse < members_[chosen].lastUse)) {
      chosen = m;
    }
  }
  if (chosen >= 0) return chosen;
  for (int m = 0; m < kMembers; ++m) {
    if (chosen < 0 || members_[m].started < members_[chosen].started) chosen = m;
  }
  return chosen;
}

void ChannelVoicing::SendBend(double seconds, int member, float semitones, bool always) {
  // At 48 semitones over 8192 steps, one step is about 0.6 cents; smaller movements often round to
  // the value already sent.
  const int value = BendValue(semitones);
  Member& m = members_[member];
  if (value == m.bend && !always) return;
  m.bend = value;
  Send(seconds, static_cast<uint8_t>(kPitchBend | (kFirstMember + member)),
       static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7));
}

bool ChannelVoicing::AnySounding() const {
  for (const Member& m : members_) {
    if (m.sounding) return true;
  }
  return false;
}

void ChannelVoicing::OnMpe(const NoteEvent& event) {
  const int existing = MemberOf(event.voice);
  // Taken before the event changes anything, so the first note after a silence sees false here and
  // can trigger the configuration.
  const bool sounding = AnySounding();
  if (pause_ > 0 && event.kind == NoteEventKind::kOn && !sounding &&
      event.seconds - lastSound_ >= pause_) {
    Configure(event.seconds);
  }
  if (sounding) lastSound_ = event.seconds;
  switch (event.kind) {
    case NoteEventKind::kOn: {
      uint8_t note = 0;
      if (!Sent(event.note, &note)) return;
      if (existing >= 0) {
        // A voice starts again before its end came: the old note ends first.
        NoteEvent off = event;
        off.kind = NoteEventKind::kOff;
        off.note = members_[existing].note;
        // Goes one level deep, since the Off case does not recurse. It also stamps the old channel
        // as just used, so the new note takes another one if any other is free.
        OnMpe(off);
      }
      const int member = ChooseMember();
      Member& m = members_[member];
      const auto status = static_cast<uint8_t>(kFirstMember + member);
      // True only when the channel was taken from another voice, at the sixteenth simultaneous
      // note. That voice no longer has a member afterwards, so its later bends and its end are
      // ignored.
      if (m.sounding) Send(event.seconds, kNoteOff | status, m.note, kReleaseVelocity);
      // The bend first, so that the note starts at its pitch, and always: the receiver may
      // have moved the channel's bend since.
      SendBend(event.seconds, member, event.bend, true);
      const auto velocity = static_cast<uint8_t>(ShapeVelocity(settings_, event.velocity));
      Send(event.seconds, kNoteOn | status, note, velocity);
      m.sounding = true;
      m.voice = event.voice;
      m.note = note;
      // A counter rather than a time, so that notes starting in the same instant still have an
      // order.
      m.started = m.lastUse = ++clock_;
      break;
    }
    case NoteEventKind::kBend:
      if (existing >= 0) SendBend(event.seconds, existing, event.bend, false);
      break;
    case NoteEventKind::kOff:
      if (existing >= 0) {
        Member& m = members_[existing];
        // Uses the stored note, which is already transposed and is the number the Note On carried.
        Send(event.seconds, static_cast<uint8_t>(kNoteOff | (kFirstMember + existing)), m.note,
             kReleaseVelocity);
        m.sounding = false;
        m.lastUse = ++clock_;
        lastSound_ = event.seconds;
      }
      break;
  }
}

}  // namespace kelvane
