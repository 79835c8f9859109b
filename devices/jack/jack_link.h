// The one JACK client of a program, named "Kelvane", that its JACK back-ends share: it lists
// the server's ports, watches the server's shutdown, and holds the ports of the open devices
// (the audio input and the MIDI output), so that a patchbay shows the program as one client.
// It is opened once, at the first use, and kept: every client a program opens and closes makes
// the server wait for a graph cycle (on a busy machine long enough to stall the graph) and
// reorders the graph of a running session. It is active only while a device runs on it.
//
// A server that shuts down takes the connection with it; the next Connect opens a new one when
// a server runs again. Nothing here starts a server.
#pragma once

#include <jack/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/capture/spsc_ring.h"

namespace kelvane {

// A device's part of the client's process cycle. Process runs on JACK's real-time thread and
// keeps the rule of devices/capture/spsc_ring.h; ServerGone runs on a thread of libjack's when
// the server shut the client down.
class JackProcessor {
 public:
  virtual ~JackProcessor() = default;
  virtual void Process(jack_nframes_t frames) = 0;
  virtual void ServerGone() {}
};

class JackLink {
 public:
  // What the client's callbacks reach; it lives as long as the client.
  struct Shared {
    static constexpr std::size_t kSlots = 4;
    std::atomic<bool> gone{false};
    std::array<std::atomic<JackProcessor*>, kSlots> processors{};
    // Callbacks inside a processor right now; a processor leaves only once none is.
    std::atomic<int> users{0};
    std::atomic<uint64_t> xruns{0};
    // Cycles run since the client was opened, and a bell rung after each.
    std::atomic<uint64_t> cycles{0};
    Doorbell cycled;
  };

  // A client of one server's life.
  class Connection {
   public:
    Connection(jack_client_t* client, Shared* shared) : client_(client), shared_(shared) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    jack_client_t* Client() const { return client_; }
    // The client's name as the server gave it ("Kelvane", or "Kelvane-01" beside another).
    std::string Name() const;
    bool Gone() const { return shared_->gone.load(std::memory_order_acquire); }
    void MarkGone() { shared_->gone.store(true, std::memory_order_release); }
    // Late cycles the server reported since the client was opened.
    uint64_t Xruns() const { return shared_->xruns.load(std::memory_order_relaxed); }
    uint64_t Cycles() const { return shared_->cycles.load(std::memory_order_acquire); }
    // Sleeps until the cycle after the one counted `seen` has run, the server is gone, or
    // `timeout` has passed; true when that cycle ran.
    bool WaitForCycle(uint64_t seen, std::chrono::nanoseconds timeout);

    // Adds `processor` to the client's cycle, activating the client if it is the first;
    // false when the server refuses or every slot is taken.
    bool Attach(JackProcessor* processor);
    // Takes `processor` out of the cycle; once this returns no callback is inside it. The
    // client is deactivated when it was the last, unless `askServer` is false (a server that
    // stopped answering would hold that call for good).
    void Detach(JackProcessor* processor, bool askServer = true);

   private:
    jack_client_t* client_;
    Shared* shared_;
    std::mutex mutex_;
    int attached_ = 0;  // under mutex_
    bool active_ = false;
  };

  explicit JackLink(std::string clientName = "Kelvane");
  JackLink(const JackLink&) = delete;
  JackLink& operator=(const JackLink&) = delete;

  // The connection to the running server, opened if there is none or the last one's server
  // has gone; null when no server answers.
  std::shared_ptr<Connection> Connect();

  // The full names of the ports that jack_get_ports finds for these arguments, without the
  // client's own; empty when no server answers.
  std::vector<std::string> Ports(const char* namePattern, const char* typePattern,
                                 unsigned long flags);
  // The server's sample rate; 0 when no server answers.
  unsigned SampleRate();

  // A client of the caller's own has heard that the server shut down; the connection goes
  // with it even if its own notice is still on the way.
  void ServerGone();

 private:
  const std::string clientName_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace kelvane
