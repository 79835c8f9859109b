/*
 * Queries the CPU on the first call; concurrent first callers wait for that one answer.
 */
#include "analysis/cpu_features.h"

namespace kelvane {

bool HasAvx2Fma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

}  // namespace kelvane
