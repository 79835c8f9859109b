#include "analysis/harmonic/note_tracker.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvane {
namespace {

int Hops(double seconds, double hopSeconds, int most) {
  return std::clamp(static_cast<int>(std::lround(seconds / hopSeconds)), 1, most);
}

}  // namespace

NoteTracker::NoteTracker(const HarmonicSettings& settings, const HarmonicTuning& tuning,
                         double hopSeconds, const HarmonicSalience& salience)
    : salience_(salience),
      velocity_(tuning),
      polyphony_(std::clamp(settings.polyphony, 1, kMaxVoices)),
      octaveShift_(settings.octaveShift),
      onRatio_(static_cast<float>(tuning.onRatio)),
      steepOnRatio_(static_cast<float>(std::min(tuning.steepOnRatio, tuning.onRatio))),
      steepRiseRatio_(static_cast<float>(tuning.steepRiseRatio)),
      offRatio_(static_cast<float>(tuning.offRatio)),
      riseRatio_(static_cast<float>(tuning.riseRatio)),
      reattackRatio_(static_cast<float>(tuning.reattackRatio)),
      reattackShare_(static_cast<float>(tuning.reattackShare)),
      onHops_(Hops(tuning.onConfirmSeconds, hopSeconds, kHistory / 4)),
      strongestOnHops_(
          std::min(onHops_, Hops(tuning.strongestConfirmSeconds, hopSeconds, kHistory / 4))),
      onWindowMask_((1u << std::clamp(Hops(tuning.onWindowSeconds, hopSeconds, 31), onHops_, 31)) -
                    1),
      offHops_(Hops(tuning.offConfirmSeconds, hopSeconds, kHistory)),
      riseHops_(Hops(tuning.riseSeconds, hopSeconds, kHistory / 2)),
      onsetRecentHops_(Hops(tuning.onsetRecentSeconds, hopSeconds, 1 << 20)),
      reattackMinHops_(Hops(tuning.reattackMinSeconds, hopSeconds, 1 << 20)),
      dampHops_(Hops(tuning.dampSeconds, hopSeconds, kHistory - 1)),
      dampRatio_(static_cast<float>(std::pow(10.0, -tuning.dampDb / 20))),
      bendGuard_(tuning.bendGuardSemitones),
      bendStep_(static_cast<float>(tuning.bendStepSemitones)),
      bendReach_(tuning.bendReachSemitones),
      detectorPeak_(static_cast<float>(tuning.detectorPeak)),
      detectorRecentHops_(Hops(tuning.detectorRecentSeconds, hopSeconds, 1 << 20)),
      detectorConfirm_(static_cast<float>(tuning.detectorConfirm)),
      detectorStart_(static_cast<float>(tuning.detectorStart)),
      detectorStartSounding_(static_cast<float>(tuning.detectorStartSounding)),
      detectorRestrike_(static_cast<float>(tuning.detectorRestrike)),
      detectorHold_(static_cast<float>(tuning.detectorHold)) {}

void NoteTracker::FindOnsetPeaks(const HopFindings& hop) {
  for (int n = 0; n < kHarmonicNoteCount; ++n) {
    const float before = onsetBefore_[n];
    if (before >= detectorPeak_ && before >= onsetTwoBefore_[n] && before > hop.detectorOnset[n]) {
      peakHop_[n] = hop_;
      peakHeight_[n] = before;
    }
    onsetTwoBefore_[n] = before;
    onsetBefore_[n] = hop.detectorOnset[n];
  }
}

bool NoteTracker::DetectorAgrees(int index, const HopFindings& hop) const {
  const bool recentPeak =
      peakHop_[index] > 0 && hop_ - peakHop_[index] < static_cast<uint64_t>(detectorRecentHops_);
  // The tail of a note that stopped while its string rang on is no new note: it comes back only
  // at an onset peak of its own.
  if (ringsOn_[index]) return recentPeak && peakHop_[index] > startHop_[index];
  if (recentPeak) return true;
  // At a partial of a sounding note the detector hears that note's partial ring.
  const int note = kHarmonicLowNote + index;
  for (int v = 0; v < polyphony_; ++v) {
    if (voices_[v].active && HarmonicOf(note, voices_[v].note)) return false;
  }
  return hop.detectorSounding[index] >= detectorConfirm_;
}

