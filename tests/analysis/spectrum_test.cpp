/*
 * Checks the analyser's way from captured bytes to bin magnitudes: ConvertSamples fills Samples,
 * FFT correlates them with NoteTable into SpecBuf, and MagnFFT turns SpecBuf into Magnitudes.
 * SpecBuf holds the cosine sums in its first half and the sine sums kSpecHalf entries further on.
 * The FFT path is fixed when the analyser is constructed, so the parameterised fixtures hand
 * theirs to the base constructor. FFT accepts a block only once a table has been built for the
 * same settings and block size. Buffers are often filled with marker values first, so that a
 * missing or stray write shows.
 */
#include "analysis/classic/spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/note_table.h"
#include "session/int_text.h"
#include "tests/support/null_message_sink.h"

namespace kelvane {
namespace {

// Exactly representable as a float, so an untouched entry can be compared with ==. It lies far
// outside the range of converted samples.
constexpr float kSentinel = -12345.5f;

class SpectrumTest : public ::testing::Test {
 protected:
  SpectrumTest() : SpectrumTest(BestClassicPaths()) {}
  explicit SpectrumTest(ClassicPaths paths) : a{ClassicParams{}, sender_, paths} {}

  // The paths of an analyser that correlates on `path`.
  static ClassicPaths On(FFTPath path) {
    // Only the correlation path is replaced; whatever else BestClassicPaths chose stays.
    ClassicPaths paths = BestClassicPaths();
    paths.fft = path;
    return paths;
  }

  // A fatal failure here keeps the test body from running, so the tests use the three buffers
  // without checking them again.
  void SetUp() override {
    ASSERT_NE(a.Samples, nullptr);
    ASSERT_NE(a.SpecBuf, nullptr);
    ASSERT_NE(a.Magnitudes, nullptr);
    std::fill(a.SpecBuf, a.SpecBuf + 2 * kSpecHalf, kSentinel);
  }

  // Set Semitones and NoteRange before calling: the table is made from them and BinCount follows,
  // so Semitones 3 with 44 notes gives (3 + 1) * 44 = 176. The old table is freed first because
  // its pointer is overwritten. n must be the block size later passed to FFT, which refuses a
  // table made for another.
  void BuildTable(int32_t n) {
    FreeNoteTable(a.NoteTable);
    a.NoteTable = a.MakeNoteTable(n);
    ASSERT_NE(a.NoteTable, nullptr);
  }

  // One block as the capture delivers it: n samples of `bits` bits, all with the same raw value.
  static std::vector<uint8_t> ConstantBlock(int32_t n, int bits, int32_t raw) {
    // A sample takes one byte at 8 bits and two at 16, low byte first: 16384 is stored as 00 40
    // and -32768 as 00 80.
    std::vector<uint8_t> block(static_cast<std::size_t>(n) * (bits / 8));
    for (int32_t j = 0; j < n; ++j) {
      if (bits == 8) {
        block[j] = static_cast<uint8_t>(raw);
      } else {
        block[2 * j] = static_cast<uint8_t>(raw & 0xFF);
        block[2 * j + 1] = static_cast<uint8_t>((raw >> 8) & 0xFF);
      }
    }
    return block;
  }

  // Half the range of the raw width, so the lowest raw value maps to -1. ConvertSamples takes no
  // bit count, so the scale also tells it how wide a sample is.
  static int32_t ScaleOf(int bits) { return bits == 8 ? 128 : 32768; }

