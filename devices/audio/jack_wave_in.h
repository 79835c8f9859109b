// Live audio from JACK on the program's one JACK client (devices/jack/jack_link.h).
//
// The devices are the server's audio output ports of other clients, each by its full name
// ("system:capture_1", "system:capture_2", "player:out", ...), in the server's order; device 0
// is the default, the first physical capture port (else the first port). A capture registers
// the client's audio input port "audio_in", connects the chosen port to it and runs at the
// server's rate; closing unregisters the port. A JACK server that is not running means no
// device: nothing here starts one. A server that shuts down, or a client that stops being
// called, ends the capture (OnCaptureEnded); a later open works again once a server runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/capture/stream_wave_in.h"
#include "devices/jack/jack_link.h"

namespace kelvane {

class JackWaveInDriver : public StreamWaveIn {
 public:
  static constexpr const char* kPortName = "audio_in";

  // None: a link of its own, a second client of the program.
  explicit JackWaveInDriver(std::shared_ptr<JackLink> link = nullptr);
  ~JackWaveInDriver() override;

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;

 protected:
  MmResult OpenSource(unsigned deviceId, const WaveFormatEx& format,
                      std::unique_ptr<Source>* source) override;

 private:
  struct Inputs {
    std::vector<std::string> ports;
    std::size_t defaultEntry = 0;
  };
  Inputs List();

  const std::shared_ptr<JackLink> link_;
};

}  // namespace kelvane