bool NoteTracker::Sounding(int note) const {
  for (int v = 0; v < polyphony_; ++v) {
    const Voice& voice = voices_[v];
    if (voice.active && (voice.note == note || std::abs(voice.pitch - note) < 0.5)) return true;
  }
  return false;
}

float NoteTracker::Past(int note, int hopsAgo) const {
  if (static_cast<uint64_t>(hopsAgo) >= hop_) return 0;
  return history_[note][(hop_ - hopsAgo) % kHistory];
}

float NoteTracker::LowestSince(int note, int fromHopsAgo, int toHopsAgo) const {
  float lowest = Past(note, fromHopsAgo);
  for (int h = toHopsAgo; h < fromHopsAgo; ++h) lowest = std::min(lowest, Past(note, h));
  return lowest;
}

uint8_t NoteTracker::SentNote(int note) const {
  int sent = note + 12 * octaveShift_;
  while (sent > 127) sent -= 12;
  while (sent < 0) sent += 12;
  return static_cast<uint8_t>(sent);
}

void NoteTracker::Start(Voice& voice, int note, const HopFindings& hop, NoteEventSink& sink) {
  voice.active = true;
  voice.note = note;
  voice.pitch = salience_.Refine(*hop.grid, note);
  if (std::abs(voice.pitch - note) > 0.5) voice.pitch = note;
  voice.salience = found_[note - kHarmonicLowNote];
  voice.sentBend = static_cast<float>(voice.pitch - note);
  voice.lowFrames = 0;
  voice.onHop = hop_;
  voice.attackHop = hop_;
  startHop_[note - kHarmonicLowNote] = hop_;
  for (auto& partials : voice.loudness) partials.fill(0);
  voice.total.fill(0);
  NoteEvent event;
  event.seconds = hop.seconds;
  event.kind = NoteEventKind::kOn;
  event.voice = static_cast<int>(&voice - voices_.data());
  event.note = SentNote(note);
  event.velocity = velocity_.Attack(hop.attackDb);
  event.bend = voice.sentBend;
  sink.OnNoteEvent(event);
}

void NoteTracker::Stop(Voice& voice, int index, double seconds, NoteEventSink& sink) {
  voice.active = false;
  ringsOn_[voice.note - kHarmonicLowNote] = true;
  NoteEvent event;
  event.seconds = seconds;
  event.kind = NoteEventKind::kOff;
  event.voice = index;
  event.note = SentNote(voice.note);
  sink.OnNoteEvent(event);
}

NoteTracker::VoiceChoice NoteTracker::ChooseVoice() const {
  VoiceChoice choice;
  for (int v = 0; v < polyphony_; ++v) {
    const Voice& voice = voices_[v];
    if (!voice.active) {
      if (choice.free < 0) choice.free = v;
    } else if (choice.weakest < 0 || voice.salience < voices_[choice.weakest].salience) {
      choice.weakest = v;
    }
  }
  return choice;
}

int NoteTracker::Claim(const VoiceChoice& choice, bool weakestYields, double seconds,
                       NoteEventSink& sink) {
  if (choice.free >= 0) return choice.free;
  if (!weakestYields) return -1;
  Stop(voices_[choice.weakest], choice.weakest, seconds, sink);
  return choice.weakest;
}

bool NoteTracker::Observe(const HopFindings& hop) {
  ++hop_;
  if (hop.onset) {
    lastOnsetHop_ = hop_;
    heardOnset_ = true;
  }
  found_.fill(0);
  for (int i = 0; i < hop.foundCount; ++i) {
    found_[hop.found[i].note - kHarmonicLowNote] = hop.found[i].salience;
  }
  for (int n = 0; n < kHarmonicNoteCount; ++n) history_[n][hop_ % kHistory] = hop.raw[n];
  if (hop.detectorOnset != nullptr) {
    FindOnsetPeaks(hop);
    for (int n = 0; n < kHarmonicNoteCount; ++n) {
      ringsOn_[n] = ringsOn_[n] && hop.detectorSounding[n] >= detectorConfirm_;
    }
  }
  return heardOnset_ && hop_ - lastOnsetHop_ < static_cast<uint64_t>(onsetRecentHops_);
}

