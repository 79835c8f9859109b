// The converter's two outputs, the MIDI file and the events text: checked before any work,
// and put into place together or not at all.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/convert/events_output.h"
#include "app/options.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/output_file.h"

namespace kelvane {

struct ConvertOutputs {
  std::string midiPath;
  OutputTarget midi;
  std::string eventsPath;  // empty: none; "-": standard output
  OutputTarget events;
};

// Refuses (in one line, path first) outputs that cannot be written or would replace the
// input or each other.
std::optional<std::string> CheckConvertOutputs(const Options& options, ConvertOutputs* outputs);

// Starts the events text when one is asked for (`*events` stays empty otherwise). False, with
// the failure reported in one line on `err`, when it cannot be written.
bool StartEventsOutput(const ConvertOutputs& outputs, std::unique_ptr<EventsOutput>* events,
                       std::ostream& err);

// Puts both outputs into place, or neither; `midi` has been closed with its commit deferred.
// Returns the exit status and reports a failure in one line on `err`.
int FinishConvertOutputs(const ConvertOutputs& outputs, MidiFileOutDriver& midi,
                         EventsOutput* events, std::ostream& err);

}  // namespace kelvane
