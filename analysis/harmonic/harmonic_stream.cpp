/*
 * Audio goes to the analyser with this object as its sink, and each event comes back through
 * OnNoteEvent, which corrects its time and passes it to the voicing and any observer.
 */
#include "analysis/harmonic/harmonic_stream.h"

namespace kelvane {

namespace {

// For a 442 Hz reference, 48000 Hz becomes about 47783 Hz, at which a 442 Hz tone measures as 440
// Hz.
HarmonicSettings Retuned(HarmonicSettings settings, double referenceHz) {
  settings.sampleRate *= kStandardPitchHz / referenceHz;
  return settings;
}

VoicingSettings OnChannel(int channel) {
  VoicingSettings voicing;
  voicing.channel = channel;
  return voicing;
}

}  // namespace

HarmonicStream::HarmonicStream(const HarmonicSettings& settings, const HarmonicTuning& tuning,
                               int channel, MessageSink& out, NoteEventSink* observer,
                               double referenceHz)
    : HarmonicStream(settings, tuning, OnChannel(channel), out, observer, referenceHz) {}

HarmonicStream::HarmonicStream(const HarmonicSettings& settings, const HarmonicTuning& tuning,
                               const VoicingSettings& voicing, MessageSink& out,
                               NoteEventSink* observer, double referenceHz)
    : analyser_(Retuned(settings, referenceHz), tuning),
      voicing_(voicing, out),
      observer_(observer),
      timeScale_(kStandardPitchHz / referenceHz) {}

void HarmonicStream::Process(const float* samples, std::size_t count) {
  analyser_.Feed(samples, count, *this);
}

void HarmonicStream::Finish() {
  analyser_.Finish(*this);
}

// Times counted at the scaled rate come out 442/440 too long for a 442 Hz reference; timeScale_
// undoes this in a copy that both receivers get.
void HarmonicStream::OnNoteEvent(const NoteEvent& analysed) {
  NoteEvent event = analysed;
  event.seconds *= timeScale_;
  voicing_.OnNoteEvent(event);
  if (observer_ != nullptr) observer_->OnNoteEvent(event);
}

}  // namespace kelvane
