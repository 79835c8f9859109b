// Live audio through RtAudio: ALSA and PulseAudio (or PipeWire's PulseAudio service). JACK has
// a back-end of its own (devices/audio/jack_wave_in.h).
//
// Device 0 is the API's default input; devices 1.. are the API's input devices in RtAudio's
// order. Any mono 8- or 16-bit format from 1 to 192000 Hz is accepted: a capture runs at the
// device's preferred rate, and the analysis converts. A device that goes away during a capture
// (an RtAudio runtime error, or a stream that stops calling back) ends the capture
// (OnCaptureEnded); a later open works again once the device is back, since every open makes a
// fresh RtAudio instance.
#pragma once

#include <rtaudio/RtAudio.h>

#include <memory>
#include <string>

#include "devices/capture/stream_wave_in.h"

namespace kelvane {

class RtAudioWaveInDriver : public StreamWaveIn {
 public:
  // `clientName` names the stream where the API shows names.
  explicit RtAudioWaveInDriver(RtAudio::Api api, std::string clientName = "kelvane");
  ~RtAudioWaveInDriver() override;

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;

 protected:
  MmResult OpenSource(unsigned deviceId, const WaveFormatEx& format,
                      std::unique_ptr<Source>* source) override;

 private:
  RtAudio::Api api_;
  std::string clientName_;
};

}  // namespace kelvane
