// The tuning as text: every field of HarmonicTuning can be read and written, and a line that
// is no field's value is refused with its number, leaving the tuning as it was.
#include "analysis/harmonic/tuning_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace kelvane {
namespace {

// Every line of `text` with its value changed: numbers scaled and shifted, whole numbers one
// up, true and false swapped.
std::string Changed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find(" = ");
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    std::string changed;
    if (value == "true" || value == "false") {
      changed = value == "true" ? "false" : "true";
    } else if (value.find_first_of(".e") == std::string::npos) {
      changed = std::to_string(std::stoi(value) + 1);
    } else {
      changed = std::to_string(std::stod(value) * 1.5 + 0.25);
    }
    out += name + " = " + changed + "\n";
  }
  return out;
}

TEST(TuningText, EveryFieldOfTheHeaderIsReadAndWritten) {
  const std::string text = TuningText(HarmonicTuning{});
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
  EXPECT_GT(fields, 40);

  // Whatever is written is read back, for every field.
  const std::string changed = Changed(text);
  HarmonicTuning tuning;
  ASSERT_EQ(ReadTuningText(changed, &tuning), std::nullopt);
  EXPECT_EQ(TuningText(tuning), TuningText([&] {
              HarmonicTuning again;
              EXPECT_EQ(ReadTuningText(TuningText(tuning), &again), std::nullopt);
              return again;
            }()));
  EXPECT_NE(TuningText(tuning), text);
  EXPECT_EQ(tuning.partials, HarmonicTuning{}.partials + 1);
  EXPECT_EQ(tuning.noteDetector, !HarmonicTuning{}.noteDetector);
  EXPECT_DOUBLE_EQ(tuning.onRatio, HarmonicTuning{}.onRatio * 1.5 + 0.25);
}

TEST(TuningText, ReadsOnlyTheNamedFieldsAndSkipsCommentsAndBlankLines) {
  HarmonicTuning tuning;
  ASSERT_EQ(ReadTuningText("# a sweep\n\n  onRatio=0.5  \r\npartials = 8\n", &tuning),
            std::nullopt);
  HarmonicTuning expected;
  expected.onRatio = 0.5;
  expected.partials = 8;
  EXPECT_EQ(TuningText(tuning), TuningText(expected));
}

TEST(TuningText, ALineThatIsNoFieldsValueIsRefusedWithItsNumber) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"onRatio = 0.5\nonRatios = 0.5\n",
       "line 2: no setting of the analysis is called 'onRatios'"},
      {"onRatio 0.5\n", "line 1: expected name = value"},
      {"\n# x\nonRatio = half\n", "line 3: onRatio must be a number, not 'half'"},
      {"onRatio = nan\n", "line 1: onRatio must be a number, not 'nan'"},
      {"onRatio =\n", "line 1: onRatio must be a number, not ''"},
      {"partials = 2.5\n", "line 1: partials must be a whole number, not '2.5'"},
      {"noteDetector = yes\n", "line 1: noteDetector must be true or false, not 'yes'"},
  };
  for (const Case& c : cases) {
    HarmonicTuning tuning;
    const auto reason = ReadTuningText(c.text, &tuning);
    ASSERT_TRUE(reason.has_value()) << c.text;
    EXPECT_EQ(*reason, c.reason);
    EXPECT_EQ(TuningText(tuning), TuningText(HarmonicTuning{})) << "changed by " << c.text;
  }
}

}  // namespace
}  // namespace kelvane
