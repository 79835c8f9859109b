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

inline constexpr uint32_t WIM_OPEN = 0x3BE;
inline constexpr uint32_t WIM_CLOSE = 0x3BF;
inline constexpr uint32_t WIM_DATA = 0x3C0;
// The device went away during a capture (unplugged, server shut down). param1 points to a
// zero-terminated one-line reason that stays valid until the device is closed.
inline constexpr uint32_t WIM_DEVICE_LOST = 0x3C1;

// Called on the layer's notification thread: WIM_DATA once per filled buffer (param1 is the
// header), never from the audio library's own callback. Device calls are allowed inside.
using WaveInProcFn = void (*)(WaveInHandle hwi, uint32_t uMsg, uintptr_t dwInstance,
                              uintptr_t dwParam1, uintptr_t dwParam2);

class WaveInDriver {
 public:
  virtual ~WaveInDriver() = default;

  virtual unsigned GetNumDevs() = 0;
  virtual std::string DeviceName(unsigned deviceId) = 0;

  // Whether `deviceId` accepts the format; opens nothing.
  virtual MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) = 0;
  // On failure *handle is left as it was.
  virtual MmResult Open(WaveInHandle* handle, unsigned deviceId, const WaveFormatEx& format,
                        WaveInProcFn callback, uintptr_t instance) = 0;
  virtual MmResult PrepareHeader(WaveInHandle handle, WaveHeader* header) = 0;
  virtual MmResult UnprepareHeader(WaveInHandle handle, WaveHeader* header) = 0;
  virtual MmResult AddBuffer(WaveInHandle handle, WaveHeader* header) = 0;
  virtual MmResult Start(WaveInHandle handle) = 0;
  // Stops and releases the device; no notification follows once it returns. Safe to call from
  // inside the callback.
  virtual MmResult Close(WaveInHandle handle) = 0;

  // Input overflows (audio the layer had to drop) since the device was opened.
  virtual uint64_t Overflows(WaveInHandle handle) = 0;

  // The float route (devices/contract/sample_consumer.h). Opens `deviceId` at its own rate,
  // which *rate receives, for `consumer`; nothing is captured before StartSamples. Buffers
  // and Start do not apply to such a capture; Close and Overflows do.
  virtual MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                               double* rate) = 0;
  // Starts a capture opened by OpenSamples; `granularity` (at least 1) is the consumer's
  // stretch in samples.
  virtual MmResult StartSamples(WaveInHandle handle, std::size_t granularity) = 0;
};

}  // namespace kelvane
