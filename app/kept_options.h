// The command line read on top of the settings kept for the user: the kept ones first, the
// options given win over them; --no-config leaves the kept ones out.
#pragma once

#include <optional>
#include <string>

#include "app/options.h"
#include "session/settings_store.h"

namespace kelvane {

struct CommandLine {
  Options options;
  KeptSettings kept;                       // as the file holds them; the defaults without one
  std::string keptPath;                    // empty with --no-config
  std::optional<std::string> keptProblem;  // one line when the file was damaged
};

// `keptPath` is the settings file to read (UserSettingsPath() for the programs). On a bad
// argument returns a one-line reason that names the option at fault.
std::optional<std::string> ReadCommandLine(Program program, int argc, char** argv,
                                           const std::string& keptPath, CommandLine* line);

}  // namespace kelvane
