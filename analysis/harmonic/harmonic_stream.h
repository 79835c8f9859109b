// The harmonic analysis of a stream: the analyser's note events become MIDI messages through
// the channel voicing, each stamped with its event's time.
//
// Whoever also shows the notes (the live window) passes an observer: it sees every event
// right after the voicing has turned it into messages.
//
// A reference pitch other than A4 = 440 Hz tunes the analysis: it is told the audio's rate is
// rate x 440 / reference, so that it hears a note played at the reference where it would hear
// it at 440 Hz, and the times of its events are scaled back. At 440 Hz nothing changes.
#pragma once

#include <cstddef>

#include "analysis/analyser.h"
#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "analysis/harmonic/tuner.h"

namespace kelvane {

class HarmonicStream : public Analyser, private NoteEventSink {
 public:
  // `channel`: 1..16 or kMpeChannel. Throws what HarmonicAnalyser throws.
  HarmonicStream(const HarmonicSettings& settings, const HarmonicTuning& tuning, int channel,
                 MessageSink& out, NoteEventSink* observer = nullptr,
                 double referenceHz = kStandardPitchHz);
  HarmonicStream(const HarmonicSettings& settings, const HarmonicTuning& tuning,
                 const VoicingSettings& voicing, MessageSink& out,
                 NoteEventSink* observer = nullptr, double referenceHz = kStandardPitchHz);

  // What a receiver needs before the first note (ChannelVoicing::Begin).
  void Begin(double seconds) { voicing_.Begin(seconds); }
  void Process(const float* samples, std::size_t count) override;
  // Ends every sounding note, stamped with the last hop's time.
  void Finish() override;

  const HarmonicAnalyser& Core() const { return analyser_; }
  ChannelVoicing& Voicing() { return voicing_; }

 private:
  void OnNoteEvent(const NoteEvent& event) override;

  HarmonicAnalyser analyser_;
  ChannelVoicing voicing_;
  NoteEventSink* const observer_;
  const double timeScale_;  // the analysis' seconds to the audio's
};

}  // namespace kelvane
