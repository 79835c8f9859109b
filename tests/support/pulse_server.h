// A private PulseAudio server with one null sink, for tests of the PulseAudio input without
// sound hardware or a desktop session. Its socket, runtime and state folders live in a
// temporary folder of its own, so it neither meets nor disturbs a user's server, and it runs
// as root too (CI). The process's own PulseAudio clients and the programs it starts reach it
// through PULSE_SERVER; the sink's monitor is their default source.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvane::testing {

class PulseServer {
 public:
  // Starts `pulseaudio -n` with a null sink named SinkName() at `rate`; Running() tells
  // whether it came up, Failure() why not.
  explicit PulseServer(int rate = 48000);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Whether the pulseaudio program is there at all.
  static bool Installed();

  bool Running() const { return running_; }
  const std::string& Failure() const { return failure_; }
  static const char* SinkName() { return "kelvane_test"; }
  static const char* MonitorName() { return "kelvane_test.monitor"; }
  // `pactl ARGUMENTS` against this server: its standard output, empty on failure.
  std::string Pactl(const std::string& arguments) const;
  // The server's own log, for a failure's message.
  std::string Log() const;
  // Stops the server's process where it is, as a hung server would be, and lets it go on.
  void Freeze();
  void Thaw();

 private:
  bool Launch(int rate);
  void Stop();

  std::string folder_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string failure_;
};

}  // namespace kelvane::testing
