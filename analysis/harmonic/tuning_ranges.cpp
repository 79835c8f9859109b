/*
 * Holds one table that ties a constant's name to its member pointer, inclusive bounds and unit,
 * and answers questions about a tuning by walking it. CheckTuning reads the fields through
 * KeyValue and, at the first one out of bounds, builds its message from RangeText and Number.
 * TuningKeys hands out the same table, so the text reader and writer share the names and limits
 * used by the check. The member pointer's type tells whole numbers from reals, so no separate type
 * tag has to be kept in step.
 */
#include "analysis/harmonic/tuning_ranges.h"

#include <charconv>
#include <cmath>

#include "analysis/harmonic/salience.h"

namespace kelvane {
namespace {

using T = HarmonicTuning;

// A field added to HarmonicTuning belongs here too (a test compares this list with the header).
// Windows, hops and the spans of running statistics are bounded so that no buffer grows past a
// few hundred kilobytes and no hop costs more than a few times its default; thresholds on a
// ratio or a probability reach past where they would never be met, so that a sweep can turn a
// rule off.
constexpr TuningKey kKeys[] = {
    {"hopSeconds", &T::hopSeconds, 0.001, 0.05, " s"},
    {"longWindowSeconds", &T::longWindowSeconds, 0.005, 0.25, " s"},
    {"shortWindowSeconds", &T::shortWindowSeconds, 0.005, 0.25, " s"},
    {"crossoverHz", &T::crossoverHz, 20, 20000, " Hz"},
    {"longWindowLean", &T::longWindowLean, 0.1, 10, ""},
    {"shortWindowLean", &T::shortWindowLean, 0.1, 10, ""},
    {"whiteningExponent", &T::whiteningExponent, 0, 2, ""},
    {"whiteningBandsPerOctave", &T::whiteningBandsPerOctave, 0.5, 24, ""},
    {"whiteningBandMargin", &T::whiteningBandMargin, 1, 4, ""},
    {"minBandHz", &T::minBandHz, 0, 2000, " Hz"},
    {"lowestHz", &T::lowestHz, 20, 1000, " Hz"},
    {"highestHz", &T::highestHz, 1000, 40000, " Hz"},
    {"highestRateShare", &T::highestRateShare, 0.1, 0.5, ""},
    {"peakPowerRatio", &T::peakPowerRatio, 0, 100, ""},
    {"partials", &T::partials, 1, kMaxPartials, ""},
    {"partialWeightExponent", &T::partialWeightExponent, 0, 4, ""},
    {"partialToleranceSemitones", &T::partialToleranceSemitones, 0, 1, " semitones"},
    {"minPartials", &T::minPartials, 0, kMaxPartials, ""},
    {"partialPresence", &T::partialPresence, 0, 1, ""},
    {"maxNotesPerFrame", &T::maxNotesPerFrame, 1, kMaxNotesPerFrame, ""},
    {"nextNoteRatio", &T::nextNoteRatio, 0, 1, ""},
    {"removal", &T::removal, 0, 1, ""},
    {"subharmonicShare", &T::subharmonicShare, 0, 10, ""},
    {"levelDecayDbPerSecond", &T::levelDecayDbPerSecond, 0, 200, " dB/s"},
    {"onsetMedianRatio", &T::onsetMedianRatio, 0, 100, ""},
    {"onsetMedianSeconds", &T::onsetMedianSeconds, 0.01, 2, " s"},
    {"onsetPeakShare", &T::onsetPeakShare, 0, 1, ""},
    {"onsetHighestHz", &T::onsetHighestHz, 100, 40000, " Hz"},
    {"onsetRecentSeconds", &T::onsetRecentSeconds, 0, 2, " s"},
    {"riseRatio", &T::riseRatio, 0, 100, ""},
    {"riseSeconds", &T::riseSeconds, 0, 1, " s"},
    {"onRatio", &T::onRatio, 0, 100, ""},
    {"onConfirmSeconds", &T::onConfirmSeconds, 0, 1, " s"},
    {"onWindowSeconds", &T::onWindowSeconds, 0, 1, " s"},
    {"steepOnRatio", &T::steepOnRatio, 0, 100, ""},
    {"steepRiseRatio", &T::steepRiseRatio, 0, 1000, ""},
    {"strongestConfirmSeconds", &T::strongestConfirmSeconds, 0, 1, " s"},
    {"offRatio", &T::offRatio, 0, 100, ""},
    {"offConfirmSeconds", &T::offConfirmSeconds, 0, 1, " s"},
    {"reattackRatio", &T::reattackRatio, 0, 100, ""},
    {"reattackShare", &T::reattackShare, 0, 1, ""},
    {"reattackMinSeconds", &T::reattackMinSeconds, 0, 2, " s"},
    {"dampDb", &T::dampDb, 0, 120, " dB"},
    {"dampSeconds", &T::dampSeconds, 0, 1, " s"},
    {"bendGuardSemitones", &T::bendGuardSemitones, 0, 12, " semitones"},
    {"bendStepSemitones", &T::bendStepSemitones, 0, 2, " semitones"},
    {"bendReachSemitones", &T::bendReachSemitones, 0, 12, " semitones"},
    {"attackSeconds", &T::attackSeconds, 0, 1, " s"},
    {"velocityCentre", &T::velocityCentre, 1, 127, ""},
    {"velocityPerDb", &T::velocityPerDb, 0, 20, ""},
    {"attackMeanWeight", &T::attackMeanWeight, 0, 1, ""},
    {"detectorPeak", &T::detectorPeak, 0, 2, ""},
    {"detectorRecentSeconds", &T::detectorRecentSeconds, 0, 2, " s"},
    {"detectorConfirm", &T::detectorConfirm, 0, 2, ""},
    {"detectorStart", &T::detectorStart, 0, 2, ""},
    {"detectorStartSounding", &T::detectorStartSounding, 0, 2, ""},
    {"detectorRestrike", &T::detectorRestrike, 0, 2, ""},
    {"detectorHold", &T::detectorHold, 0, 2, ""},
};

// The shortest text that reads back as the same double, whatever the locale: 0.05 gives "0.05" and
// 20000 gives "20000", with no trailing zeros.
std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, sign and exponent included, so 32
  // leave room.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the string is built from the two ends.
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it or
// pointers to its entries.
std::span<const TuningKey> TuningKeys() {
  return kKeys;
}

// Leaves the sentence open at its end, so that a caller can append ", not " and the refused value.
std::string RangeText(const TuningKey& key) {
  // The range alone would not show that a fraction is refused, so for an int field the text says
  // so.
  const bool whole = std::holds_alternative<int HarmonicTuning::*>(key.member);
  return std::string(key.name) + " must be " + (whole ? "a whole number " : "") + "from " +
         Number(key.low) + " to " + Number(key.high) + key.unit;
}

// An int converts to double exactly, so one comparison serves both kinds of field.
double KeyValue(const TuningKey& key, const HarmonicTuning& tuning) {
  // d points at the variant's member pointer: the second star yields that member pointer, and ".*"
  // applies it to the tuning.
  if (const auto* d = std::get_if<double HarmonicTuning::*>(&key.member)) return tuning.**d;
  return tuning.*std::get<int HarmonicTuning::*>(key.member);
}

// Both bounds are allowed values. With hopSeconds at 0.1 the answer is "hopSeconds must be from
// 0.001 to 0.05 s, not 0.1", and later fields are not looked at. Fields are judged one at a time,
// not against each other.
std::optional<std::string> CheckTuning(const HarmonicTuning& tuning) {
  for (const TuningKey& key : kKeys) {
    const double value = KeyValue(key, tuning);
    // Written so that a value that is not a number fails too.
    if (!(value >= key.low && value <= key.high)) return RangeText(key) + ", not " + Number(value);
  }
  return std::nullopt;
}

}  // namespace kelvane
