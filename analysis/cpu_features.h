// What the processor offers beyond the x86-64 baseline, asked once per process.
#pragma once

namespace kelvane {

// AVX2 together with FMA: the vector paths of the spectrum and the note table need both.
bool HasAvx2Fma();

}  // namespace kelvane
