// A JACK client with one audio output port that plays a given signal, for tests that feed
// Kelvane's wave input with a known sound through a real JACK graph. The signal is fixed when
// the player is made; the process callback only copies from it.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::testing {

class JackAudioPlayer {
 public:
  // Connects to the server JACK_DEFAULT_SERVER names (see JackServer); never starts one. The
  // signal is at the server's rate; with `loop` it starts over at its end, else silence
  // follows. Nothing plays before Play().
  JackAudioPlayer(std::vector<float> signal, bool loop,
                  const std::string& clientName = "kelvane-player");
  ~JackAudioPlayer();
  JackAudioPlayer(const JackAudioPlayer&) = delete;
  JackAudioPlayer& operator=(const JackAudioPlayer&) = delete;

  bool Ok() const { return port_ != nullptr; }
  int Rate() const { return rate_; }
  // The full name of the output port, "client:out".
  std::string PortName() const;
  // Audio input ports of the other clients whose full names match the regular expression
  // `pattern` (as jack_get_ports takes it).
  std::vector<std::string> InputPorts(const std::string& pattern) const;
  bool ConnectTo(const std::string& inputPort);

  void Play() { playing_.store(true, std::memory_order_release); }
  void Pause() { playing_.store(false, std::memory_order_release); }
  // Frames of the signal played so far (silence after its end not counted).
  uint64_t FramesPlayed() const { return played_.load(std::memory_order_acquire); }
  // The server's frame time at which the signal's first frame went out; -1 before that.
  int64_t StartFrame() const { return startFrame_.load(std::memory_order_acquire); }
  // Process cycles the server has run for this client, playing or not.
  uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }
  // The server went away under the client.
  bool ServerGone() const { return gone_.load(std::memory_order_acquire); }

 private:
  static int OnProcess(jack_nframes_t nframes, void* self);
  static void OnShutdown(void* self);

  const std::vector<float> signal_;
  const bool loop_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  int rate_ = 0;
  std::atomic<bool> playing_{false};
  std::atomic<uint64_t> played_{0};
  std::atomic<uint64_t> cycles_{0};
  std::atomic<bool> gone_{false};
  std::atomic<int64_t> startFrame_{-1};
};

}  // namespace kelvane::testing
