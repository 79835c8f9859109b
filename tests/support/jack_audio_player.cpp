/*
 * Plays a fixed signal from JACK's process callback while the test's thread starts, pauses and
 * watches it through atomics. The constructor opens the client, sets the callbacks, registers the
 * port and only then activates; if a step fails, port_ is null and Ok() is false. The callback
 * alone advances played_, which is both the position in the signal and the progress the test
 * reads.
 */
#include "tests/support/jack_audio_player.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kelvane::testing {

JackAudioPlayer::JackAudioPlayer(std::vector<float> signal, bool loop,
                                 const std::string& clientName)
    : signal_(std::move(signal)), loop_(loop) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  rate_ = static_cast<int>(jack_get_sample_rate(client_));
  jack_set_process_callback(client_, &JackAudioPlayer::OnProcess, this);
  jack_on_shutdown(client_, &JackAudioPlayer::OnShutdown, this);
  // Everything the callback reads is in place before the client is activated.
  port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  // Clearing port_ marks the failure, while client_ stays set so that the destructor still closes
  // it.
  if (port_ != nullptr && jack_activate(client_) != 0) port_ = nullptr;
}

JackAudioPlayer::~JackAudioPlayer() {
  if (client_ != nullptr) jack_client_close(client_);
}

int JackAudioPlayer::OnProcess(jack_nframes_t nframes, void* arg) {
  auto* self = static_cast<JackAudioPlayer*>(arg);
  self->cycles_.fetch_add(1, std::memory_order_release);
  auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, nframes));
  const std::size_t length = self->signal_.size();
  uint64_t played = self->played_.load(std::memory_order_relaxed);
  // Taken while no frame has been played yet, so a later Pause() and Play() leave the recorded
  // start alone.
  if (played == 0 && self->playing_.load(std::memory_order_relaxed)) {
    self->startFrame_.store(jack_last_frame_time(self->client_), std::memory_order_release);
  }
  for (jack_nframes_t i = 0; i < nframes; ++i) {
    // A pause writes silence without moving `played`, so playback resumes at the next sample of
    // the signal. An empty signal is caught here too, before the modulo below would divide by
    // zero.
    if (!self->playing_.load(std::memory_order_relaxed) || length == 0 ||
        (!self->loop_ && played >= length)) {
      out[i] = 0.0f;
      continue;
    }
    // With a looped signal of 480 samples, frame 1000 is sample 40. Without looping `played` is
    // below length here, and the modulo changes nothing.
    out[i] = self->signal_[static_cast<std::size_t>(played % length)];
    ++played;
  }
  self->played_.store(played, std::memory_order_release);
  return 0;
}

void JackAudioPlayer::OnShutdown(void* arg) {
  static_cast<JackAudioPlayer*>(arg)->gone_.store(true, std::memory_order_release);
}

std::string JackAudioPlayer::PortName() const {
  return port_ != nullptr ? jack_port_name(port_) : std::string();
}

std::vector<std::string> JackAudioPlayer::InputPorts(const std::string& pattern) const {
  std::vector<std::string> names;
  if (client_ == nullptr) return names;
  const char** ports =
      jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  if (ports == nullptr) return names;
  for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
  // The array came from JACK and goes back through jack_free; the names were copied out first.
  jack_free(ports);
  return names;
}

bool JackAudioPlayer::ConnectTo(const std::string& inputPort) {
  if (port_ == nullptr) return false;
  const int result = jack_connect(client_, jack_port_name(port_), inputPort.c_str());
  // EEXIST means that the two ports are already connected, which is what the caller wanted.
  return result == 0 || result == EEXIST;
}

}  // namespace kelvane::testing
