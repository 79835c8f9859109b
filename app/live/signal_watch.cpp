#include "app/live/signal_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kelvane {

namespace {

// Only what is safe from any state the rest of the program is in.
void EndNow(const char* line, int status) {
  const std::size_t length = std::char_traits<char>::length(line);
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, length);
  std::_Exit(status);
}

}  // namespace

SignalWatch::SignalWatch() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] { Watch(); });
}

SignalWatch::~SignalWatch() {
  quit_.store(true, std::memory_order_release);
  // Sent to the watcher alone: it is waiting for exactly this signal.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  Closed();
  if (stopTimer_.joinable()) stopTimer_.join();
}

void SignalWatch::Started(std::string lateLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  lateLine_ = lateLine.empty() ? lateLine : lateLine + "\n";
}

void SignalWatch::Closed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  closedCv_.notify_all();
}

void SignalWatch::WatchTheStop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closedCv_.wait_for(lock, std::chrono::seconds(1), [this] { return closed_; })) {
    EndNow(lateLine_.c_str(), 1);
  }
}

bool SignalWatch::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  asked_.wait_for(lock, limit, [this] { return stopAsked_ || panic_; });
  return stopAsked_;
}

bool SignalWatch::TakePanic() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool asked = panic_;
  panic_ = false;
  return asked;
}

void SignalWatch::Watch() {
  // Inherited already, except under ThreadSanitizer, whose threads start with none blocked.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  for (;;) {
    int signal = 0;
    if (sigwait(&signals_, &signal) != 0) continue;
    if (quit_.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (signal == SIGUSR1) {
      // Before the run there is nothing to silence.
      if (!started_) continue;
      panic_ = true;
      lock.unlock();
      asked_.notify_all();
      continue;
    }
    if (!started_) EndNow("Stopped.\n", 0);
    const auto now = std::chrono::steady_clock::now();
    if (stopAsked_) {
      // `timeout` and a terminal's Ctrl+C signal the process and its group alike: one press,
      // two signals. Only one that comes later asks for more than the stop under way.
      if (now - firstSignal_ < kSameStop) continue;
      EndNow("Stopped at once.\n", 1);
    }
    stopAsked_ = true;
    firstSignal_ = now;
    if (!closed_ && !lateLine_.empty()) stopTimer_ = std::thread([this] { WatchTheStop(); });
    lock.unlock();
    asked_.notify_all();
  }
}

}  // namespace kelvane
