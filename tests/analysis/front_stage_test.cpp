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

// Three seconds at another rate come out as exactly three seconds at the analysis rate, with
// the pitch where it was.
TEST(ClassicFrontStage, ResamplesToExactlyTheAnalysisRate) {
  struct Case {
    double from;
    int32_t to;
  };
  constexpr int kSeconds = 3;
  constexpr double kTone = 440;
  for (const Case c : {Case{48000, 42050}, Case{44100, 42050}, Case{8000, 42050},
                       Case{48000, 44100}, Case{96000, 8000}}) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    // Blocks of one 16-bit sample: every sample the filter gives is handed on.
    Blocks sink;
    ClassicFrontStage stage(c.from, Params(c.to, 1, 2), LiveResampleRecipe(), sink);
    ASSERT_TRUE(stage.Ok());
    std::vector<float> input(static_cast<std::size_t>(kSeconds * c.from));
    for (std::size_t i = 0; i < input.size(); ++i) {
      input[i] =
          static_cast<float>(0.5 * std::sin(2 * M_PI * kTone * static_cast<double>(i) / c.from));
    }
    for (std::size_t pos = 0; pos < input.size(); pos += 1000) {
      stage.Process(input.data() + pos, std::min<std::size_t>(1000, input.size() - pos));
    }
    stage.Flush();
    EXPECT_FALSE(stage.PadLast());
    ASSERT_EQ(sink.blocks.size(), static_cast<std::size_t>(kSeconds * c.to));
    auto at = [&sink](std::size_t i) {
      return static_cast<int16_t>(sink.blocks[i][0] | (sink.blocks[i][1] << 8));
    };
    // Two whole seconds from the middle hold 880 periods of the tone.
    const std::size_t from = static_cast<std::size_t>(c.to) / 2;
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + 2 * static_cast<std::size_t>(c.to); ++i) {
      crossings += at(i - 1) < 0 && at(i) >= 0;
    }
    EXPECT_NEAR(crossings, 2 * kTone, 1);
  }
}

}  // namespace
}  // namespace kelvane
