/*
 * Turns port names read over the shared link into numbered devices, then plants their count in an
 * RtAudio by swapping in an API object that just returns it.
 */
#include "devices/audio/rtaudio_jack_devices.h"

#include <memory>
#include <utility>

namespace kelvane {

namespace {

// RtAudio's JACK API with the device count known beforehand.
class CountedJackApi : public RtApiJack {
 public:
  explicit CountedJackApi(unsigned count) : count_(count) {}
  unsigned int getDeviceCount() override { return count_; }

 private:
  const unsigned count_;
};

}  // namespace

std::optional<JackAudioDevices> ListJackAudioDevices(JackLink& link) {
  if (link.Connect() == nullptr) return std::nullopt;
  std::vector<std::string> clients;
  for (const std::string& port : link.Ports(nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
    const std::size_t colon = port.find(':');
    if (colon == std::string::npos) continue;
    std::string client = port.substr(0, colon);
    // Compares with the last entry only, so a:1, a:2, b:1 give two devices, but a:1, b:1, a:2 give
    // three.
    if (clients.empty() || clients.back() != client) clients.push_back(std::move(client));
  }
  JackAudioDevices devices;
  devices.count = static_cast<unsigned>(clients.size());
  devices.rate = link.SampleRate();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (link.Ports(clients[i].c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput).empty()) continue;
    // The index also counts clients skipped above: if the first of two has no outputs, the second
    // is still device 1.
    devices.inputs.push_back({static_cast<unsigned>(i), clients[i]});
  }
  return devices;
}

void CountJackDevicesAs(RtAudioAccess& rt, unsigned count) {
  if (rt.getCurrentApi() != RtAudio::UNIX_JACK || !rt.KnownVersion()) return;
  rt.ReplaceApi(std::make_unique<CountedJackApi>(count));
}

}  // namespace kelvane
