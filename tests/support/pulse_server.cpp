#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvane::testing {

namespace fs = std::filesystem;

bool PulseServer::Installed() {
  return std::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") ==
         0;
}

PulseServer::PulseServer(int rate) {
  char pattern[] = "/tmp/kelvane-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    failure_ = "cannot make a temporary folder";
    return;
  }
  folder_ = pattern;
  running_ = Launch(rate);
  if (!running_) Stop();
}

PulseServer::~PulseServer() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

bool PulseServer::Launch(int rate) {
  const std::string socket = folder_ + "/native";
  const std::string script = folder_ + "/default.pa";
  for (const char* sub : {"/runtime", "/state", "/home"}) {
    fs::create_directories(folder_ + sub);
    fs::permissions(folder_ + sub, fs::perms::owner_all);
  }
  {
    std::ofstream out(script);
    out << "load-module module-null-sink sink_name=" << SinkName() << " rate=" << rate
        << " channels=2\n"
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
        << "set-default-sink " << SinkName() << "\n"
        << "set-default-source " << MonitorName() << "\n";
  }
  // Everything the server and its clients would look for in a user's session points into
  // the folder; PULSE_SERVER also keeps clients from spawning a server of their own.
  setenv("PULSE_RUNTIME_PATH", (folder_ + "/runtime").c_str(), 1);
  setenv("PULSE_STATE_PATH", (folder_ + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder_ + "/runtime").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  setenv("PULSE_SINK", SinkName(), 1);
  setenv("PULSE_SOURCE", MonitorName(), 1);

  const std::string log = folder_ + "/log";
  const std::string home = folder_ + "/home";
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A server outliving a test that crashed would keep running for nothing.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setenv("HOME", home.c_str(), 1);
    // No session bus: the server would otherwise try to register on one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // As root the server warns that it is meant for a user, and runs: --system=false keeps it
    // a per-user server all the same. It never daemonises, never exits by itself and writes
    // no pid file that a second server would trip over.
    execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
           "--system=false", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
           "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr",
           (char*)nullptr);
    _exit(127);
  }
  if (pid_ < 0) {
    failure_ = "cannot fork";
    return false;
  }
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "pulseaudio ended at its start: " + Log();
      return false;
    }
    if (fs::exists(socket) && Pactl("info").find(MonitorName()) != std::string::npos) return true;
  }
  failure_ = "pulseaudio did not answer within 10 s: " + Log();
  return false;
}

void PulseServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void PulseServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string PulseServer::Pactl(const std::string& arguments) const {
  FILE* pipe = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) text += chunk.data();
  return pclose(pipe) == 0 ? text : std::string();
}

std::string PulseServer::Log() const {
  std::ifstream in(folder_ + "/log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kelvane::testing
