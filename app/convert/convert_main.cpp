// kelvane-convert: turns a guitar recording into a MIDI file.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <iostream>

#include "app/convert/offline_convert.h"
#include "app/options.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnStopSignal(int) {
  stopRequested.store(true);
}

// Ctrl+C or SIGTERM end the run cleanly: the temporary files go, nothing is put in place.
// Without SA_RESTART a read waiting on a pipe returns at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader of the events that went away is a failed write like any other, reported and
  // cleaned up, rather than a silent death that would leave a temporary file.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::Options options;
  if (auto error = kelvane::ParseOptions(kelvane::Program::kConvert, argc, argv, &options)) {
    std::cerr << "kelvane-convert: " << *error << "\n";
    return 2;
  }
  if (!options.note.empty()) std::cerr << "kelvane-convert: " << options.note << "\n";
  if (options.help) {
    std::cout << kelvane::UsageText(kelvane::Program::kConvert);
    return 0;
  }
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  CatchStopSignals();
  return kelvane::RunConvert(options, std::cerr, isatty(STDERR_FILENO) != 0, &stopRequested);
}
