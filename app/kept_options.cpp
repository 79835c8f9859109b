#include "app/kept_options.h"

namespace kelvane {

std::optional<std::string> ReadCommandLine(Program program, int argc, char** argv,
                                           const std::string& keptPath, CommandLine* line) {
  // Read alone first: a fault of the command line is named as such, and --no-config is known
  // before the file is opened.
  Options alone;
  if (auto error = ParseOptions(program, argc, argv, &alone)) return error;
  if (alone.noConfig || alone.help) {
    line->options = alone;
    return std::nullopt;
  }
  LoadedSettings loaded = LoadSettings(keptPath);
  Options over;
  over.settings = loaded.kept.settings;
  if (auto error = ParseOptions(program, argc, argv, &over)) {
    return *error + " (with the kept settings of " + keptPath + "; --no-config leaves them out)";
  }
  line->options = over;
  line->kept = loaded.kept;
  line->keptPath = keptPath;
  line->keptProblem = loaded.problem;
  return std::nullopt;
}

}  // namespace kelvane