void NoteTracker::FollowPitch(Voice& voice, const HopFindings& hop) {
  const double pitch = salience_.Refine(*hop.grid, voice.pitch);
  voice.pitch = std::clamp(pitch, voice.note - bendReach_, voice.note + bendReach_);
  const int index = static_cast<int>(std::lround(voice.pitch)) - kHarmonicLowNote;
  const bool found = index >= 0 && index < kHarmonicNoteCount && found_[index] > 0;
  voice.salience = found ? found_[index] : salience_.At(*hop.residual, voice.pitch);
}

NoteTracker::PartialChange NoteTracker::MeasurePartials(Voice& voice, const HopFindings& hop) {
  // A re-attack raises most partials; a new note an octave or a fifth above raises only the
  // partials it shares.
  std::array<float, kMaxPartials>& loudness = voice.loudness[hop_ % kHistory];
  salience_.PartialLoudness(*hop.grid, voice.pitch, loudness);
  PartialChange change;
  for (int h = 0; h < kMaxPartials; ++h) {
    if (loudness[h] <= 0) continue;
    ++change.present;
    float before = loudness[h];
    for (int back = 1; back <= riseHops_ && static_cast<uint64_t>(back) < hop_ - voice.onHop;
         ++back) {
      before = std::min(before, voice.loudness[(hop_ - back) % kHistory][h]);
    }
    if (loudness[h] >= reattackRatio_ * before) ++change.risen;
  }
  // A string rings down slowly; a fall this steep is a hand or a finger damping it.
  float total = 0;
  for (float l : loudness) total += l;
  voice.total[hop_ % kHistory] = total;
  float loudest = total;
  for (int back = 1; back <= dampHops_ && static_cast<uint64_t>(back) < hop_ - voice.onHop;
       ++back) {
    loudest = std::max(loudest, voice.total[(hop_ - back) % kHistory]);
  }
  change.damped = total < dampRatio_ * loudest;
  return change;
}

bool NoteTracker::StruckAgain(const Voice& voice, const PartialChange& change,
                              const HopFindings& hop, bool recentOnset) const {
  if (hop_ - voice.onHop < static_cast<uint64_t>(reattackMinHops_)) return false;
  // A ringing string's partials rise and fall as they beat: a re-attack of a sounding pitch
  // needs a recent onset peak of the detector at that pitch, and the detector alone restarts
  // it only at a high peak of its own.
  const bool detector = hop.detectorOnset != nullptr;
  const int own = voice.note - kHarmonicLowNote;
  const bool ownPeak = detector && peakHop_[own] == hop_;
  const bool recentPeak = detector && peakHop_[own] > voice.onHop &&
                          hop_ - peakHop_[own] < static_cast<uint64_t>(detectorRecentHops_);
  if (ownPeak && peakHeight_[own] >= detectorRestrike_) return true;
  return recentOnset && (!detector || recentPeak) && voice.salience >= onRatio_ * hop.level &&
         change.present > 0 && change.risen >= reattackShare_ * change.present;
}

void NoteTracker::SendBend(Voice& voice, int index, double seconds, NoteEventSink& sink) {
  const float bend = static_cast<float>(voice.pitch - voice.note);
  if (std::abs(bend - voice.sentBend) < bendStep_) return;
  voice.sentBend = bend;
  NoteEvent event;
  event.seconds = seconds;
  event.kind = NoteEventKind::kBend;
  event.voice = index;
  event.note = SentNote(voice.note);
  event.bend = bend;
  sink.OnNoteEvent(event);
}

