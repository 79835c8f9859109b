#include "app/convert/convert_outputs.h"

namespace kelvane {

std::optional<std::string> CheckConvertOutputs(const Options& options, ConvertOutputs* outputs) {
  outputs->midiPath = options.positional.at(1);
  outputs->eventsPath = options.eventsPath;
  return CheckRunOutputs(options.positional.at(0), outputs);
}

bool StartEventsOutput(const ConvertOutputs& outputs, std::unique_ptr<EventsOutput>* events,
                       std::ostream& err) {
  if (outputs.eventsPath.empty()) return true;
  *events = std::make_unique<EventsOutput>(outputs.eventsPath == "-" ? nullptr : &outputs.events);
  std::string error;
  if ((*events)->Start(&error)) return true;
  err << "kelvane-convert: " << outputs.eventsPath << ": " << error << '\n';
  return false;
}

int FinishConvertOutputs(const ConvertOutputs& outputs, MidiFileOutDriver& midi,
                         EventsOutput* events, std::ostream& err) {
  const std::string eventsName = outputs.eventsPath == "-" ? "standard output" : outputs.eventsPath;
  std::string error;
  if (!midi.Written()) {
    if (events != nullptr) events->Discard();
    err << "kelvane-convert: " << outputs.midiPath << ": " << midi.Error() << '\n';
    return 1;
  }
  if (events != nullptr && !events->Finish(&error)) {
    midi.Discard();
    events->Discard();
    err << "kelvane-convert: " << eventsName << ": " << error << '\n';
    return 1;
  }
  if (!midi.Commit()) {
    if (events != nullptr) events->Discard();
    err << "kelvane-convert: " << outputs.midiPath << ": " << midi.Error() << '\n';
    return 1;
  }
  if (events != nullptr && !events->Commit(&error)) {
    // The MIDI file cannot be taken back without losing the one it replaced.
    events->Discard();
    err << "kelvane-convert: " << eventsName << ": " << error << "; the MIDI file "
        << outputs.midiPath << " is new, the events text is not\n";
    return 1;
  }
  return 0;
}

}  // namespace kelvane