  // Declared before the analyser because members are constructed in this order and destroyed in
  // reverse: the sink exists when the analyser receives it and outlives it.
  testing::NullMessageSink sender_;
  ClassicAnalyser a;
};

// The processor decides which paths are listed. Constructing an analyser on an absent one throws,
// so the suites below are instantiated from this list alone.
std::vector<FFTPath> AvailablePaths() {
  std::vector<FFTPath> paths;
  for (FFTPath p : {FFTPath::kReference, FFTPath::kSse2, FFTPath::kAvx2}) {
    if (FFTPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

std::string PathName(const ::testing::TestParamInfo<FFTPath>& info) {
  return FFTPathName(info.param);
}

// --- sample conversion ---------------------------------------------------------------------

struct ConversionCase {
  int bits;
  // Unsigned with silence at 128 for 8 bits, signed with silence at 0 for 16 bits.
  int32_t raw;
  float value;
};

class ConversionTest : public SpectrumTest, public ::testing::WithParamInterface<ConversionCase> {};

// 8 bits give (raw - 128) / 128, so 192 becomes 64 / 128 = 0.5; 16 bits give raw / 32768. Division
// by a power of two is exact here, which allows EXPECT_EQ on floats.
TEST_P(ConversionTest, MapsTheRawValue) {
  const ConversionCase& c = GetParam();
  std::vector<uint8_t> block = ConstantBlock(3, c.bits, c.raw);
  ConvertSamples(block.data(), 3, ScaleOf(c.bits), a.Samples);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(a.Samples[j], c.value) << j;
}

INSTANTIATE_TEST_SUITE_P(
    EightAndSixteenBits, ConversionTest,
    ::testing::Values(ConversionCase{8, 0, -1.0f}, ConversionCase{8, 128, 0.0f},
                      ConversionCase{8, 255, 0.9921875f}, ConversionCase{8, 192, 0.5f},
                      ConversionCase{8, 1, -0.9921875f}, ConversionCase{16, -32768, -1.0f},
                      ConversionCase{16, 32767, 0.999969482421875f},
                      ConversionCase{16, 16384, 0.5f}, ConversionCase{16, 0, 0.0f},
                      ConversionCase{16, -1, -1.0f / 32768}));

TEST_F(SpectrumTest, SixteenBitBlockConvertsExactlyItsSampleCount) {
  a.SampleScale = 32768;
  // At scale 32768 a sample is two bytes, so 2048 bytes make 1024 samples.
  a.BufBytes = 2048;
  ASSERT_EQ(a.SampleCount(), 1024);
  std::fill(a.Samples, a.Samples + kMaxSamples, kSentinel);
  std::vector<uint8_t> block(a.BufBytes);
  // 37 is odd, so every run of 256 bytes holds each byte value once, and the samples take both
  // signs.
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(k * 37 + 11);
  ConvertSamples(block.data(), a.SampleCount(), a.SampleScale, a.Samples);
  for (int32_t j = 0; j < 1024; ++j) {
    // The shift binds tighter than the or. The cast then wraps values from 0x8000 up to negative
    // ones: 0xFFFF becomes -1.
    auto s = static_cast<int16_t>(block[2 * j] | block[2 * j + 1] << 8);
    ASSERT_EQ(a.Samples[j], static_cast<float>(s / 32768.0)) << j;
  }
  // The first entry past the block must be untouched.
  EXPECT_EQ(a.Samples[1024], kSentinel);
}

// Scale 100 still means one-byte samples, with the scale itself as the zero level: (200 - 100) /
// 100 = 1. Scale 3000 means two-byte samples without an offset. 10000 / 3000 has no exact binary
// form, so the expected value is the double quotient rounded once to float.
TEST_F(SpectrumTest, ScaleThatIsNoPowerOfTwoDivides) {
  const uint8_t bytes[] = {0, 100, 200};
  ConvertSamples(bytes, 3, 100, a.Samples);
  EXPECT_EQ(a.Samples[0], -1.0f);
  EXPECT_EQ(a.Samples[1], 0.0f);
  EXPECT_EQ(a.Samples[2], 1.0f);
  const uint8_t wide[] = {0x10, 0x27};  // 10000
  ConvertSamples(wide, 1, 3000, a.Samples);
  EXPECT_EQ(a.Samples[0], static_cast<float>(10000 / 3000.0));
}

// --- worked numbers, on every path ---------------------------------------------------------

class SpectrumPathTest : public SpectrumTest, public ::testing::WithParamInterface<FFTPath> {
 protected:
  // GetParam is static, so it can be used here before the WithParamInterface base has been
  // constructed.
  SpectrumPathTest() : SpectrumTest(On(GetParam())) {}

  // Runs the three stages in order. BuildTable(n) must come first, or FFT throws.
  void Analyse(const std::vector<uint8_t>& block, int bits, int32_t n) {
    ConvertSamples(block.data(), n, ScaleOf(bits), a.Samples);
    a.FFT(a.Samples, a.NoteTable, n);
    a.MagnFFT(a.SpecBuf, a.Magnitudes);
  }
};

TEST_P(SpectrumPathTest, ConstantHalfGivesTheKnownMagnitudes) {
  BuildTable(2048);
  // Both raw values convert to 0.5, (192 - 128) / 128 and 16384 / 32768, so one list of magnitudes
  // serves both widths.
  for (auto [bits, raw] : {std::pair{8, 192}, std::pair{16, 16384}}) {
    // Cleared for each width, so the second round cannot pass on results left by the first.
    std::fill(a.Magnitudes, a.Magnitudes + kMaxBins, 0);
    Analyse(ConstantBlock(2048, bits, raw), bits, 2048);
    const uint16_t expected[] = {1, 31, 53, 38, 11, 56};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(a.Magnitudes[i], expected[i]) << bits << " bits, bin " << i;
  }
}

TEST_P(SpectrumPathTest, SilenceGivesZeroEverywhere) {
  BuildTable(2048);
  for (auto [bits, raw] : {std::pair{8, 128}, std::pair{16, 0}}) {
    // The fill is not 0, so a zero found afterwards must have been written by MagnFFT.
    std::fill(a.Magnitudes, a.Magnitudes + kMaxBins, 99);
    Analyse(ConstantBlock(2048, bits, raw), bits, 2048);
    for (int i = 0; i < a.BinCount; ++i)
      ASSERT_EQ(a.Magnitudes[i], 0) << bits << " bits, bin " << i;
    // MagnFFT writes only the bins there are.
    for (int i = a.BinCount; i < kMaxBins; ++i) ASSERT_EQ(a.Magnitudes[i], 99) << i;
  }
}

TEST_P(SpectrumPathTest, SineAtTheLowestBinSaturatesIt) {
  BuildTable(2048);
  const double w = a.BinAngularStep(0);
  // The samples are written directly, at exactly the frequency of bin 0 and with phase zero, so
  // nearly all of the result lands in the sine sum.
  for (int32_t j = 0; j < 2048; ++j) a.Samples[j] = static_cast<float>(0.5 * std::sin(w * j));
  a.FFT(a.Samples, a.NoteTable, 2048);
  EXPECT_NEAR(a.SpecBuf[0], 0.0112, 5e-5);
  EXPECT_NEAR(a.SpecBuf[kSpecHalf], 46.39, 5e-3);
  const double c = a.SpecBuf[0];
  const double s = a.SpecBuf[kSpecHalf];
  // 4 * 46.39 is about 185.6, which rounds to 186. This is the magnitude before the limit, which
  // MagnFFT then cuts to 127.
  EXPECT_EQ(RoundHalfEven(4 * std::sqrt(c * c + s * s)), 186);
  a.MagnFFT(a.SpecBuf, a.Magnitudes);
  EXPECT_EQ(a.Magnitudes[0], 127);
}

TEST_P(SpectrumPathTest, WritesOnlyTheBinsThereAre) {
  a.Semitones = 3;
  BuildTable(8194);
  ASSERT_EQ(a.BinCount, 176);
  std::vector<uint8_t> block(8194);
  std::mt19937 random(7);
  for (uint8_t& b : block) b = static_cast<uint8_t>(random());
  Analyse(block, 8, 8194);
  for (int i = 0; i < 176; ++i) {
    ASSERT_NE(a.SpecBuf[i], kSentinel) << i;
    ASSERT_NE(a.SpecBuf[kSpecHalf + i], kSentinel) << i;
  }
  // Bins run from 0 to 175, so entry 176 is the first unused cosine sum and 353 the matching
  // unused sine sum.
  EXPECT_EQ(a.SpecBuf[176], kSentinel);
  EXPECT_EQ(a.SpecBuf[353], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpectrumPathTest, ::testing::ValuesIn(AvailablePaths()), PathName);

// --- every path equals the reference, bit for bit ------------------------------------------

struct EquivalenceCase {
  FFTPath path;
  int32_t semitones;
  int32_t noteRange;
  int32_t n;
};

// Test names allow only letters, digits and underscores and must be unique. Printing the bin count
// rather than the settings keeps the minus sign of Semitones -1 out: (-1 + 1) * 44 = 0.
std::string EquivalenceName(const ::testing::TestParamInfo<EquivalenceCase>& info) {
  const EquivalenceCase& c = info.param;
  return std::string(FFTPathName(c.path)) + "_bins" +
         std::to_string((c.semitones + 1) * c.noteRange) + "_n" + std::to_string(c.n);
}

std::vector<EquivalenceCase> EquivalenceCases() {
  struct Shape {
    int32_t semitones;
    int32_t noteRange;
  };
  // The four counts the dialog offers, single bins, part-used blocks, and the SpecBuf limit.
  const Shape shapes[] = {{0, 44}, {1, 44}, {2, 44}, {3, 44}, {0, 1},
                          {0, 7},  {0, 45}, {2, 59}, {-1, 44}};
  std::vector<EquivalenceCase> cases;
  for (FFTPath path : AvailablePaths()) {
    // The reference would only be compared with itself.
    if (path == FFTPath::kReference) continue;
    for (const Shape& shape : shapes) {
      // 1 and 7 are less than the eight floats of an AVX2 register, 2048 is a multiple of eight,
      // and 8194 leaves two over.
      for (int32_t n : {1, 7, 2048, 8194})
        cases.push_back({path, shape.semitones, shape.noteRange, n});
    }
  }
  return cases;
}

class EquivalenceTest : public SpectrumTest, public ::testing::WithParamInterface<EquivalenceCase> {
 protected:
  EquivalenceTest() : SpectrumTest(On(GetParam().path)) {}

  // The settings go in before the table is built, since the table and BinCount depend on them.
  void SetUp() override {
    SpectrumTest::SetUp();
    const EquivalenceCase& c = GetParam();
    a.Semitones = c.semitones;
    a.NoteRange = c.noteRange;
    BuildTable(c.n);
  }

  // FFT's output must match FFTReference's in every bit of every written entry and leave the
  // rest of SpecBuf alone.
  void ExpectSameAsReference(const float* samples) {
    const int32_t n = GetParam().n;
    std::array<float, 2 * kSpecHalf> expected;
    expected.fill(kSentinel);
    a.FFTReference(samples, a.NoteTable, n, expected.data());
    // Both outputs start from the same sentinel, so entries beyond the bins must agree too. With
    // zero bins the whole of SpecBuf must stay as it is.
    std::fill(a.SpecBuf, a.SpecBuf + 2 * kSpecHalf, kSentinel);
    a.FFT(samples, a.NoteTable, n);
    for (int32_t k = 0; k < 2 * kSpecHalf; ++k) {
      // Comparing bits tells 0.0 from -0.0, which == would accept, and lets identical NaNs match.
      ASSERT_EQ(std::bit_cast<uint32_t>(a.SpecBuf[k]), std::bit_cast<uint32_t>(expected[k]))
          << "entry " << k << ": " << a.SpecBuf[k] << " vs " << expected[k];
    }
  }
};

TEST_P(EquivalenceTest, RandomBlocksGiveTheReferenceSums) {
  const int32_t n = GetParam().n;
  // A fixed seed for each block size and bin count makes a failure repeatable.
  std::mt19937 random(static_cast<unsigned>(n * 131 + a.BinCount));
  for (int bits : {8, 16}) {
    std::vector<uint8_t> block(static_cast<std::size_t>(n) * (bits / 8));
    for (int round = 0; round < 3; ++round) {
      for (uint8_t& b : block) b = static_cast<uint8_t>(random());
      ConvertSamples(block.data(), n, ScaleOf(bits), a.Samples);
      ExpectSameAsReference(a.Samples);
    }
  }
}

// Samples far outside what the conversion makes -- tiny ones whose partial sums fall into the
// float subnormals, and large ones -- must still give the reference sums.
TEST_P(EquivalenceTest, ExtremeSamplesGiveTheReferenceSums) {
  const int32_t n = GetParam().n;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // The smallest normal float is about 1.2e-38, so at 1e-42 the samples are themselves subnormal,
  // while at 1e-36 most are normal.
  for (float scale : {1e-42f, 1e-36f, 1e-20f, 3e30f}) {
    for (int32_t j = 0; j < n; ++j) a.Samples[j] = unit(random) * scale;
    ExpectSameAsReference(a.Samples);
  }
  // One tiny sample among ordinary ones is enough to leave the usual rounding.
  for (int32_t j = 0; j < n; ++j) a.Samples[j] = unit(random);
  // With n = 1 this is index 0, and the tiny sample is the whole block.
  a.Samples[n / 2] = std::numeric_limits<float>::denorm_min();
  ExpectSameAsReference(a.Samples);
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, EquivalenceTest, ::testing::ValuesIn(EquivalenceCases()),
                         EquivalenceName);

// --- magnitudes -----------------------------------------------------------------------------

struct MagnitudeCase {
  float cosine;
  float sine;
  uint16_t magnitude;
};

class MagnitudeTest : public SpectrumTest, public ::testing::WithParamInterface<MagnitudeCase> {};

// The magnitude is 4 * sqrt(c * c + s * s), rounded half to even and limited to 127. 0.625 gives
// 2.5 and 0.375 gives 1.5, and both become 2. The entries around bin 3 still hold the sentinel,
// which does not matter because only bin 3 is checked.
TEST_P(MagnitudeTest, RoundsHalfToEvenAndLimits) {
  const MagnitudeCase& c = GetParam();
  a.SpecBuf[3] = c.cosine;
  a.SpecBuf[kSpecHalf + 3] = c.sine;
  a.MagnFFT(a.SpecBuf, a.Magnitudes);
  EXPECT_EQ(a.Magnitudes[3], c.magnitude);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MagnitudeTest,
    ::testing::Values(MagnitudeCase{0.625f, 0, 2}, MagnitudeCase{0.375f, 0, 2},
                      MagnitudeCase{0.125f, 0, 0}, MagnitudeCase{0, -0.625f, 2},
                      MagnitudeCase{3, 4, 20},             // the sums are the legs of a triangle
                      MagnitudeCase{31.625f, 0, 126},      // 126.5: a tie, kept even
                      MagnitudeCase{31.875f, 0, 127},      // exactly the limit
                      MagnitudeCase{-40, 30, 127},         // 200, limited
                      MagnitudeCase{3e38f, 3e38f, 127}));  // would overflow any integer

TEST_F(SpectrumTest, MagnitudesRefuseMissingBuffersAndNotANumber) {
  EXPECT_THROW(a.MagnFFT(nullptr, a.Magnitudes), AnalysisError);
  EXPECT_THROW(a.MagnFFT(a.SpecBuf, nullptr), AnalysisError);
  // A NaN has no integer value, and converting one is undefined in C++, so it has to be refused.
  a.SpecBuf[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(a.MagnFFT(a.SpecBuf, a.Magnitudes), AnalysisError);
}

// --- failures -------------------------------------------------------------------------------

TEST_F(SpectrumTest, CorrelationRefusesMissingOrMismatchedBuffers) {
  // Each step breaks one condition and restores it before the next. The call that must not throw
  // shows that the earlier refusals came from the broken condition alone.
  std::fill(a.Samples, a.Samples + kMaxSamples, 0.25f);
  EXPECT_THROW(a.FFT(a.Samples, nullptr, 2048), AnalysisError);
  BuildTable(2048);
  EXPECT_THROW(a.FFT(nullptr, a.NoteTable, 2048), AnalysisError);
  EXPECT_THROW(a.FFT(a.Samples, a.NoteTable, 1024), AnalysisError);  // table for another block size
  a.BinCount = 40;                                                   // settings changed since
  EXPECT_THROW(a.FFT(a.Samples, a.NoteTable, 2048), AnalysisError);
  a.BinCount = 44;
  // Kept so that the analyser gets its own buffer back.
  float* buffer = a.SpecBuf;
  a.SpecBuf = nullptr;
  EXPECT_THROW(a.FFT(a.Samples, a.NoteTable, 2048), AnalysisError);
  a.SpecBuf = buffer;
  EXPECT_NO_THROW(a.FFT(a.Samples, a.NoteTable, 2048));
  EXPECT_THROW(a.FFTReference(a.Samples, a.NoteTable, 2048, nullptr), AnalysisError);
}

TEST_F(SpectrumTest, PathsCanBeChosenOnlyWhenPresent) {
  EXPECT_TRUE(FFTPathAvailable(FFTPath::kReference));
  EXPECT_TRUE(FFTPathAvailable(FFTPath::kSse2));
  EXPECT_TRUE(FFTPathAvailable(BestClassicPaths().fft));
  EXPECT_EQ(a.Paths().fft, BestClassicPaths().fft);
  ClassicAnalyser sse2(ClassicParams{}, sender_, On(FFTPath::kSse2));
  EXPECT_EQ(sse2.Paths().fft, FFTPath::kSse2);
  // An analyser on a path the processor lacks would die of an illegal instruction mid-run.
  if (FFTPathAvailable(FFTPath::kAvx2)) {
    ClassicAnalyser avx2(ClassicParams{}, sender_, On(FFTPath::kAvx2));
    EXPECT_EQ(avx2.Paths().fft, FFTPath::kAvx2);
  } else {
    EXPECT_THROW(ClassicAnalyser(ClassicParams{}, sender_, On(FFTPath::kAvx2)),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace kelvane
