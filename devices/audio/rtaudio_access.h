// What the RtAudio back-end needs of RtAudio beyond its public interface: the JACK client of an
// open stream, and putting an API object of ours in place of the one RtAudio made. It reaches
// into what RtAudio keeps protected, so it does so only for the version whose layout it knows.
#pragma once

#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <memory>
#include <string>

namespace kelvane {

class RtAudioAccess : public RtAudio {
 public:
  using RtAudio::RtAudio;

  // Whether this RtAudio is the version the members below were written for.
  bool KnownVersion() const { return getVersion() == "5.2.0"; }

  // The JACK client of the open stream, or null where it cannot be had safely.
  jack_client_t* JackClient(const std::string& expectedName);

  // Replaces the API object, before any stream is opened; only for KnownVersion().
  void ReplaceApi(std::unique_ptr<RtApi> api);

 private:
  struct ApiView : RtApi {
    static void* Handle(RtApi& api) { return (api.*(&ApiView::stream_)).apiHandle; }
  };
};

}  // namespace kelvane