void NoteTracker::FollowVoices(const HopFindings& hop, bool recentOnset, NoteEventSink& sink) {
  for (int v = 0; v < polyphony_; ++v) {
    Voice& voice = voices_[v];
    if (!voice.active) continue;
    FollowPitch(voice, hop);
    const PartialChange change = MeasurePartials(voice, hop);
    voice.change = change;
    voice.lowFrames = voice.salience < offRatio_ * hop.level ? voice.lowFrames + 1 : 0;
    // A chord's inner notes lose their partials to the stronger ones in the search; the
    // detector still hears them ring.
    const bool held = hop.detectorSounding != nullptr && HeardSounding(voice, hop) >= detectorHold_;
    if ((voice.lowFrames >= offHops_ || change.damped) && !held) {
      Stop(voice, v, hop.seconds, sink);
    } else if (StruckAgain(voice, change, hop, recentOnset)) {
      Stop(voice, v, hop.seconds, sink);
      Start(voice, voice.note, hop, sink);
    } else {
      SendBend(voice, v, hop.seconds, sink);
    }
  }
}

bool NoteTracker::HarmonicOf(int upper, int lower) {
  for (int interval : kPartialSemitones) {
    if (upper - lower == interval) return true;
  }
  return false;
}

bool NoteTracker::Masked(int i, const HopFindings& hop, bool recentOnset) const {
  const int note = hop.found[i].note;
  for (int j = 0; j < i; ++j) {
    if (HarmonicOf(note, hop.found[j].note)) return true;
  }
  for (int v = 0; v < polyphony_; ++v) {
    const Voice& voice = voices_[v];
    if (!voice.active) continue;
    if (HarmonicOf(note, voice.note) && voice.salience > hop.found[i].salience) return true;
    if (!recentOnset && std::abs(note - voice.pitch) <= bendGuard_) return true;
  }
  return false;
}

bool NoteTracker::Confirmed(int i, const HopFindings& hop, bool recentOnset) {
  const int note = hop.found[i].note;
  const int index = note - kHarmonicLowNote;
  const float s = hop.found[i].salience;
  if (Sounding(note) || s < steepOnRatio_ * hop.level) return false;
  // Harmonics, attack noise and a decay's beating raise a note in the search but not in the
  // detector.
  if (hop.detectorOnset != nullptr && !DetectorAgrees(index, hop)) return false;
  if (s < onRatio_ * hop.level &&
      !(recentOnset &&
        hop.raw[index] >= steepRiseRatio_ * LowestSince(index, riseHops_ + onHops_, onHops_))) {
    return false;
  }
  // In a chord the notes' shares of the shared partials change from frame to frame, so a
  // note needs its frames among the last few rather than in a row.
  candidateFrames_[index] |= 1u;
  if (i == 0) strongestFrames_[index] |= 1u;
  const int frames = std::popcount(candidateFrames_[index] & onWindowMask_);
  if (frames < strongestOnHops_ || !hop.gateOpen) return false;
  if (frames < onHops_ &&
      !(recentOnset && std::popcount(strongestFrames_[index] & onWindowMask_) >= frames &&
        hop.raw[index] >= steepRiseRatio_ * LowestSince(index, riseHops_ + frames, frames))) {
    return false;
  }
  const bool rose = hop.raw[index] >= riseRatio_ * LowestSince(index, riseHops_ + onHops_, onHops_);
  return recentOnset || rose;
}

void NoteTracker::StartFound(const HopFindings& hop, bool recentOnset, NoteEventSink& sink) {
  // Strongest first.
  for (int i = 0; i < hop.foundCount; ++i) {
    if (!Confirmed(i, hop, recentOnset) || Masked(i, hop, recentOnset)) continue;
    const VoiceChoice choice = ChooseVoice();
    const int v =
        Claim(choice, choice.free >= 0 || voices_[choice.weakest].salience < hop.found[i].salience,
              hop.seconds, sink);
    if (v < 0) continue;
    Start(voices_[v], hop.found[i].note, hop, sink);
    candidateFrames_[hop.found[i].note - kHarmonicLowNote] = 0;
    strongestFrames_[hop.found[i].note - kHarmonicLowNote] = 0;
  }
}

void NoteTracker::Update(const HopFindings& hop, NoteEventSink& sink) {
  const bool recentOnset = Observe(hop);
  FollowVoices(hop, recentOnset, sink);
  StartFound(hop, recentOnset, sink);
  if (hop.detectorOnset != nullptr && hop.gateOpen) StartDetected(hop, sink);
  for (int n = 0; n < kHarmonicNoteCount; ++n) {
    candidateFrames_[n] <<= 1;
    strongestFrames_[n] <<= 1;
  }
}

