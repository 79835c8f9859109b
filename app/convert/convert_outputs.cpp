#include "app/convert/convert_outputs.h"

#include <sys/stat.h>

namespace kelvane {

std::optional<std::string> CheckConvertOutputs(const Options& options, ConvertOutputs* outputs) {
  const std::string& input = options.positional.at(0);
  outputs->midiPath = options.positional.at(1);
  outputs->eventsPath = options.eventsPath;
  if (auto refusal = CheckOutputPath(outputs->midiPath, &outputs->midi)) {
    return outputs->midiPath + ": " + *refusal;
  }
  const bool eventsFile = !outputs->eventsPath.empty() && outputs->eventsPath != "-";
  if (eventsFile) {
    if (auto refusal = CheckOutputPath(outputs->eventsPath, &outputs->events)) {
      return outputs->eventsPath + ": " + *refusal;
    }
    if (SameFile(outputs->midi, outputs->events)) {
      return outputs->eventsPath + ": the events text and the MIDI file are the same file";
    }
  }
  // An output that exists may be the input under another name or a link: compared as files.
  struct stat st {};
  if (input != "-" && ::stat(input.c_str(), &st) == 0) {
    OutputTarget source;
    source.exists = true;
    source.device = st.st_dev;
    source.inode = st.st_ino;
    if (SameFile(source, outputs->midi)) {
      return outputs->midiPath + ": the MIDI file would replace the input";
    }
    if (eventsFile && SameFile(source, outputs->events)) {
      return outputs->eventsPath + ": the events text would replace the input";
    }
  }
  return std::nullopt;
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
  if (events != nullptr && !events->Commit(&error)) {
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
  return 0;
}

}  // namespace kelvane
