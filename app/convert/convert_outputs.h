// The converter's two outputs, the MIDI file and the events text: checked before any work,
// and put into place together or not at all.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/convert/events_output.h"
#include "app/file_rules.h"
#include "app/options.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/output_file.h"

namespace kelvane {

using ConvertOutputs = RunOutputs;

// Refuses (in one line, path first) outputs that cannot be written or would replace the
// input or each other (app/file_rules.h), and, unless --overwrite was given, an existing file
// that is not what this output writes: a MIDI file for the MIDI output, an events text for
// the events. An empty file holds nothing to lose and is replaced.
std::optional<std::string> CheckConvertOutputs(const Options& options, ConvertOutputs* outputs);

// Starts the events text when one is asked for (`*events` stays empty otherwise). False, with
// the failure reported in one line on `err`, when it cannot be written.
bool StartEventsOutput(const ConvertOutputs& outputs, std::unique_ptr<EventsOutput>* events,
                       std::ostream& err);

// Puts both outputs into place, or neither where that can be known beforehand; `midi` has
// been closed with its commit deferred. The MIDI file goes first: when the events text then
// cannot be put into place, the line says that the MIDI file is new and the events text is
// not, and neither file that was there before is lost. Returns the exit status and reports a
// failure in one line on `err`.
int FinishConvertOutputs(const ConvertOutputs& outputs, MidiFileOutDriver& midi,
                         EventsOutput* events, std::ostream& err);

}  // namespace kelvane
