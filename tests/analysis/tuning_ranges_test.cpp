// The tuning's ranges: the defaults lie inside them, the analyser runs at either end of every
// range (under the sanitizers in CI this is where a window or a hop too large or too small
// would write past a buffer), and a constant outside its range is refused when the analyser is
// made, before anything is sized from it.
#include "analysis/harmonic/tuning_ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"
#include "tests/support/plucked_strings.h"

namespace kelvane {
namespace {

struct CountingSink : NoteEventSink {
  void OnNoteEvent(const NoteEvent&) override { ++events; }
  int events = 0;
};

HarmonicTuning With(const TuningKey& key, double value) {
  HarmonicTuning tuning;
  if (const auto* d = std::get_if<double HarmonicTuning::*>(&key.member)) {
    tuning.** d = value;
  } else {
    tuning.*std::get<int HarmonicTuning::*>(key.member) = static_cast<int>(value);
  }
  return tuning;
}

TEST(TuningRanges, TheDefaultsLieInsideTheirRanges) {
  EXPECT_EQ(CheckTuning(HarmonicTuning{}), std::nullopt);
  for (const TuningKey& key : TuningKeys()) {
    EXPECT_LT(key.low, key.high) << key.name;
  }
}

TEST(TuningRanges, TheAnalyserRunsAtEitherEndOfEveryRange) {
  // The highest rate makes the largest buffers; a tenth of a second of two plucks passes every
  // stage of a hop.
  HarmonicSettings settings;
  settings.sampleRate = kHighestHarmonicRate;
  const std::vector<float> signal = testing::RenderPlucks(
      {{52, 0.01, 0.08, 0.5}, {64, 0.03, 0.05, 0.5}}, kHighestHarmonicRate, 0.1);
  for (const TuningKey& key : TuningKeys()) {
    for (const double end : {key.low, key.high}) {
      SCOPED_TRACE(std::string(key.name) + " = " + std::to_string(end));
      const HarmonicTuning tuning = With(key, end);
      ASSERT_EQ(CheckTuning(tuning), std::nullopt);
      HarmonicAnalyser analyser(settings, tuning);
      CountingSink sink;
      analyser.Feed(signal.data(), signal.size(), sink);
      analyser.Finish(sink);
      EXPECT_GT(analyser.Hops(), 0u);
    }
  }
}

TEST(TuningRanges, AConstantOutsideItsRangeIsRefusedWhenTheAnalyserIsMade) {
  struct Case {
    const char* key;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {"longWindowSeconds", 1e300, "longWindowSeconds must be from 0.005 to 0.25 s, not 1e+300"},
      {"longWindowSeconds", -5, "longWindowSeconds must be from 0.005 to 0.25 s, not -5"},
      {"shortWindowSeconds", 100000, "shortWindowSeconds must be from 0.005 to 0.25 s"},
      {"hopSeconds", 0, "hopSeconds must be from 0.001 to 0.05 s, not 0"},
      {"onsetMedianSeconds", 1e9, "onsetMedianSeconds must be from 0.01 to 2 s"},
      {"attackSeconds", 1e9, "attackSeconds must be from 0 to 1 s"},
      {"onRatio", std::numeric_limits<double>::quiet_NaN(), "onRatio must be from 0 to 100"},
      {"partials", 0, "partials must be a whole number from 1 to 16, not 0"},
      {"maxNotesPerFrame", -1, "maxNotesPerFrame must be a whole number from 1 to 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const TuningKey* key = nullptr;
    for (const TuningKey& k : TuningKeys()) {
      if (k.name == std::string(c.key)) key = &k;
    }
    ASSERT_NE(key, nullptr);
    const HarmonicTuning tuning = With(*key, c.value);
    try {
      HarmonicAnalyser analyser(HarmonicSettings{}, tuning);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kelvane
