#include "analysis/harmonic/tuning_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <variant>

namespace kelvane {
namespace {

using Member =
    std::variant<double HarmonicTuning::*, int HarmonicTuning::*, bool HarmonicTuning::*>;

struct Field {
  const char* name;
  Member member;
};

// A field added to HarmonicTuning belongs here too (a test compares this list with the header).
constexpr Field kFields[] = {
    {"hopSeconds", &HarmonicTuning::hopSeconds},
    {"longWindowSeconds", &HarmonicTuning::longWindowSeconds},
    {"shortWindowSeconds", &HarmonicTuning::shortWindowSeconds},
    {"crossoverHz", &HarmonicTuning::crossoverHz},
    {"longWindowLean", &HarmonicTuning::longWindowLean},
    {"shortWindowLean", &HarmonicTuning::shortWindowLean},
    {"whiteningExponent", &HarmonicTuning::whiteningExponent},
    {"whiteningBandsPerOctave", &HarmonicTuning::whiteningBandsPerOctave},
    {"whiteningBandMargin", &HarmonicTuning::whiteningBandMargin},
    {"minBandHz", &HarmonicTuning::minBandHz},
    {"lowestHz", &HarmonicTuning::lowestHz},
    {"highestHz", &HarmonicTuning::highestHz},
    {"highestRateShare", &HarmonicTuning::highestRateShare},
    {"peakPowerRatio", &HarmonicTuning::peakPowerRatio},
    {"partials", &HarmonicTuning::partials},
    {"partialWeightExponent", &HarmonicTuning::partialWeightExponent},
    {"partialToleranceSemitones", &HarmonicTuning::partialToleranceSemitones},
    {"minPartials", &HarmonicTuning::minPartials},
    {"maxNotesPerFrame", &HarmonicTuning::maxNotesPerFrame},
    {"nextNoteRatio", &HarmonicTuning::nextNoteRatio},
    {"removal", &HarmonicTuning::removal},
    {"subharmonicShare", &HarmonicTuning::subharmonicShare},
    {"levelDecayDbPerSecond", &HarmonicTuning::levelDecayDbPerSecond},
    {"onsetMedianRatio", &HarmonicTuning::onsetMedianRatio},
    {"onsetMedianSeconds", &HarmonicTuning::onsetMedianSeconds},
    {"onsetPeakShare", &HarmonicTuning::onsetPeakShare},
    {"onsetHighestHz", &HarmonicTuning::onsetHighestHz},
    {"onsetRecentSeconds", &HarmonicTuning::onsetRecentSeconds},
    {"riseRatio", &HarmonicTuning::riseRatio},
    {"riseSeconds", &HarmonicTuning::riseSeconds},
    {"onRatio", &HarmonicTuning::onRatio},
    {"onConfirmSeconds", &HarmonicTuning::onConfirmSeconds},
    {"onWindowSeconds", &HarmonicTuning::onWindowSeconds},
    {"steepOnRatio", &HarmonicTuning::steepOnRatio},
    {"steepRiseRatio", &HarmonicTuning::steepRiseRatio},
    {"strongestConfirmSeconds", &HarmonicTuning::strongestConfirmSeconds},
    {"offRatio", &HarmonicTuning::offRatio},
    {"offConfirmSeconds", &HarmonicTuning::offConfirmSeconds},
    {"reattackRatio", &HarmonicTuning::reattackRatio},
    {"reattackShare", &HarmonicTuning::reattackShare},
    {"reattackMinSeconds", &HarmonicTuning::reattackMinSeconds},
    {"dampDb", &HarmonicTuning::dampDb},
    {"dampSeconds", &HarmonicTuning::dampSeconds},
    {"bendGuardSemitones", &HarmonicTuning::bendGuardSemitones},
    {"bendStepSemitones", &HarmonicTuning::bendStepSemitones},
    {"bendReachSemitones", &HarmonicTuning::bendReachSemitones},
    {"attackSeconds", &HarmonicTuning::attackSeconds},
    {"velocityCentre", &HarmonicTuning::velocityCentre},
    {"velocityPerDb", &HarmonicTuning::velocityPerDb},
    {"attackMeanWeight", &HarmonicTuning::attackMeanWeight},
    {"noteDetector", &HarmonicTuning::noteDetector},
    {"detectorPeak", &HarmonicTuning::detectorPeak},
    {"detectorRecentSeconds", &HarmonicTuning::detectorRecentSeconds},
    {"detectorConfirm", &HarmonicTuning::detectorConfirm},
    {"detectorStart", &HarmonicTuning::detectorStart},
    {"detectorStartSounding", &HarmonicTuning::detectorStartSounding},
    {"detectorRestrike", &HarmonicTuning::detectorRestrike},
    {"detectorHold", &HarmonicTuning::detectorHold},
};

std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Reads `value` into `member` of `tuning`; false when it is no value of the field's type.
bool SetField(const Member& member, std::string_view value, HarmonicTuning* tuning) {
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  if (const auto* d = std::get_if<double HarmonicTuning::*>(&member)) {
    double v = 0;
    const auto [rest, error] = std::from_chars(begin, end, v);
    if (error != std::errc() || rest != end || !std::isfinite(v)) return false;
    tuning->** d = v;
    return true;
  }
  if (const auto* i = std::get_if<int HarmonicTuning::*>(&member)) {
    int v = 0;
    const auto [rest, error] = std::from_chars(begin, end, v);
    if (error != std::errc() || rest != end) return false;
    tuning->** i = v;
    return true;
  }
  const auto b = std::get<bool HarmonicTuning::*>(member);
  if (value != "true" && value != "false") return false;
  tuning->*b = value == "true";
  return true;
}

const char* TypeName(const Member& member) {
  if (std::holds_alternative<double HarmonicTuning::*>(member)) return "a number";
  if (std::holds_alternative<int HarmonicTuning::*>(member)) return "a whole number";
  return "true or false";
}

}  // namespace

std::optional<std::string> ReadTuningText(std::string_view text, HarmonicTuning* tuning) {
  HarmonicTuning read = *tuning;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto newline = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return at + "expected name = value";
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (name == f.name) field = &f;
    }
    if (field == nullptr)
      return at + "no setting of the analysis is called '" + std::string(name) + "'";
    if (!SetField(field->member, value, &read)) {
      return at + std::string(name) + " must be " + TypeName(field->member) + ", not '" +
             std::string(value) + "'";
    }
  }
  *tuning = read;
  return std::nullopt;
}

std::string TuningText(const HarmonicTuning& tuning) {
  std::string text;
  for (const Field& f : kFields) {
    text += f.name;
    text += " = ";
    if (const auto* d = std::get_if<double HarmonicTuning::*>(&f.member)) {
      char buffer[32];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, tuning.**d);
      text.append(buffer, end);
    } else if (const auto* i = std::get_if<int HarmonicTuning::*>(&f.member)) {
      text += std::to_string(tuning.**i);
    } else {
      text += tuning.*std::get<bool HarmonicTuning::*>(f.member) ? "true" : "false";
    }
    text += '\n';
  }
  return text;
}

}  // namespace kelvane
