// A wave input that never captures: every capture call is refused. Tests that need a wave
// input without audio build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/contract/wave_in_driver.h"

namespace kelvane {

class ClosedWaveIn : public WaveInDriver {
 public:
  unsigned GetNumDevs() override { return 0; }
  std::string DeviceName(unsigned) override { return {}; }
  MmResult QueryFormat(unsigned, const WaveFormatEx&) override { return MMSYSERR_NODRIVER; }
  MmResult Close(WaveInHandle) override { return MMSYSERR_INVALHANDLE; }
  uint64_t Overflows(WaveInHandle) override { return 0; }
  MmResult OpenSamples(WaveInHandle*, unsigned, SampleConsumer&, double*) override {
    return MMSYSERR_NODRIVER;
  }
  MmResult StartSamples(WaveInHandle, std::size_t) override { return MMSYSERR_INVALHANDLE; }
};

}  // namespace kelvane
