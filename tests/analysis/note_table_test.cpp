/*
 * Checks the table of cosines and sines that the classic analysis correlates its samples with,
 * from the frequency of a bin up to the finished rows. The tests set the analyser's public fields,
 * call MakeNoteTable and compare what NoteTableEntry reads back with values worked out here.
 * MakeNoteTable also writes BinCount, even when it then throws, so the fields must be set before
 * the call and BinCount read after it. The fixture owns the table left in table_ and frees it
 * after the test.
 */
#include "analysis/classic/note_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "tests/support/null_message_sink.h"

namespace kelvane {
namespace {

// The analyser takes sender_ in its constructor, so sender_ is declared first: it is built before
// a and destroyed after it.
class NoteTableTest : public ::testing::Test {
 protected:
  NoteTableTest() : NoteTableTest(BestClassicPaths()) {}
  explicit NoteTableTest(ClassicPaths paths) : a{ClassicParams{}, sender_, paths} {}

  // FreeNoteTable sets the pointer to null, so a test that has already freed table_ doesn't free
  // it a second time here.
  void TearDown() override {
    if (table_ != nullptr) FreeNoteTable(table_);
  }

  testing::NullMessageSink sender_;
  ClassicAnalyser a;
  NoteTableBuf* table_ = nullptr;
};

struct FrequencyCase {
  int32_t lowNote;
  int32_t semitones;
  int32_t bin;
  double hertz;
};

class BinFrequencyTest : public NoteTableTest,
                         public ::testing::WithParamInterface<FrequencyCase> {};

// The expected numbers follow 261.62 * 2^((lowNote + bin / (semitones + 1) - 60) / 12). For low
// note 40 and bin 0 that is 261.62 * 2^(-20/12) = 82.405.
TEST_P(BinFrequencyTest, MatchesTheEqualTemperedPitch) {
  const FrequencyCase& c = GetParam();
  a.LowNote = c.lowNote;
  a.Semitones = c.semitones;
  EXPECT_NEAR(a.BinFrequency(c.bin), c.hertz, 5e-7);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedNumbers, BinFrequencyTest,
    ::testing::Values(FrequencyCase{40, 0, 0, 82.405136},    // E2, the lowest string
                      FrequencyCase{40, 0, 1, 87.305201},    //
                      FrequencyCase{40, 0, 20, 261.62},      // middle C, the anchor
                      FrequencyCase{40, 0, 43, 987.745591},  // the last bin of 44
                      FrequencyCase{40, 3, 1, 83.603747},    // a quarter semitone up
                      FrequencyCase{40, 3, 175, 1031.476824},
                      FrequencyCase{16, 0, 0, 20.601284}));  // two octaves down

// The step is 2 * pi * frequency / rate, in radians per sample: 2 * pi * 82.405 / 42050 =
// 0.012313. Twice the rate halves it.
TEST_F(NoteTableTest, AngularStepOfTheLowestBin) {
  EXPECT_NEAR(a.BinAngularStep(0), 0.0123131211, 5e-11);
  a.SampleRate = 2 * 42050;
  EXPECT_NEAR(a.BinAngularStep(0), 0.0123131211 / 2, 5e-11);
}

struct ShapeCase {
  int32_t semitones;
  int32_t noteRange;
  int32_t n;
  int32_t rate;
};

struct ShapeParam {
  SinCosPath path;
  ShapeCase shape;
};

// GoogleTest allows no minus sign in a test name, so a negative rate is spelled out, as in
// libm_bins44_n300_rateminus42050. Names must also differ, so a new shape needs its own mix of
// bins, n and rate.
std::string ShapeName(const ::testing::TestParamInfo<ShapeParam>& info) {
  const ShapeCase& s = info.param.shape;
  return std::string(info.param.path == SinCosPath::kLibm ? "libm" : "vector") + "_bins" +
         std::to_string((s.semitones + 1) * s.noteRange) + "_n" + std::to_string(s.n) + "_rate" +
         (s.rate < 0 ? "minus" + std::to_string(-s.rate) : std::to_string(s.rate));
}

std::vector<ShapeParam> ShapeParams() {
  const ShapeCase shapes[] = {
      {0, 44, 2048, 42050},  // the dialog's first values
      {3, 44, 8194, 42050},  // the largest: full half rows
      {1, 44, 1, 42050},    {2, 44, 7, 42050},
      {0, 1, 5, 42050},     // one bin in a block of four
      {0, 45, 100, 42050},  // a block only partly used
      {2, 59, 30, 42050},   // 177 bins, as many as a.SpecBuf holds
      {3, 44, 2048, 8000},  {0, 44, 2048, 96000},
      {1, 44, 500, 7},       // angles too large for the vector reduction
      {0, 44, 300, -42050},  // a negative rate turns every angle round
  };
  std::vector<ShapeParam> params;
  for (SinCosPath path : {SinCosPath::kLibm, SinCosPath::kVector}) {
    // A machine without the vector path runs the libm shapes alone instead of failing.
    if (!SinCosPathAvailable(path)) continue;
    for (const ShapeCase& shape : shapes) params.push_back({path, shape});
  }
  return params;
}

class NoteTableShapeTest : public NoteTableTest, public ::testing::WithParamInterface<ShapeParam> {
 protected:
  NoteTableShapeTest() : NoteTableTest(On(GetParam().path)) {}

