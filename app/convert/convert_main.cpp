// kelvane-convert: turns a guitar recording into a MIDI file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <iostream>

#include "app/convert/convert_progress.h"
#include "app/convert/offline_convert.h"
#include "app/kept_options.h"
#include "app/options.h"
#include "kelvane_version.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> inputDescriptor{-1};
int nullDescriptor = -1;

void OnStopSignal(int) {
  const int saved = errno;
  stopRequested.store(true);
  // The read waiting on a pipe is retried by libsndfile; from /dev/null it ends at once.
  const int fd = inputDescriptor.load();
  if (fd >= 0 && nullDescriptor >= 0) dup2(nullDescriptor, fd);
  errno = saved;
}

// Ctrl+C or SIGTERM end the run cleanly: the temporary files go, nothing is put in place.
// Without SA_RESTART a read waiting on a pipe returns at once.
void CatchStopSignals() {
  nullDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader of the events that went away is a failed write like any other, reported and
  // cleaned up, rather than a silent death that would leave a temporary file.
  signal(SIGPIPE, SIG_IGN);
  // Past the file size limit (ulimit -f) a write fails with EFBIG and is reported, the
  // temporary files removed, rather than the process killed with them left behind.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::CommandLine line;
  if (auto error = kelvane::ReadCommandLine(kelvane::Program::kConvert, argc, argv,
                                            kelvane::UserSettingsPath(), &line)) {
    std::cerr << "kelvane-convert: " << *error << "\n";
    return 2;
  }
  if (line.keptProblem) std::cerr << "kelvane-convert: " << *line.keptProblem << "\n";
  const kelvane::Options& options = line.options;
  if (!options.note.empty()) std::cerr << "kelvane-convert: " << options.note << "\n";
  if (options.help) {
    std::cout << kelvane::UsageText(kelvane::Program::kConvert);
    return 0;
  }
  if (options.version) {
    std::cout << "kelvane-convert " << kelvane::kVersion << "\n";
    return 0;
  }
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
  CatchStopSignals();
  return kelvane::RunConvert(options, std::cerr, kelvane::ShowsProgressOn(STDERR_FILENO),
                             &stopRequested, &inputDescriptor);
}
