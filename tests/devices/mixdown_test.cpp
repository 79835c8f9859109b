#include "devices/audio/mixdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvane {
namespace {

TEST(MixToMono, TheMeanOfEachFrameRoundedOnce) {
  struct Case {
    const char* name;
    int channels;
    std::vector<float> frames;
    std::vector<float> mono;
  };
  const float tiny = std::ldexp(1.0f, -24);
  const Case cases[] = {
      {"MonoUnchanged", 1, {0.25f, -1.0f, 1.0f}, {0.25f, -1.0f, 1.0f}},
      {"StereoMean", 2, {0.5f, -0.5f, 1.0f, 0.0f}, {0.0f, 0.5f}},
      // Summed in float, 1 + 2^-24 + 2^-24 stays 1 and the mean 0x3EAAAAAB; summed in double
      // it is 1 + 2^-23, whose third rounds to the next float up. The live file input once
      // summed in float and the converter in double, so the same file gave them different
      // samples.
      {"ThreeChannelsTheSumKeepsItsLowBits",
       3,
       {1.0f, tiny, tiny},
       {static_cast<float>((1.0 + 2.0 * static_cast<double>(tiny)) / 3.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> mono(c.mono.size(), 99.0f);
    MixToMono(c.frames.data(), mono.size(), c.channels, mono.data());
    EXPECT_EQ(mono, c.mono);
  }
  // The float sum would have given another value for the last case.
  EXPECT_NE((1.0f + tiny + tiny) / 3.0f, cases[2].mono[0]);
}

TEST(MixToMono, InPlace) {
  std::vector<float> samples{1.0f, 0.0f, -0.25f, -0.75f};
  MixToMono(samples.data(), 2, 2, samples.data());
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1], -0.5f);
}

}  // namespace
}  // namespace kelvane
