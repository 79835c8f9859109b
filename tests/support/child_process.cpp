/*
 * Starts a program with fork and exec and follows it to its end through waitpid. The constructor
 * prepares arguments, environment and descriptors in the parent, and the forked child only moves
 * descriptors, changes directory and execs. Ended() and both forms of Wait() store the raw status
 * and set reaped_, after which nothing here signals or waits for that pid again. Result() and
 * TermSignal() decode the stored status, so they can be asked repeatedly. WaitForText() polls a
 * file the child writes and uses Ended() to stop early.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelvane::testing {

namespace {

// An inherited entry is dropped when its name is in either list, and the set entries are appended
// afterwards. So a set name appears without its inherited value, and a name in both lists ends up
// set.
std::vector<std::string> Environment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // "LANG=C" gives "LANG"; an entry without '=' is taken whole as the name.
    const std::string name = entry.substr(0, entry.find('='));
    const bool changed =
        std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end() ||
        std::any_of(options.set.begin(), options.set.end(),
                    [&](const auto& s) { return s.first == name; });
    if (!changed) env.push_back(entry);
  }
  for (const auto& [name, value] : options.set) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until exec has used them. The closing null marks the end of the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int OpenForWriting(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
  // Everything that allocates happens here: between fork and exec a child of a threaded test
  // may only make plain system calls.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = Environment(options);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  int out = options.stdoutFd;
  int err = options.stderrFd;
  // Holds only the descriptors opened here, so the parent closes these after the fork and leaves
  // the caller's open.
  int opened[2] = {-1, -1};
  // A descriptor given by the caller wins over a path.
  if (out < 0 && !options.stdoutPath.empty()) out = opened[0] = OpenForWriting(options.stdoutPath);
  if (err < 0 && !options.stderrPath.empty()) {
    // With one path for both streams the descriptor is shared, and with it the file offset.
    // Opening the file twice would let each stream write over the other's text.
    err = options.stderrPath == options.stdoutPath && opened[0] >= 0
              ? opened[0]
              : (opened[1] = OpenForWriting(options.stderrPath));
  }
  const bool search = program.find('/') == std::string::npos;
  const char* directory = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
  const int in = options.stdinFd;
  pid_ = fork();
  if (pid_ == 0) {
    // The copies dup2 makes on the standard numbers stay open across exec, while the close-on-exec
    // originals go.
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    if (directory != nullptr && chdir(directory) != 0) _exit(127);
    if (search) {
      execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
    } else {
      execve(argvPointers[0], argvPointers.data(), envPointers.data());
    }
    // Reached only when exec failed. _exit leaves the stdio buffers and exit handlers copied from
    // the test untouched, which exit would run a second time.
    _exit(127);
  }
  for (int fd : opened) {
    if (fd >= 0) close(fd);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    // SIGKILL cannot be caught or ignored, so the blocking waitpid after it does not hang on a
    // child that handles other signals.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::Signal(int signal) const {
  return pid_ > 0 && !reaped_ && kill(pid_, signal) == 0;
}

bool ChildProcess::Ended() {
  if (pid_ <= 0 || reaped_) return true;
  // With WNOHANG waitpid gives 0 while the child still runs; only its pid as the answer means that
  // status_ was filled.
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
  reaped_ = true;
  return true;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Ended()) {
    // The child is asked before the clock, so even a limit of zero returns the real status of one
    // that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      timedOut_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Result();
}

int ChildProcess::Wait() {
  if (pid_ > 0 && !reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return Result();
}

int ChildProcess::Result() const {
  // A child that exits with 3 gives 3, and one ended by SIGTERM gives -2. After a timeout the
  // answer stays -1, and TermSignal() gives 0, because that SIGKILL came from Wait() itself.
  if (pid_ <= 0 || timedOut_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
}

int ChildProcess::TermSignal() const {
  return reaped_ && !timedOut_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                 ChildProcess* child) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the file is read: a child that wrote the text and ended has it there.
    const bool ended = child != nullptr && child->Ended();
    // The whole file is read again each round. One that does not exist yet reads as empty, so the
    // wait simply goes on.
    if (ReadText(path).find(text) != std::string::npos) return true;
    if (ended || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kelvane::testing
