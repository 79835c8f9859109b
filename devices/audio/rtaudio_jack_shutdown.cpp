/*
 * Reaches an open stream's JACK client to replace its callbacks, and parks streams that must never
 * be destroyed.
 */
#include "devices/audio/rtaudio_jack_shutdown.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvane {

bool TakeOverJackShutdown(RtAudioAccess& rt, const std::string& clientName,
                          JackShutdownCallback onShutdown, void* arg) {
  jack_client_t* client = rt.JackClient(clientName);
  if (client == nullptr) return false;
  jack_on_shutdown(client, onShutdown, arg);
  return true;
}

bool TakeOverJackXrun(RtAudioAccess& rt, const std::string& clientName, JackXRunCallback onXrun,
                      void* arg) {
  jack_client_t* client = rt.JackClient(clientName);
  // JACK returns nonzero when it refuses the callback, which counts as failure like a missing
  // client.
  return client != nullptr && jack_set_xrun_callback(client, onXrun, arg) == 0;
}

void AbandonStream(std::unique_ptr<RtAudioAccess> rt, std::shared_ptr<void> callbackData) {
  static std::mutex mutex;
  // Never deleted, so no destructor runs at exit and closes an abandoned stream.
  static auto* streams =
      new std::vector<std::pair<std::unique_ptr<RtAudioAccess>, std::shared_ptr<void>>>;
  std::lock_guard<std::mutex> lock(mutex);
  streams->emplace_back(std::move(rt), std::move(callbackData));
}

}  // namespace kelvane
