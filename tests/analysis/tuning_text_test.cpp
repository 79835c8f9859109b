// The tuning as text: every field of HarmonicTuning can be read and written, and a line that
// is no field's value, or a value outside the field's range, is refused with its number,
// leaving the tuning as it was.
#include "analysis/harmonic/tuning_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <variant>

#include "analysis/harmonic/tuning_ranges.h"

namespace kelvane {
namespace {

// Every line of `text` with its value changed within its range: numbers half way to the top
// of the range, whole numbers one up (or down at the top), true and false swapped.
std::string Changed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find(" = ");
    // Relies on the exact " = " that TuningText writes: "partials = 8" gives the name "partials"
    // and, three characters further on, the value "8".
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    std::string changed;
    // Truth values have no range to look up, so they are handled before the search; noteDetector,
    // a member of TuningFile itself and not of its tuning, takes this way too.
    if (value == "true" || value == "false") {
      changed = value == "true" ? "false" : "true";
    } else {
      const TuningKey* key = nullptr;
      for (const TuningKey& k : TuningKeys()) {
        if (name == k.name) key = &k;
      }
      EXPECT_NE(key, nullptr) << name;
      // EXPECT_NE lets the test run on, so an unknown name is reported and its line dropped before
      // the null key could be read.
      if (key == nullptr) continue;
      // The kind of member pointer tells whole numbers from the rest. With partials ranging from 1
      // to 16, 8 becomes 9 and 16 becomes 15, both still within the range.
      if (std::holds_alternative<int HarmonicTuning::*>(key->member)) {
        const int n = std::stoi(value);
        changed = std::to_string(n < key->high ? n + 1 : n - 1);
      } else {
        // The mean of a value and the top of its range stays in the range: 0.05 with a top of 0.25
        // gives 0.15. std::to_string keeps six decimals, hence the tolerance in the check of
        // onRatio below.
        changed = std::to_string((std::stod(value) + key->high) / 2);
      }
    }
    out += name + " = " + changed + "\n";
  }
  return out;
}

TEST(TuningText, EveryFieldOfTheHeaderIsReadAndWritten) {
  TuningFile defaults;
  // noteDetector is optional; it is set here so that the text has a line for it, which Changed
  // turns to false.
  defaults.noteDetector = true;
  const std::string text = TuningText(defaults);
  // With a line break in front, the first line is found by the same search as the others, and a
  // name that is only the tail of another cannot match.
  const std::string lines = "\n" + text;
  std::ifstream header(std::string(KELVANE_SOURCE_DIR) + "/analysis/harmonic/harmonic_tuning.h");
  const std::string source(std::istreambuf_iterator<char>(header), {});
  const std::regex field(R"(\n\s+(?:double|int|bool)\s+(\w+)\s*=)");
  int fields = 0;
  for (std::sregex_iterator it(source.begin(), source.end(), field), end; it != end; ++it) {
    ++fields;
    EXPECT_NE(lines.find("\n" + (*it)[1].str() + " = "), std::string::npos)
        << (*it)[1] << " is missing from the text";
  }
  // An unreadable header or a pattern that matches nothing would leave the loop empty and passing;
  // this bound makes the test fail then.
  EXPECT_GT(fields, 40);
  EXPECT_EQ(static_cast<int>(TuningKeys().size()), fields);

  // Whatever is written is read back, for every field.
  const std::string changed = Changed(text);
  TuningFile file;
  ASSERT_EQ(ReadTuningText(changed, &file), std::nullopt);
  EXPECT_EQ(TuningText(file), TuningText([&] {
              TuningFile again;
              EXPECT_EQ(ReadTuningText(TuningText(file), &again), std::nullopt);
              return again;
            }()));
  // Guards the round trip above, which a reader that ignored its input would pass too.
  EXPECT_NE(TuningText(file), text);
  EXPECT_EQ(file.tuning.partials, HarmonicTuning{}.partials + 1);
  EXPECT_EQ(file.noteDetector, std::optional<bool>(false));
  const TuningKey& onRatio =
      *std::find_if(TuningKeys().begin(), TuningKeys().end(),
                    [](const TuningKey& k) { return k.name == std::string("onRatio"); });
  EXPECT_NEAR(file.tuning.onRatio, (HarmonicTuning{}.onRatio + onRatio.high) / 2, 1e-6);
}

TEST(TuningText, ReadsOnlyTheNamedFieldsAndSkipsCommentsAndBlankLines) {
  TuningFile file;
  ASSERT_EQ(ReadTuningText("# a sweep\n\n  onRatio=0.5  \r\npartials = 8\n", &file), std::nullopt);
  TuningFile expected;
  expected.tuning.onRatio = 0.5;
  expected.tuning.partials = 8;
  EXPECT_EQ(TuningText(file), TuningText(expected));
  EXPECT_FALSE(file.noteDetector.has_value());
}

TEST(TuningText, ALineThatIsNoFieldsValueIsRefusedWithItsNumber) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Line numbers count from 1 and include blank and comment lines. 1e300 is a number, so its
  // message names the range; 99999999999 does not fit a 32-bit int and is refused as no whole
  // number, without the range. The name of 50 characters is cut to 40 and three dots.
  const Case cases[] = {
      {"onRatio = 0.5\nonRatios = 0.5\n",
       "line 2: no setting of the analysis is called 'onRatios'"},
      {"onRatio 0.5\n", "line 1: expected name = value"},
      {"\n# x\nonRatio = half\n", "line 3: onRatio must be a number, not 'half'"},
      {"onRatio = nan\n", "line 1: onRatio must be a number, not 'nan'"},
      {"onRatio =\n", "line 1: onRatio must be a number, not ''"},
      {"partials = 2.5\n", "line 1: partials must be a whole number, not '2.5'"},
      {"noteDetector = yes\n", "line 1: noteDetector must be true or false, not 'yes'"},
      {"longWindowSeconds = 1e300\n",
       "line 1: longWindowSeconds must be from 0.005 to 0.25 s, not '1e300'"},
      {"shortWindowSeconds = -5\n",
       "line 1: shortWindowSeconds must be from 0.005 to 0.25 s, not '-5'"},
      {"onsetMedianSeconds = 1e9\n",
       "line 1: onsetMedianSeconds must be from 0.01 to 2 s, not '1e9'"},
      {"partials = 0\n", "line 1: partials must be a whole number from 1 to 16, not '0'"},
      {"partials = 99999999999\n", "line 1: partials must be a whole number, not '99999999999'"},
      // What the line says is shown short and printable, whatever it holds.
      {"onRatio = \x1b[2J\x07\n", "line 1: onRatio must be a number, not '\\x1b[2J\\x07'"},
      {"onRatio = 0.5\nx123456789x123456789x123456789x123456789x123456789 = 1\n",
       "line 2: no setting of the analysis is called "
       "'x123456789x123456789x123456789x123456789...'"},
  };
  for (const Case& c : cases) {
    TuningFile file;
    const auto reason = ReadTuningText(c.text, &file);
    ASSERT_TRUE(reason.has_value()) << c.text;
    EXPECT_EQ(*reason, c.reason);
    EXPECT_EQ(TuningText(file), TuningText(TuningFile{})) << "changed by " << c.text;
  }
}

}  // namespace
}  // namespace kelvane