float NoteTracker::HeardSounding(const Voice& voice, const HopFindings& hop) const {
  // Bent away from its note, a string sounds where its pitch is now.
  const int at = static_cast<int>(std::lround(voice.pitch)) - kHarmonicLowNote;
  float heard = hop.detectorSounding[voice.note - kHarmonicLowNote];
  if (at >= 0 && at < kHarmonicNoteCount) heard = std::max(heard, hop.detectorSounding[at]);
  return heard;
}

bool NoteTracker::SpectrumHolds(int note, const HopFindings& hop) const {
  if (found_[note - kHarmonicLowNote] > 0) return true;
  // A fresh attack raises the detector's onsets at its own partials' pitches too. Two strings an
  // octave or more apart are hardly ever neighbours (on neighbours an octave lies seven frets
  // apart), so a strum strikes them at least two strings' gap apart: an onset peak within a hop
  // of a sounding lower note's attack belongs to that attack, unless the search finds the note.
  const int index = note - kHarmonicLowNote;
  for (int v = 0; v < polyphony_; ++v) {
    const Voice& voice = voices_[v];
    if (!voice.active || !HarmonicOf(note, voice.note)) continue;
    if (voice.attackHop + 1 >= peakHop_[index]) return false;
  }
  // A pure tone holds only its fundamental, and the pitch an octave below it none of its own:
  // a note needs its fundamental among the spectrum's peaks.
  std::array<float, kMaxPartials> loudness;
  salience_.PartialLoudness(*hop.grid, note, loudness);
  return loudness[0] > 0;
}

void NoteTracker::StartDetected(const HopFindings& hop, NoteEventSink& sink) {
  for (int index = 0; index < kHarmonicNoteCount; ++index) {
    if (peakHeight_[index] < detectorStart_) continue;
    const bool newPeak = peakHop_[index] == hop_;
    // The detector hears a note sound a few hops after its onset peak: the peak waits that long
    // for it, once.
    const bool waitingPeak = peakHop_[index] > startHop_[index] &&
                             hop_ - peakHop_[index] < static_cast<uint64_t>(detectorRecentHops_);
    if (!newPeak && !waitingPeak) continue;
    const int note = kHarmonicLowNote + index;
    int sounding = -1;
    for (int v = 0; v < polyphony_; ++v) {
      const Voice& voice = voices_[v];
      if (voice.active && (voice.note == note || std::abs(voice.pitch - note) < 0.5)) sounding = v;
    }
    if (sounding >= 0) {
      // Struck again while it rings (in a strum, say, which the search's own onset test
      // misses when the strings' attacks run together); a string bent onto this pitch is no
      // new note. Another string's attack raises the detector's onsets at the ringing pitches
      // too, but only a string struck again raises most of its own partials.
      if (!newPeak) continue;
      Voice& voice = voices_[sounding];
      const bool rose =
          voice.change.present > 0 && voice.change.risen >= reattackShare_ * voice.change.present;
      if (voice.note != note || hop_ - voice.onHop < static_cast<uint64_t>(reattackMinHops_) ||
          !rose) {
        continue;
      }
      Stop(voice, sounding, hop.seconds, sink);
      Start(voice, note, hop, sink);
      continue;
    }
    if (hop.detectorSounding[index] < detectorStartSounding_ || !SpectrumHolds(note, hop)) {
      continue;
    }
    const VoiceChoice choice = ChooseVoice();
    // A full chord gives way to the new note only when its weakest has faded.
    const int v = Claim(
        choice,
        choice.free >= 0 ||
            hop.detectorSounding[voices_[choice.weakest].note - kHarmonicLowNote] < detectorHold_,
        hop.seconds, sink);
    if (v < 0) continue;
    Start(voices_[v], note, hop, sink);
    voices_[v].attackHop = peakHop_[index];
    candidateFrames_[index] = 0;
    strongestFrames_[index] = 0;
  }
}

void NoteTracker::Finish(double seconds, NoteEventSink& sink) {
  for (int v = 0; v < polyphony_; ++v) {
    if (voices_[v].active) Stop(voices_[v], v, seconds, sink);
  }
}

}  // namespace kelvane
