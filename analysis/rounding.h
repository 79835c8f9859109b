// Rounding as the analysis and the texts shown of it need it.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvane {

// Round to nearest, ties to even.
inline int64_t RoundHalfEven(double value) {
  // nearbyint follows the current rounding mode, which is to-nearest-even unless changed.
  return static_cast<int64_t>(std::nearbyint(value));
}

}  // namespace kelvane
