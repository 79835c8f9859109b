/*
 * Accepts a file's sample rate with both limits included, so 1000 and 768000 pass, while 999 and
 * 768001 each come back as a one-line reason.
 */
#include "devices/audio/input_rates.h"

namespace kelvane {

std::optional<std::string> CheckInputRate(int rate) {
  if (rate < kLowestInputRate) {
    return "the sample rate " + std::to_string(rate) + " Hz is below " +
           std::to_string(kLowestInputRate) + " Hz, which no recording has";
  }
  if (rate > kHighestInputRate) {
    return "the sample rate " + std::to_string(rate) + " Hz is above " +
           std::to_string(kHighestInputRate) + " Hz, which no recording has";
  }
  return std::nullopt;
}

}  // namespace kelvane
