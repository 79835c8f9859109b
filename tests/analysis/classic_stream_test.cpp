#include "analysis/classic/classic_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

class Messages : public MessageSink {
 public:
  void OnMessage(double seconds, uint32_t message) override { got.emplace_back(seconds, message); }
  std::vector<std::pair<double, uint32_t>> got;
};

// Silence, then a tone that starts on a block's boundary, then half a block more of it: the
// Note On carries the end of the tone's first block, every message a block's end, and Finish
// silences every channel at the end of the last whole block -- the half block is never
// analysed, as a recording of it would not have been delivered.
TEST(ClassicStream, MessagesCarryTheirBlocksEndAndFinishSilencesEveryChannel) {
  constexpr int32_t kN = 2048;
  constexpr double kRate = 42050;
  ClassicParams params;
  params.BufBytes = kN;
  Messages out;
  ClassicStream stream(params, kRate, OfflineResampleRecipe(), out);
  ASSERT_TRUE(stream.ResamplerOk());
  ASSERT_TRUE(stream.BuffersOk());

  std::vector<float> input(3 * kN + 3 * kN + kN / 2, 0.0f);
  for (std::size_t i = 3 * kN; i < input.size(); ++i) {
    input[i] =
        static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate));
  }
  for (std::size_t pos = 0; pos < input.size(); pos += 1000) {
    stream.Process(input.data() + pos, std::min<std::size_t>(1000, input.size() - pos));
  }
  stream.Finish();

  const double blockEnd = kN / kRate;
  ASSERT_GT(out.got.size(), 32u);
  EXPECT_EQ(out.got.front().second & 0xF0, 0x90u);
  EXPECT_DOUBLE_EQ(out.got.front().first, 4 * blockEnd);
  for (const auto& [seconds, message] : out.got) {
    EXPECT_NEAR(seconds / blockEnd, std::round(seconds / blockEnd), 1e-9) << std::hex << message;
  }
  const std::size_t silencing = out.got.size() - 32;
  for (uint32_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(out.got[silencing + 2 * channel].second, (0xB0u | channel) | (123u << 8));
    EXPECT_EQ(out.got[silencing + 2 * channel + 1].second, 0xFFu);
  }
  for (std::size_t i = silencing; i < out.got.size(); ++i) {
    EXPECT_DOUBLE_EQ(out.got[i].first, 6 * blockEnd);
  }
}

}  // namespace
}  // namespace kelvane
