/*
 * Checks how float samples become 8-bit unsigned and 16-bit signed PCM, first value by value, then
 * as a packed byte buffer.
 */
#include "analysis/classic/pcm_quantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kelvane {
namespace {

TEST(SampleFormat, RoundsToNearestEvenAndClips) {
  struct Case {
    float x;
    uint8_t pcm8;
    int16_t pcm16;
  };
  // The scales are 128 and 32768, with 128 then added for 8 bits: -2.5 / 32768 scales to -2.5 and
  // rounds to the even -2. NaN gives the silent middle value.
  const Case cases[] = {
      {0.0f, 128, 0},           {0.5f, 192, 16384},      {-0.5f, 64, -16384},
      {1.0f, 255, 32767},  // 128 and 32768 clip
      {-1.0f, 0, -32768},       {2.5f, 255, 32767},      {-7.0f, 0, -32768},
      {0.5f / 128, 128, 128},  // 0.5 rounds to the even 0
      {1.5f / 128, 130, 384},  // 1.5 rounds to the even 2
      {-1.5f / 128, 126, -384}, {0.5f / 32768, 128, 0},  {1.5f / 32768, 128, 2},
      {-2.5f / 32768, 128, -2}, {std::nanf(""), 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ToPcm8(c.x), c.pcm8);
    EXPECT_EQ(ToPcm16(c.x), c.pcm16);
  }
}

TEST(SampleFormat, SixteenBitSamplesAreLittleEndian) {
  const float in[] = {0.5f, -1.0f, 1.0f / 32768};
  uint8_t out[6] = {};
  // The third argument is bytes per sample. 0.5 becomes 16384 = 0x4000, stored as 00 40.
  FloatsToPcm(in, 3, 2, out);
  const uint8_t expected[6] = {0x00, 0x40, 0x00, 0x80, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);
  uint8_t bytes[3] = {};
  FloatsToPcm(in, 3, 1, bytes);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 128);
}

}  // namespace
}  // namespace kelvane
