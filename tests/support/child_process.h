// A program the tests start and watch: its arguments and environment, where its standard
// streams go, a wait with a time limit, signals. One child per object; a child the test did not
// wait for (an assertion returned early) is killed and reaped with the object, so that no test
// leaves a program running behind it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::testing {

struct ChildOptions {
  std::vector<std::string> unset;                        // taken out of the environment
  std::vector<std::pair<std::string, std::string>> set;  // put into it
  std::string stdoutPath;  // a file made afresh for the stream; empty: the test's own
  std::string stderrPath;  // the same path as stdoutPath: both streams go to the one file
  // Descriptors of the test's (a pipe's end, a terminal) in place of a file. The child gets
  // only these three: open them close-on-exec so that it holds no other end of a pipe.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  std::string workingDir;  // empty: the test's own
};

class ChildProcess {
 public:
  // Starts `program` (looked up in PATH when it holds no slash) with `arguments` after its
  // name. Started() tells whether it could.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // False once the child has been waited for: its pid may belong to another process by then.
  bool Signal(int signal) const;

  // The exit status; -2 when a signal ended it; -1 when it had not ended within `limit`, and
  // was then killed. Asked again, the same answer.
  int Wait(std::chrono::milliseconds limit);
  int Wait();
  // Whether it has ended, without waiting.
  bool Ended();
  // The signal that ended it, 0 if none did.
  int TermSignal() const;

 private:
  int Result() const;

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
};

// The whole of a text file; empty when there is none.
std::string ReadText(const std::string& path);

// Waits until the text file at `path` (where a child writes a stream) holds `text`: true once
// it does, false when it did not within `limit` or `child` (when given) ended without it.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                 ChildProcess* child = nullptr);

}  // namespace kelvane::testing
