// The rates of recordings the programs take from a file: below or above these no recording is
// made, the resamplers' growth stays bounded, and the classic's resampler takes every one.
#pragma once

#include <optional>
#include <string>

namespace kelvane {

inline constexpr int kLowestInputRate = 1000;
inline constexpr int kHighestInputRate = 768000;

// Why a recording at `rate` is refused, or nothing.
std::optional<std::string> CheckInputRate(int rate);

}  // namespace kelvane