  // Must be static: it runs to make the argument of the base constructor, before any part of the
  // object exists. Only the sine and cosine path is changed; the others stay at the best
  // available.
  static ClassicPaths On(SinCosPath path) {
    ClassicPaths paths = BestClassicPaths();
    paths.sinCos = path;
    return paths;
  }
};

TEST_P(NoteTableShapeTest, HoldsTheClassicRowsEntryForEntry) {
  const ShapeCase& shape = GetParam().shape;
  a.Semitones = shape.semitones;
  a.NoteRange = shape.noteRange;
  a.SampleRate = shape.rate;
  // Sets a.BinCount, which bounds the loops below.
  table_ = a.MakeNoteTable(shape.n);
  ASSERT_NE(table_, nullptr);
  const int32_t n = shape.n;
  ASSERT_EQ(a.BinCount, (a.Semitones + 1) * a.NoteRange);
  EXPECT_EQ(table_->n, n);
  EXPECT_EQ(table_->binCount, a.BinCount);
  // Tracks the smallest magnitude that isn't zero, to compare with minAbsEntry. Starting at 1 is
  // enough, since no sine or cosine exceeds it.
  float smallest = 1.0f;
  for (int32_t i = 0; i < a.BinCount; ++i) {
    const double w = a.BinAngularStep(i);
    for (int32_t j = 0; j < n; ++j) {
      // This a is the angle and hides the analyser inside the inner loop, which is why w is
      // fetched before it.
      const double a = w * j;
      // Exactly libm's double results rounded to float, whichever way the table was built.
      const float c = static_cast<float>(std::cos(a));
      const float s = static_cast<float>(std::sin(a));
      ASSERT_EQ(NoteTableEntry(table_, i, j), c) << i << " " << j;
      // A row holds two halves: cosines from column 0, sines from column kMaxSamples, whatever n
      // is.
      ASSERT_EQ(NoteTableEntry(table_, i, kMaxSamples + j), s) << i << " " << j;
      for (float v : {std::fabs(c), std::fabs(s)}) {
        // The sine at j = 0 is exactly zero and would otherwise always win.
        if (v != 0.0f) smallest = std::min(smallest, v);
      }
    }
    // Past the sample count each half row is zero.
    for (int32_t j = n; j < kMaxSamples; ++j) {
      ASSERT_EQ(NoteTableEntry(table_, i, j), 0.0f);
      ASSERT_EQ(NoteTableEntry(table_, i, kMaxSamples + j), 0.0f);
    }
  }
  EXPECT_EQ(table_->minAbsEntry, smallest);
  // Rows past BinCount, up to the 256 the classic table has, read zero.
  for (int32_t i = a.BinCount; i < kMaxBins; ++i) {
    ASSERT_EQ(NoteTableEntry(table_, i, 0), 0.0f);
    ASSERT_EQ(NoteTableEntry(table_, i, kMaxSamples), 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NoteTableShapeTest, ::testing::ValuesIn(ShapeParams()), ShapeName);

TEST_F(NoteTableTest, StartsEveryRowAtCosineOneAndSineZero) {
  a.Semitones = 3;
  table_ = a.MakeNoteTable(16);
  ASSERT_NE(table_, nullptr);
  for (int32_t i = 0; i < a.BinCount; ++i) {
    EXPECT_EQ(NoteTableEntry(table_, i, 0), 1.0f);
    EXPECT_EQ(NoteTableEntry(table_, i, kMaxSamples), 0.0f);
  }
}

// Uses a local pointer because four tables are made in turn, and table_ could hold just the last
// for TearDown.
TEST_F(NoteTableTest, SubStepsMultiplyTheBins) {
  for (int32_t semitones : {0, 1, 2, 3}) {
    a.Semitones = semitones;
    NoteTableBuf* table = a.MakeNoteTable(64);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(a.BinCount, 44 * (semitones + 1));
    EXPECT_EQ(table->binCount, a.BinCount);
    FreeNoteTable(table);
  }
}

// (-1 + 1) * 44 is 0 bins, which is accepted, unlike the negative count in the refusal cases. Row
// 0 can still be read and gives zero, not the cosine 1 of a filled row.
TEST_F(NoteTableTest, NoSubStepsAtAllGivesAnEmptyTable) {
  a.Semitones = -1;
  a.SampleRate = 0;  // nothing is divided when there are no bins
  table_ = a.MakeNoteTable(2048);
  ASSERT_NE(table_, nullptr);
  EXPECT_EQ(a.BinCount, 0);
  EXPECT_EQ(NoteTableEntry(table_, 0, 0), 0.0f);
}

struct RefusalCase {
  int32_t semitones;
  int32_t n;
  int32_t binCount;  // what a.BinCount holds afterwards
};

class NoteTableRefusalTest : public NoteTableTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

// When the call throws, the assignment never happens, so table_ stays null and TearDown has
// nothing to free.
TEST_P(NoteTableRefusalTest, RefusesButSetsBinCountFirst) {
  a.Semitones = GetParam().semitones;
  EXPECT_THROW(table_ = a.MakeNoteTable(GetParam().n), std::invalid_argument);
  EXPECT_EQ(table_, nullptr);
  EXPECT_EQ(a.BinCount, GetParam().binCount);
}

// The bin counts are (semitones + 1) * 44: 5 * 44 = 220 and -2 * 44 = -88. The first three cases
// are refused for n alone, with a valid 44 bins.
INSTANTIATE_TEST_SUITE_P(OutOfRange, NoteTableRefusalTest,
                         ::testing::Values(RefusalCase{0, 0, 44}, RefusalCase{0, -5, 44},
                                           RefusalCase{0, kMaxSamples + 1, 44},
                                           RefusalCase{4, 2048, 220},  // more than a.SpecBuf holds
                                           RefusalCase{-3, 2048, -88}));

// Written as try and catch because the message is checked too, which EXPECT_THROW can't do.
TEST_F(NoteTableTest, ZeroRateRaisesTheDivisionFaultAfterSettingBinCount) {
  a.SampleRate = 0;
  a.Semitones = 1;
  try {
    table_ = a.MakeNoteTable(2048);
    FAIL() << "no fault raised";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  EXPECT_EQ(table_, nullptr);
  EXPECT_EQ(a.BinCount, 88);
}

// The pointer is passed by reference and cleared, so a second call finds null and returns false.
TEST_F(NoteTableTest, FreeReleasesOnce) {
  table_ = a.MakeNoteTable(8);
  ASSERT_NE(table_, nullptr);
  EXPECT_TRUE(FreeNoteTable(table_));
  EXPECT_EQ(table_, nullptr);
  EXPECT_FALSE(FreeNoteTable(table_));
}

}  // namespace
}  // namespace kelvane
