#include "tests/support/jack_server.h"

#include <jack/jack.h>
#include <signal.h>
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

JackServer::JackServer(int rate, int period)
    : name_("kelvane-test-" + std::to_string(getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000)),
      rate_(rate) {
  // Quiet JACK's own error printing while the server starts.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  std::string rateText = std::to_string(rate);
  std::string periodText = std::to_string(period);
  pid_ = fork();
  if (pid_ == 0) {
    // A pipe-free child: keep the test's output readable.
    if (std::getenv("KELVANE_JACK_VERBOSE") == nullptr) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r",
           rateText.c_str(), "-p", periodText.c_str(), "-C", "1", "-P", "1", (char*)nullptr);
    _exit(127);
  }
  if (pid_ < 0) return;
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  for (int i = 0; i < 100 && !running_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    running_ = ServerAnswers(name_);
  }
}

void JackServer::Stop() {
  if (pid_ > 0) {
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
