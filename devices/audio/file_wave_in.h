// An audio file as wave input device 0, so that the live program runs on a machine without
// sound hardware, and tests can feed it a known signal.
//
// The file (anything libsndfile reads) is mixed to mono and delivered at its own rate. A
// producer thread plays the part of the audio callback: at real-time pace, one period after
// another, or, with realTime false, as fast as the consumer takes it.
//
// The end of the file: once the last sample has been delivered, the consumer hears
// OnInputEnded and then OnCaptureEnded with the reason "End of input file.", so that the
// capture ends by itself and a headless run sees the wave input closed, and Finished(handle)
// turns true.
#pragma once

#include <sndfile.h>

#include <string>

#include "devices/capture/stream_wave_in.h"

namespace kelvane {

class FileWaveInDriver : public StreamWaveIn {
 public:
  explicit FileWaveInDriver(std::string path, bool realTime = true);
  ~FileWaveInDriver() override;

  // 1 while the file can be read and its rate is one a recording has (devices/audio/
  // input_rates.h), else 0.
  unsigned GetNumDevs() override;
  // Why GetNumDevs said 0, in one line without the path: libsndfile's words, or the rate that
  // no recording has. Empty while the file is taken.
  const std::string& Refusal() const { return refusal_; }
  std::string DeviceName(unsigned deviceId) override;

  // Whether the capture `handle` has delivered every sample of the file; also after it has
  // been closed.
  bool Finished(WaveInHandle handle) { return InputEnded(handle); }

 protected:
  MmResult OpenSource(unsigned deviceId, const WaveFormatEx& format,
                      std::unique_ptr<Source>* source) override;

 private:
  // Opens the file, or hands over the one held; false when it is no recording to play.
  bool Take(SNDFILE** file, SF_INFO* info);

  std::string path_;
  bool realTime_;
  // A FIFO or a device gives its start once: what GetNumDevs opened and read is kept for the
  // run rather than asked for again.
  SNDFILE* held_ = nullptr;
  SF_INFO heldInfo_{};
  std::string refusal_;
};

}  // namespace kelvane
