// The wave input side of the multimedia layer: one interface, one implementation per back-end
// (RtAudio, audio file, scripted test double).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/contract/mm_result.h"
#include "devices/contract/sample_consumer.h"
#include "devices/contract/wave_format.h"

namespace kelvane {

using WaveInHandle = int32_t;  // -1: not open
inline constexpr WaveInHandle kNoWaveIn = -1;

class WaveInDriver {
 public:
  virtual ~WaveInDriver() = default;

  virtual unsigned GetNumDevs() = 0;
  virtual std::string DeviceName(unsigned deviceId) = 0;

  // Whether `deviceId` accepts the format of the classic analysis' blocks; opens nothing.
  virtual MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) = 0;
  // Stops and releases the device; nothing is handed on once it returns. Safe to call from
  // inside the consumer.
  virtual MmResult Close(WaveInHandle handle) = 0;

  // Input overflows (audio the layer had to drop) since the device was opened.
  virtual uint64_t Overflows(WaveInHandle handle) = 0;

  // The capture (devices/contract/sample_consumer.h). Opens `deviceId` at its own rate, which
  // *rate receives, for `consumer`; nothing is captured before StartSamples. On failure
  // *handle is left as it was.
  virtual MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                               double* rate) = 0;
  // Starts a capture opened by OpenSamples; `granularity` (at least 1) is the consumer's
  // stretch in samples.
  virtual MmResult StartSamples(WaveInHandle handle, std::size_t granularity) = 0;
};

}  // namespace kelvane
