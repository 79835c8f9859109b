// The converter's harmonic analysis: the recording's own float samples at its own rate, no
// resampling and no 8-/16-bit quantisation, through the same HarmonicAnalyser and
// ChannelVoicing as the live path, so that both send the same messages for the same audio.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "analysis/harmonic/tuning_text.h"
#include "app/convert/convert_outputs.h"
#include "app/convert/convert_progress.h"
#include "app/options.h"
#include "devices/audio/mono_reader.h"
#include "session/settings.h"

namespace kelvane {

// Streams `reader` to its end through the analysis: the voicing's set-up at 0 s, every
// message at its event's time, and at the end the analyser finished so that every Note On has
// its Note Off. False with `error` on a read error.
bool StreamHarmonic(MonoReader& reader, const Settings& settings, MessageSink& out,
                    ConvertProgress& progress, std::string* error,
                    const HarmonicTuning& tuning = HarmonicTuning{});

// The whole conversion of one recording as timed messages, as kelvane-convert --analysis
// harmonic writes them; for comparing the live path with it. False with `error` when the
// recording cannot be read or its rate is outside the harmonic range.
bool HarmonicMessages(const std::string& input, const Settings& settings,
                      std::vector<std::pair<double, uint32_t>>* messages, std::string* error);

// kelvane-convert --analysis harmonic, after the input is open and the outputs are checked,
// with the constants of `tuning` (a --tuning file's, or the defaults). The note detector's
// switch: the command line's --detector, else the tuning file's noteDetector, else the
// settings'. The exit status as RunConvert's.
int ConvertHarmonic(const Options& options, const TuningFile& tuning, MonoReader& reader,
                    const ConvertOutputs& outputs, std::ostream& err, bool showProgress);

}  // namespace kelvane
