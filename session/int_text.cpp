#include "session/int_text.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kelvane {

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value") {}

int32_t StrToInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) throw ConversionError(text);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw ConversionError(text);
    value = value * 10 + (c - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) throw ConversionError(text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) throw ConversionError(text);
  return static_cast<int32_t>(value);
}

std::string FloatToText(double value) {
  // to_chars rather than printf: the same text whatever the user's locale, so that a status
  // line reads the same everywhere and "48,7" never appears beside the dialog's "48.7".
  char text[40];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  return std::string(text, result.ptr);
}

}  // namespace kelvane
