// The offline converter: a recording in, a MIDI file (and optionally the message stream as
// text) out. It streams: the recording is read, resampled and analysed piece by piece and the
// events are written as they come, so memory does not grow with the recording's length.
#pragma once

#include <atomic>
#include <ostream>

#include "app/convert/events_output.h"
#include "app/options.h"

namespace kelvane {

// Exit status: 0 done, 1 the output could not be written, 2 bad arguments or input, 130
// stopped by `*stop` (a signal). Every failure is one line on `err`, and a failed run leaves
// neither output in place. `*inputDescriptor`, where given, holds the input's descriptor while
// it is read (see MonoReader::PublishDescriptor).
int RunConvert(const Options& options, std::ostream& err, bool progress,
               const std::atomic<bool>* stop = nullptr,
               std::atomic<int>* inputDescriptor = nullptr);

}  // namespace kelvane
