// kelvane-convert: turns a guitar recording into a MIDI file.
#include <unistd.h>

#include <iostream>

#include "app/common/offline_convert.h"
#include "app/common/options.h"

int main(int argc, char** argv) {
  kelvane::Options options;
  if (auto error = kelvane::ParseOptions(kelvane::Program::kConvert, argc, argv, &options)) {
    std::cerr << "kelvane-convert: " << *error << "\n";
    return 2;
  }
  // The note goes to standard error, so that with help asked for, standard output carries the
  // usage text alone.
  if (!options.note.empty()) std::cerr << "kelvane-convert: " << options.note << "\n";
  if (options.help) {
    std::cout << kelvane::UsageText(kelvane::Program::kConvert);
    return 0;
  }
  // Progress is asked for only when standard error is a terminal, which keeps it out of a
  // redirected log.
  return kelvane::RunConvert(options, std::cerr, isatty(STDERR_FILENO) != 0);
}
