// Live audio through RtAudio: ALSA, PulseAudio (or PipeWire's PulseAudio service) and JACK.
//
// Device 0 is the API's default input; devices 1.. are the API's input devices in RtAudio's
// order. Any mono 8- or 16-bit format from 1 to 192000 Hz is accepted: a capture runs at the
// device's preferred rate (JACK's at the server's), and the analysis converts.
//
// A JACK server that is not running means no device: nothing here starts one. A capture on
// JACK opens one client of the server, the stream's; listing goes through the shared link. A device
// that goes away during a capture (an RtAudio runtime error, a JACK server that shuts down, or a
// stream that stops calling back) ends the capture (OnCaptureEnded); a later open works
// again once the device is back, since every open makes a fresh RtAudio instance.
#pragma once

#include <rtaudio/RtAudio.h>

#include <memory>
#include <string>

#include "devices/capture/stream_wave_in.h"
#include "devices/jack/jack_link.h"

namespace kelvane {

class RtAudioWaveInDriver : public StreamWaveIn {
 public:
  // `clientName` names the stream where the API shows names (JACK's client name). JACK's
  // devices are listed through `link`, which other back-ends may share; none: a link of its own.
  explicit RtAudioWaveInDriver(RtAudio::Api api, std::string clientName = "kelvane",
                               std::shared_ptr<JackLink> link = nullptr);
  ~RtAudioWaveInDriver() override;

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;

 protected:
  MmResult OpenSource(unsigned deviceId, const WaveFormatEx& format,
                      std::unique_ptr<Source>* source) override;

 private:
  RtAudio::Api api_;
  std::string clientName_;
  std::shared_ptr<JackLink> link_;
};

}  // namespace kelvane
