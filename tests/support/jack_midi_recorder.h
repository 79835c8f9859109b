// A JACK client with one MIDI input port that records every event arriving there, for tests
// that check what Kelvane sends to a real MIDI peer. The process callback only copies the
// events into a preallocated single-producer, single-consumer ring; the test's thread takes
// them out.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvane::testing {

class JackMidiRecorder {
 public:
  struct Event {
    uint32_t frame;  // the server's frame time at which it arrived
    std::vector<uint8_t> bytes;
  };

  // Connects to the server JACK_DEFAULT_SERVER names (see JackServer); never starts one.
  explicit JackMidiRecorder(const std::string& clientName = "kelvane-recorder");
  ~JackMidiRecorder();
  JackMidiRecorder(const JackMidiRecorder&) = delete;
  JackMidiRecorder& operator=(const JackMidiRecorder&) = delete;

  bool Ok() const { return port_ != nullptr; }
  // The full name of the input port, "client:midi_in".
  std::string PortName() const;
  // MIDI output ports of the other clients whose full names contain `part`.
  std::vector<std::string> OutputPorts(const std::string& part = "") const;
  bool ConnectFrom(const std::string& sourcePort);

  // Everything that arrived so far, in order.
  std::vector<Event> Events();
  // Waits until at least `count` events arrived; false when `limit` passed first.
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit);
  // Waits until `done` holds for the events arrived so far; false when `limit` passed first.
  bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds limit);
  // Waits until an event with exactly these bytes arrived.
  bool WaitForMessage(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit);
  // Waits until the server ran this client's process callback `count` times since it joined;
  // every other client of the server has had as many cycles by then.
  bool WaitForCycles(uint64_t count, std::chrono::milliseconds limit);
  // Process cycles run since the recorder joined.
  uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }
  // Events that did not fit into the ring (the test read too slowly).
  uint64_t Lost() const;
  // Cycles the server reported as late since the recorder joined. Every client hears of
  // them, so they bound what any other client can have missed.
  uint64_t Xruns() const;

 private:
  static int OnProcess(jack_nframes_t nframes, void* self);
  static int OnXrun(void* self);
  // The ring: the callback writes at head_, the test's thread reads at tail_; both only grow.
  void Put(const void* data, std::size_t size, std::size_t& head);
  void Get(void* data, std::size_t size, std::size_t& tail);
  void Drain();

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::unique_ptr<uint8_t[]> ring_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::atomic<uint64_t> lost_{0};
  std::atomic<uint64_t> xruns_{0};
  std::atomic<uint64_t> cycles_{0};
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kelvane::testing
