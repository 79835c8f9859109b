#include "tests/support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kelvane::testing {

namespace {

bool ServerAnswers(const std::string& name) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open(
      "kelvane-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace

JackServer::JackServer(int rate, int period, int captures) : rate_(rate) {
  // Quiet JACK's own error printing while the server starts.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  // jackd keeps a registry of at most eight servers and reclaims the entry of a server that
  // died without unregistering only when a server of the same name starts. A few fixed names
  // therefore never fill it up, and a name in use by a live server is simply skipped.
  for (int slot = 0; slot < 6 && !running_; ++slot) {
    name_ = "kelvane-test-" + std::to_string(slot);
    running_ = Launch(period, captures);
  }
  if (running_) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
  }
}

bool JackServer::Launch(int period, int captures) {
  std::string rateText = std::to_string(rate_);
  std::string periodText = std::to_string(period);
  std::string capturesText = std::to_string(captures);
  const bool quiet = std::getenv("KELVANE_JACK_VERBOSE") == nullptr;
  const pid_t parent = getpid();
  if (ServerAnswers(name_)) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // A server outliving a test that crashed would hold its name and its registry entry.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r",
           rateText.c_str(), "-p", periodText.c_str(), "-C", capturesText.c_str(), "-P", "1",
           (char*)nullptr);
    _exit(127);
  }
  if (pid_ < 0) return false;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (ServerAnswers(name_)) return true;
  }
  Stop();
  return false;
}

void JackServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void JackServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void JackServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  running_ = false;
}

JackServer::~JackServer() {
  Stop();
  unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace kelvane::testing
