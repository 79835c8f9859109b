// The converter's reading loop, the same for every analysis: the recording piece by piece into
// the analyser, the progress shown as it goes, and the analyser finished at the end.
#pragma once

#include <string>

#include "analysis/analyser.h"
#include "app/convert/convert_progress.h"
#include "devices/audio/mono_reader.h"

namespace kelvane {

// Reads `reader` to its end into `analyser` and finishes it. False with `error` on a read
// error (the analyser is finished all the same; its output is to be discarded).
bool FeedRecording(MonoReader& reader, Analyser& analyser, ConvertProgress& progress,
                   std::string* error);

}  // namespace kelvane
