// SIGINT and SIGTERM for a program without windows, taken on a thread of their own, so that
// they are heard whatever the main thread is waiting for (opening a FIFO that nobody writes
// to blocks in open() for as long as nobody does).
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvane {

class SignalWatch {
 public:
  // Blocks both signals in the calling thread, and so in every thread it starts later, and
  // starts watching. Until Started(), a signal ends the program at once with "Stopped.":
  // nothing has begun that would need stopping.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // From here on a signal asks for a stop (StopAsked); a second one ends the program at once,
  // so that a stop that cannot finish never holds it.
  void Started();
  // Waits until a stop was asked or `limit` has passed; true when one was asked.
  bool WaitForStop(std::chrono::milliseconds limit);

 private:
  void Watch();

  sigset_t signals_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool started_ = false;  // under mutex_
  bool stopAsked_ = false;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace kelvane
