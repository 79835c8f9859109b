#include "devices/audio/rtaudio_access.h"

#include <cstring>

namespace kelvane {

jack_client_t* RtAudioAccess::JackClient(const std::string& expectedName) {
  if (getCurrentApi() != UNIX_JACK || !KnownVersion() || !isStreamOpen()) return nullptr;
  // RtApiJack's handle begins with the client.
  auto* handle = static_cast<jack_client_t**>(ApiView::Handle(*rtapi_));
  jack_client_t* client = handle != nullptr ? *handle : nullptr;
  if (client == nullptr) return nullptr;
  // JACK may have made the name unique with a suffix.
  const char* name = jack_get_client_name(client);
  if (name == nullptr || std::strncmp(name, expectedName.c_str(), expectedName.size()) != 0) {
    return nullptr;
  }
  return client;
}

void RtAudioAccess::ReplaceApi(std::unique_ptr<RtApi> api) {
  // RtAudio owns its API object and deletes it in its destructor.
  delete rtapi_;
  rtapi_ = api.release();
}

}  // namespace kelvane
