// One analysis of a mono stream, whichever kind: made for the input's sample rate, fed the
// input's float samples (-1..1) in pieces of any size, finished once at the end. Its MIDI
// messages go, stamped with their time in the input, to the MessageSink it was made with.
//
// The converter and the live program run every analysis through this, so that choosing one is
// the only place the kinds differ.
#pragma once

#include <cstddef>

#include "analysis/message_sink.h"

namespace kelvane {

class Analyser {
 public:
  virtual ~Analyser() = default;
  // Analyses everything the samples complete and sends its messages before returning; an
  // analysis with a thread of its own may instead hand them on to that thread, which sends.
  virtual void Process(const float* samples, std::size_t count) = 0;
  // The end of the input: whatever is still held is analysed as the kind does at an end, and
  // no note is left sounding; everything is sent by the time it returns. Nothing may be fed
  // afterwards.
  virtual void Finish() = 0;
};

}  // namespace kelvane
