// The rules on files that kelvane-convert and the live program share, applied before any work:
// which recordings are taken, and which outputs may be written. A refusal is one line, the
// path first.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "devices/audio/input_rates.h"
#include "devices/midi/output_file.h"

namespace kelvane {

// Why the harmonic analysis cannot take a recording at `rate`, or nothing.
std::optional<std::string> CheckHarmonicRate(int rate);

// Whether libsndfile can read the recording at `path` and its rate is taken, by the harmonic
// analysis too when `harmonic`; if not, the reason, without the path. Standard input ("-"), a
// FIFO or a device are left unread here, as reading would take what the run needs; the run
// checks them when it opens them.
std::optional<std::string> CheckRecording(const std::string& path, bool harmonic);

// The file an input is, compared by device and inode: `path`, or for "-" whatever standard
// input is. `known` is false when it is nothing an output could replace (a pipe, a terminal).
struct InputIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};
InputIdentity IdentifyInput(const std::string& path);

// The outputs of one run: the MIDI file and, where `eventsPath` is neither empty nor "-", the
// events text. Fills the targets; refuses an output that cannot be written or would replace
// the input or the other output.
struct RunOutputs {
  std::string midiPath;
  OutputTarget midi;
  std::string eventsPath;  // empty: none; "-": standard output
  OutputTarget events;
};
std::optional<std::string> CheckRunOutputs(const std::string& input, RunOutputs* outputs);

// The live program's files: the recording it plays (`inputFile`, empty for a sound card) with
// the analysis that takes it, and the MIDI file it writes (`midiFile`, empty for a MIDI port).
// The refusal names the path.
std::optional<std::string> CheckLiveFiles(const std::string& inputFile, const std::string& midiFile,
                                          bool harmonic);

}  // namespace kelvane
