/*
 * Pins the session's conversions between text and numbers: integers are read strictly or refused
 * with an exception that quotes the input, tenths are written in general form whatever the locale,
 * and halves round to the even neighbour.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "session/int_text.h"

namespace kelvane {
namespace {

TEST(StrToInt, ReadsOptionalSignAndDecimalDigits) {
  // Both ends of int32_t are covered. The lowest is spelled as a subtraction because 2147483648
  // does not fit an int literal before the minus applies.
  const std::pair<const char*, int32_t> cases[] = {
      {"0", 0},
      {"42050", 42050},
      {"-2", -2},
      {"+7", 7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, AnythingElseNamesTheTextInItsError) {
  // 2147483648 and -2147483649 lie one past either end of int32_t, so they must be refused and not
  // wrapped.
  const char* cases[] = {"",    "-",   "+",    "six",        "12a",         " 12",
                         "12 ", "1.5", "0x10", "2147483648", "-2147483649", "99999999999999999999"};
  for (const char* text : cases) {
    try {
      StrToInt(text);
      // Reached only when StrToInt returns; the failure is not fatal, so the remaining texts are
      // still tried.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(FloatToText, WritesTheGeneralFormWithoutTrailingZeros) {
  EXPECT_EQ(FloatToText(487 / 10.0), "48.7");
  EXPECT_EQ(FloatToText(1820 / 10.0), "182");
  EXPECT_EQ(FloatToText(5 / 10.0), "0.5");
  EXPECT_EQ(FloatToText(232 / 10.0), "23.2");
}

// The status lines read the same under a locale that writes decimal commas.
TEST(FloatToText, IgnoresTheLocalesDecimalSeparator) {
  // Copied, because a later setlocale call may overwrite the string behind the returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale here (scripts/install-deps.sh makes it)";
  }
  const std::string text = FloatToText(487 / 10.0);
  // Restored before the expectation, so later tests run under the locale they started with.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "48.7");
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
}

}  // namespace
}  // namespace kelvane
