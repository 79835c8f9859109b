// SIGINT and SIGTERM for a program without windows, taken on a thread of their own, so that
// they are heard whatever the main thread is waiting for (opening a FIFO that nobody writes
// to blocks in open() for as long as nobody does). SIGUSR1 asks for a Panic, the window's
// button: all notes off on every channel, the run going on.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelvane {

class SignalWatch {
 public:
  static constexpr std::chrono::seconds kSameStop{1};

  // Blocks both signals in the calling thread, and so in every thread it starts later, and
  // starts watching. Until Started(), a signal ends the program at once with "Stopped.":
  // nothing has begun that would need stopping.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // From here on a signal asks for a stop (StopAsked); a second one, a second or more after the
  // first, ends the program at once, so that a stop that cannot finish never holds it (one
  // sooner is the same stop: a signal to the process and to its group). So does the first, with
  // `lateLine` and exit status 1, when the devices have not closed (Closed()) within a second of
  // it: a device whose server stopped answering (a JACK server that is frozen) holds its close for
  // good. An empty `lateLine` sets no such limit.
  void Started(std::string lateLine);
  // The devices are closed; what is left of the stop (writing files) is not cut short.
  void Closed();
  // Waits until a stop was asked or `limit` has passed; true when one was asked. A Panic asked
  // meanwhile ends the wait early (see TakePanic).
  bool WaitForStop(std::chrono::milliseconds limit);
  // Whether SIGUSR1 came since the last call; one before Started() is ignored.
  bool TakePanic();

 private:
  void Watch();
  // Waits a second for Closed() after the first stop signal; ends the program if it does not
  // come. The watcher's own thread goes on taking signals meanwhile.
  void WatchTheStop();

  sigset_t signals_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool started_ = false;  // under mutex_
  bool stopAsked_ = false;
  bool closed_ = false;
  bool panic_ = false;
  std::chrono::steady_clock::time_point firstSignal_{};
  std::string lateLine_;
  std::condition_variable closedCv_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
  std::thread stopTimer_;
};

}  // namespace kelvane
