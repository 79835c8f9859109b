/*
 * Guards and completes the converter's two outputs. Before the run, an existing file is opened and
 * its first bytes judged, so that without --overwrite only a file of the output's own kind is
 * replaced. After the run, both outputs are checked for write failures before either is committed,
 * which keeps the pair together as far as possible. The start and finish steps report their
 * failures on err, while the check returns its refusal as text.
 */
#include "app/convert/convert_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

namespace kelvane {

namespace {

enum class OutputKind { kMidi, kEvents };

// "0.123456 90 40 64", as EventsOutput writes every line.
bool IsEventsLine(std::string_view line) {
  // For "12.345678 90 2D 2D" the point is at 2: digits are required before it, then up to the
  // first space, and the rest must be groups of a space and two hex digits.
  const auto point = line.find('.');
  if (point == 0 || point == std::string_view::npos) return false;
  std::size_t i = 0;
  while (i < line.size() && i != point) {
    if (!std::isdigit(static_cast<unsigned char>(line[i++]))) return false;
  }
  for (++i; i < line.size() && line[i] != ' '; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  if (i == line.size()) return false;
  for (; i < line.size(); i += 3) {
    // The length test comes first, so that the reads after it stay inside the line.
    if (i + 3 > line.size() || line[i] != ' ' ||
        !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
      return false;
    }
  }
  return true;
}

// Whether the existing file at `path` is one that this output writes, judged by its start.
bool HoldsOwnKind(const std::string& path, OutputKind kind) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  // Enough for a whole first line, since EventLine makes at most 63 characters.
  char start[128];
  ssize_t got;
  do {
    got = ::read(fd, start, sizeof start);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return false;
  const std::string_view text(start, static_cast<std::size_t>(got));
  if (text.empty()) return true;
  if (kind == OutputKind::kMidi) return text.substr(0, 4) == "MThd";
  // Without a line end in these bytes the file is not taken for an events text.
  const auto end = text.find('\n');
  return end != std::string_view::npos && IsEventsLine(text.substr(0, end));
}

std::optional<std::string> CheckReplaced(const std::string& path, const OutputTarget& target,
                                         OutputKind kind) {
  if (!target.exists || HoldsOwnKind(target.path, kind)) return std::nullopt;
  return path + (kind == OutputKind::kMidi ? ": is not a MIDI file" : ": is not an events text") +
         "; --overwrite replaces it";
}

}  // namespace

std::optional<std::string> CheckConvertOutputs(const Options& options, ConvertOutputs* outputs) {
  // at() throws when fewer than two positional arguments were parsed.
  outputs->midiPath = options.positional.at(1);
  outputs->eventsPath = options.eventsPath;
  // These rules hold even with --overwrite, which lifts only the checks of kind below.
  if (auto refusal = CheckRunOutputs(options.positional.at(0), outputs)) return refusal;
  if (options.overwrite) return std::nullopt;
  if (auto refusal = CheckReplaced(outputs->midiPath, outputs->midi, OutputKind::kMidi)) {
    return refusal;
  }
  if (!outputs->eventsPath.empty() && outputs->eventsPath != "-") {
    return CheckReplaced(outputs->eventsPath, outputs->events, OutputKind::kEvents);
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
  // Finish writes out the last lines and can still fail, so it runs while the MIDI file can be
  // discarded.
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
