// The float route of the wave input, which both analyses take: the device's own samples at the
// device's own rate, with neither resampling nor quantisation, handed on in whole stretches of
// the consumer's granularity (the harmonic analysis' hop) as soon as each is complete.
#pragma once

#include <cstddef>

namespace kelvane {

class SampleConsumer {
 public:
  virtual ~SampleConsumer() = default;
  // On the layer's consumer thread (never the audio library's callback), in capture order.
  // `count` is a whole multiple of the granularity the capture was started with; only the
  // last stretch of an input that ended may be shorter.
  virtual void OnSamples(const float* samples, std::size_t count) = 0;
  // An input that has an end (a file) has handed on every sample; OnCaptureEnded follows. A
  // consumer that holds a partial stretch of its own may complete it here.
  virtual void OnInputEnded() {}
  // The capture ended by itself: the device went away, or the input file ran out once every
  // sample was handed on. `reason` is one line, valid during the call. Closing the device
  // from inside is allowed.
  virtual void OnCaptureEnded(const char* reason) = 0;
};

}  // namespace kelvane
