/*
 * Keeps a copy of the applied settings and makes each harmonic run from it, turning an unusable
 * rate or a failed construction into an error message and a null run.
 */
#include "session/harmonic_analysis.h"

#include <exception>
#include <string>

#include "analysis/harmonic/harmonic_analyser.h"
#include "session/harmonic_run.h"
#include "session/int_text.h"

namespace kelvane {

bool HarmonicAnalysis::Apply(const Settings& settings) {
  settings_ = settings;
  ui_.SetSt1("Harmonic Analysis");
  return true;
}

std::unique_ptr<LiveRun> HarmonicAnalysis::MakeRun(double rate) {
  // Written as a negated range so that a NaN rate is refused as well.
  if (!(rate >= kLowestHarmonicRate && rate <= kHighestHarmonicRate)) {
    ui_.ShowError("The audio device runs at " + FloatToText(rate) +
                      " Hz; the harmonic analysis takes 22050 to 192000 Hz.",
                  kWaveInOpenError);
    return nullptr;
  }
  try {
    return std::make_unique<HarmonicRun>(settings_, rate, view_, out_);
  } catch (const std::exception& e) {
    ui_.ShowError(std::string("The harmonic analysis could not start: ") + e.what(),
                  kWaveInOpenError);
    return nullptr;
  }
}

}  // namespace kelvane
