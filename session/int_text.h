// Whole numbers and reals as the settings dialog reads and writes them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/rounding.h"

namespace kelvane {

// A text that is not a whole number: "'<text>' is not a valid integer value".
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(std::string_view text);
};

// Optional sign, then decimal digits, within 32 bits; anything else throws ConversionError.
int32_t StrToInt(std::string_view text);

// General form: at most 15 significant digits, no trailing zeros ("48.7", "182", "0.5").
std::string FloatToText(double value);

}  // namespace kelvane
