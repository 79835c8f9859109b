// A private JACK server on the dummy back-end, for tests that need real audio and MIDI ports
// without sound hardware. Each instance runs under a server name of its own and points this
// process's JACK clients (ours, RtAudio's, RtMidi's) at it through JACK_DEFAULT_SERVER.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvane::testing {

class JackServer {
 public:
  // Starts `jackd -d dummy` at `rate` with `period` frames and `captures` capture ports
  // ("system:capture_1" ...); Running() tells whether it came up.
  explicit JackServer(int rate = 48000, int period = 256, int captures = 1);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const { return running_; }
  const std::string& Name() const { return name_; }
  int Rate() const { return rate_; }
  // Stops the server now (tests of a server that goes away during a run).
  void Stop();
  // Stops the server's process where it is, as a hung server would be, and lets it go on.
  void Freeze();
  void Thaw();

 private:
  bool Launch(int period, int captures);

  std::string name_;
  int rate_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace kelvane::testing
