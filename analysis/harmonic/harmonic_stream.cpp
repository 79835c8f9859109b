#include "analysis/harmonic/harmonic_stream.h"

namespace kelvane {

HarmonicStream::HarmonicStream(const HarmonicSettings& settings, const HarmonicTuning& tuning,
                               int channel, MessageSink& out, NoteEventSink* observer)
    : analyser_(settings, tuning), voicing_(channel, out), observer_(observer) {}

void HarmonicStream::Process(const float* samples, std::size_t count) {
  analyser_.Feed(samples, count, *this);
}

void HarmonicStream::Finish() {
  analyser_.Finish(*this);
}

void HarmonicStream::OnNoteEvent(const NoteEvent& event) {
  voicing_.OnNoteEvent(event);
  if (observer_ != nullptr) observer_->OnNoteEvent(event);
}

}  // namespace kelvane
