#include "analysis/classic/front_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/classic/pcm_quantiser.h"

namespace kelvane {
namespace {

class Blocks : public BlockSink {
 public:
  void OnBlock(const uint8_t* block, int32_t bytes) override {
    blocks.emplace_back(block, block + bytes);
  }
  std::vector<std::vector<uint8_t>> blocks;
};

ClassicParams Params(int32_t rate, int32_t samples, int bytesPerSample) {
  ClassicParams p;
  p.SampleRate = rate;
  p.SampleScale = bytesPerSample == 1 ? 128 : 32768;
  p.BufBytes = samples * bytesPerSample;
  return p;
}

std::vector<float> Ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = std::sin(0.01f * static_cast<float>(i));
  return samples;
}

// At the analysis rate the blocks are the input quantised, in order, whatever it is cut into;
// the end's partial block is sent only when padded, with the width's own silence.
TEST(ClassicFrontStage, BlocksAreTheQuantisedInputAndTheLastIsPaddedWithSilence) {
  struct Case {
    int bytesPerSample;
    std::size_t piece;
  };
  for (const Case c : {Case{1, 1}, Case{1, 700}, Case{2, 333}, Case{2, 5000}}) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSample << " bytes, pieces of " << c.piece);
    constexpr std::size_t kBlock = 512;
    const std::vector<float> input = Ramp(3 * kBlock + 100);
    Blocks sink;
    ClassicFrontStage stage(8000, Params(8000, kBlock, c.bytesPerSample), LiveResampleRecipe(),
                            sink);
    ASSERT_TRUE(stage.Ok());
    for (std::size_t pos = 0; pos < input.size(); pos += c.piece) {
      stage.Process(input.data() + pos, std::min(c.piece, input.size() - pos));
    }
    stage.Flush();
    ASSERT_EQ(sink.blocks.size(), 3u);
    EXPECT_TRUE(stage.PadLast());
    EXPECT_FALSE(stage.PadLast());
    ASSERT_EQ(sink.blocks.size(), 4u);

    std::vector<uint8_t> expected(input.size() * c.bytesPerSample);
    FloatsToPcm(input.data(), input.size(), c.bytesPerSample, expected.data());
    const uint8_t silence = c.bytesPerSample == 1 ? 128 : 0;
    expected.resize(4 * kBlock * c.bytesPerSample, silence);
    std::vector<uint8_t> got;
    for (const auto& block : sink.blocks) {
      ASSERT_EQ(block.size(), kBlock * c.bytesPerSample);
      got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(got, expected);
  }
}

// Another input rate comes out at the analysis rate: as many blocks as the input's duration
// holds, give or take the one the filter's delay may still hold back.
TEST(ClassicFrontStage, ResamplesToTheAnalysisRate) {
  for (const double rate : {8000.0, 44100.0, 96000.0}) {
    SCOPED_TRACE(rate);
    Blocks sink;
    ClassicFrontStage stage(rate, Params(42050, 1024, 1), LiveResampleRecipe(), sink);
    ASSERT_TRUE(stage.Ok());
    const std::vector<float> input = Ramp(static_cast<std::size_t>(rate));  // one second
    stage.Process(input.data(), input.size());
    stage.Flush();
    EXPECT_EQ(sink.blocks.size(), 42050u / 1024u);
  }
}

}  // namespace
}  // namespace kelvane
