#include "analysis/harmonic/channel_voicing.h"

#include <algorithm>
#include <cmath>

#include "analysis/midi_status.h"

namespace kelvane {

namespace {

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

int BendValue(float semitones) {
  const double value = kBendCentre + static_cast<double>(semitones) * kBendCentre / kMpeBendRange;
  return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, 16383.0));
}

}  // namespace

ChannelVoicing::ChannelVoicing(int channel, MessageSink& out) : out_(out), channel_(channel) {}

void ChannelVoicing::Send(double seconds, uint8_t status, uint8_t data1, uint8_t data2) {
  lastSeconds_ = seconds;
  out_.OnMessage(seconds, static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
                              static_cast<uint32_t>(data2) << 16);
}

void ChannelVoicing::AllNotesOff() {
  constexpr uint8_t kAllNotesOffController = 123;
  const int first = channel_ == kMpeChannel ? 1 : channel_;
  const int last = channel_ == kMpeChannel ? 1 + kMembers : channel_;
  for (int channel = first; channel <= last; ++channel) {
    Send(lastSeconds_, static_cast<uint8_t>(kControlChange | (channel - 1)), kAllNotesOffController,
         0);
  }
}

void ChannelVoicing::Begin(double seconds) {
  if (channel_ != kMpeChannel) return;
  Configure(seconds);
  members_ = {};
  clock_ = 0;
}

void ChannelVoicing::Configure(double seconds) {
  if (channel_ != kMpeChannel) return;
  lastSound_ = seconds;
  auto rpn = [&](int channel, uint8_t number, uint8_t msb, const uint8_t* lsb) {
    const auto status = static_cast<uint8_t>(kControlChange | channel);
    Send(seconds, status, kRpnMsb, 0);
    Send(seconds, status, kRpnLsb, number);
    Send(seconds, status, kDataEntryMsb, msb);
    if (lsb != nullptr) Send(seconds, status, kDataEntryLsb, *lsb);
    // Closed again, so that no later Data Entry can change it by accident.
    Send(seconds, status, kRpnMsb, kRpnNull);
    Send(seconds, status, kRpnLsb, kRpnNull);
  };
  rpn(kManager, kRpnMpeConfiguration, kMembers, nullptr);
  const uint8_t cents = 0;
  for (int m = 0; m < kMembers; ++m) {
    rpn(kFirstMember + m, kRpnBendRange, kMpeBendRange, &cents);
  }
}

void ChannelVoicing::OnNoteEvent(const NoteEvent& event) {
  if (channel_ == kMpeChannel) {
    OnMpe(event);
    return;
  }
  // One channel in whole semitones: bends are not sent.
  const auto channel = static_cast<uint8_t>(std::clamp(channel_, 1, 16) - 1);
  if (event.kind == NoteEventKind::kOn) {
    const auto velocity = static_cast<uint8_t>(std::clamp<int>(event.velocity, 1, 127));
    Send(event.seconds, kNoteOn | channel, event.note, velocity);
  } else if (event.kind == NoteEventKind::kOff) {
    Send(event.seconds, kNoteOff | channel, event.note, kReleaseVelocity);
  }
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
  const bool sounding = AnySounding();
  if (pause_ > 0 && event.kind == NoteEventKind::kOn && !sounding &&
      event.seconds - lastSound_ >= pause_) {
    Configure(event.seconds);
  }
  if (sounding) lastSound_ = event.seconds;
  switch (event.kind) {
    case NoteEventKind::kOn: {
      if (existing >= 0) {
        // A voice starts again before its end came: the old note ends first.
        NoteEvent off = event;
        off.kind = NoteEventKind::kOff;
        off.note = members_[existing].note;
        OnMpe(off);
      }
      const int member = ChooseMember();
      Member& m = members_[member];
      const auto status = static_cast<uint8_t>(kFirstMember + member);
      if (m.sounding) Send(event.seconds, kNoteOff | status, m.note, kReleaseVelocity);
      // The bend first, so that the note starts at its pitch, and always: the receiver may
      // have moved the channel's bend since.
      SendBend(event.seconds, member, event.bend, true);
      const auto velocity = static_cast<uint8_t>(std::clamp<int>(event.velocity, 1, 127));
      Send(event.seconds, kNoteOn | status, event.note, velocity);
      m.sounding = true;
      m.voice = event.voice;
      m.note = event.note;
      m.started = m.lastUse = ++clock_;
      break;
    }
    case NoteEventKind::kBend:
      if (existing >= 0) SendBend(event.seconds, existing, event.bend, false);
      break;
    case NoteEventKind::kOff:
      if (existing >= 0) {
        Member& m = members_[existing];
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
