// Command-line options shared by kelvane and kelvane-convert.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/settings.h"

namespace kelvane {

struct Options {
  Settings settings;
  std::string audioApi;  // alsa | pulse | jack; empty: the first that has an input
  std::string midiApi;   // alsa | jack; empty: the first that has an output
  std::string midiOut;   // an entry's index, part of its name, or a path ending in .mid
  std::string inputFile;
  std::string eventsPath;  // kelvane-convert: "-" for stdout
  bool headless = false;
  bool help = false;
  bool version = false;
  bool listInputs = false;
  // kelvane-convert --tuning FILE: the harmonic analysis' constants from a file, for sweeps.
  std::string tuningPath;
  // kelvane-convert --overwrite: an existing output that is not what the run writes (a MIDI
  // file, an events text) may be replaced.
  bool overwrite = false;
  // The settings the command line names, which win over a tuning file's and the kept ones.
  std::vector<Setting> given;
  // --no-config: the settings kept for the user are neither read nor written.
  bool noConfig = false;
  std::vector<std::string> positional;
  // A remark to print before going on (options given that do not apply), or empty.
  std::string note;
};

enum class Program { kLive, kConvert };

// Fills `options` from the arguments; on a bad argument returns a one-line reason that names
// the option at fault.
std::optional<std::string> ParseOptions(Program program, int argc, char** argv, Options* options);

std::string UsageText(Program program);

}  // namespace kelvane
