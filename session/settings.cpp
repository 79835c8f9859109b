/*
 * Reads, checks and writes back the settings as text. ReadSetting parses one text and stores it
 * only once it is accepted, CheckSettings then tests the whole struct, including limits that
 * depend on the chosen analysis, and SettingText gives the text form of a stored value. The
 * reading and the checking share the same range constants and range sentences, so a limit changed
 * here changes for both and in the message too. Failures come back as a reason without a final
 * full stop, which SettingSentence turns into a sentence; an empty optional means success.
 */
#include "session/settings.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "analysis/harmonic/channel_voicing.h"
#include "devices/contract/wave_format.h"
#include "session/int_text.h"

namespace kelvane {

namespace {

using Reason = std::optional<std::string>;

// Cast once here so that the capture limit fits the int32_t fields of WholeRange.
constexpr auto kHighestRateHz = static_cast<int32_t>(kMaxCaptureRate);

// A whole number's range and how a reason names it.
struct WholeRange {
  // Starts the reason, so it is in lower case and has its article; SettingSentence raises the
  // first letter.
  const char* what;
  int32_t low;
  int32_t high;
  // Appended straight after the upper limit, so it brings its own leading space, or is empty when
  // the number needs no unit.
  const char* unit;
};

// The ranges, stated here once.
constexpr WholeRange kPolyphonyRange{"the polyphony", 1, kMaxClassicPolyphony, " notes"};
constexpr WholeRange kOctaveRange{"the octave shift", -3, 3, " octaves"};
constexpr WholeRange kRateRange{"the sampling rate", 1, kHighestRateHz, " Hz"};
constexpr WholeRange kSemitoneRange{"the steps between semitones", 0, 3, ""};
constexpr WholeRange kTransposeRange{"the transposition", -12, 12, " semitones"};

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// For the octave shift this gives "the octave shift must be a whole number from -3 to 3 octaves";
// callers add ", not" and the refused value.
std::string RangeText(const WholeRange& r) {
  return r.what + std::string(" must be a whole number from ") + std::to_string(r.low) + " to " +
         std::to_string(r.high) + r.unit;
}

// Turns StrToInt's ConversionError into an empty result, so that a mistyped number becomes a
// reason and not an exception in the caller.
std::optional<int32_t> WholeNumber(std::string_view text) {
  try {
    return StrToInt(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

// Both limits are included. The range is tested before the write, so a refused text leaves the
// target field untouched; the reason quotes the text as it was passed in.
Reason ReadWhole(const WholeRange& range, std::string_view text, int32_t* out) {
  const std::optional<int32_t> n = WholeNumber(text);
  if (!n || *n < range.low || *n > range.high) return RangeText(range) + ", not " + Quoted(text);
  *out = *n;
  return std::nullopt;
}

// The same test as ReadWhole for a number already stored: a polyphony of 0 gives "the polyphony
// must be a whole number from 1 to 128 notes, not 0".
Reason CheckWhole(const WholeRange& range, int32_t value) {
  if (value >= range.low && value <= range.high) return std::nullopt;
  return RangeText(range) + ", not " + std::to_string(value);
}

// The result is a view into the caller's characters, not a copy, so it must not outlive them. The
// casts are needed because isspace is undefined for a negative char, which a byte above 0x7F can
// be. A text of spaces alone becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Only the text: whether the folder is there is asked when a take begins, so that a folder on
// a disk that is away for now does not throw away every other kept setting.
Reason CheckRecordFolderText(std::string_view folder) {
  // Empty is a valid value: it selects the default folder.
  if (folder.empty()) return std::nullopt;
  if (folder.front() != '/') {
    return "the record folder must be an absolute path, not " + Quoted(folder);
  }
  for (const char c : folder) {
    // Without the cast, bytes above 0x7F, as in UTF-8 names, would be negative where char is
    // signed and be refused as control characters. The reason does not quote the folder, since a
    // line break in it would split the one-line message.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::string("the record folder must not hold control characters");
    }
  }
  return std::nullopt;
}

// Compares without regard to case, but lowers only `text`: `word` must be given in lower case.
// "MPE" matches the word "mpe", while a word written "MPE" would match nothing.
bool SameLetters(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// These ranges are plain C strings, so the callers bracket the ", not " part to make it a
// std::string first; two C strings cannot be joined with a plus.
const char* const kBlockRange =
    "the block size must be a whole number from 1 to 8194 samples (larger is taken as 8192)";
const char* const kChannelRange = "the channel must be a MIDI channel from 1 to 16, or MPE";
// Built on demand from the gate's own limits, so the message follows them when they change.
std::string GateRange() {
  return "the gate must be a level from " + FloatToText(kLowestGate.value) + " to " +
         FloatToText(kHighestGate.value) + " dBFS";
}
const char* const kReferenceRange = "the reference pitch must be an A4 from 415 to 466 Hz";
const char* const kVelocityRange =
    "the velocity must be soft, normal, hard or a fixed velocity from 1 to 127";

// An on/off switch's text, or nothing.
std::optional<bool> Switch(std::string_view text) {
  const std::string_view t = Trimmed(text);
  if (SameLetters(t, "on")) return true;
  if (SameLetters(t, "off")) return false;
  return std::nullopt;
}

// A number in the text's whole length, or nothing.
std::optional<double> Decimal(std::string_view text) {
  const std::string_view t = Trimmed(text);
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The end test refuses trailing text such as "440 Hz", which from_chars would otherwise read as
  // 440. The isfinite test is there because from_chars also accepts "inf" and "nan".
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Both ends are included, and a NaN fails both comparisons, so it counts as out of range.
bool ReferenceInRange(double hz) {
  return hz >= kLowestReferenceHz && hz <= kHighestReferenceHz;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new setting missing here. The empty string is reached only by a value outside the enum.
const char* SettingName(Setting setting) {
  switch (setting) {
    case Setting::kAnalysis:
      return "analysis";
    case Setting::kPolyphony:
      return "polyphony";
    case Setting::kOctave:
      return "octave";
    case Setting::kRate:
      return "rate";
    case Setting::kBlock:
      return "buffer";
    case Setting::kBits:
      return "bits";
    case Setting::kSemitones:
      return "semitones";
    case Setting::kChannel:
      return "channel";
    case Setting::kGate:
      return "gate";
    case Setting::kDetector:
      return "detector";
    case Setting::kReference:
      return "reference";
    case Setting::kTunerOnly:
      return "tuner-only";
    case Setting::kTranspose:
      return "transpose";
    case Setting::kVelocity:
      return "velocity";
    case Setting::kBend:
      return "bend";
    case Setting::kRecordFolder:
      return "record-folder";
  }
  return "";
}

bool SettingApplies(Setting setting, AnalysisKind analysis) {
  switch (setting) {
    case Setting::kRate:
    case Setting::kBlock:
    case Setting::kBits:
    case Setting::kSemitones:
      return analysis == AnalysisKind::kClassic;
    case Setting::kChannel:
    case Setting::kGate:
    case Setting::kDetector:
    case Setting::kReference:
    case Setting::kTunerOnly:
    case Setting::kTranspose:
    case Setting::kVelocity:
    case Setting::kBend:
      return analysis == AnalysisKind::kHarmonic;
    // The analysis itself, the polyphony, the octave shift and the record folder matter to both. A
    // new setting also lands here until it is given a case.
    default:
      return true;
  }
}

// Each case parses into a local or through ReadWhole and assigns last, which is what keeps the
// struct unchanged on a refusal. Only the text's own range is tested here; a limit that depends on
// another setting waits for CheckSettings, so settings can be read in any order.
std::optional<std::string> ReadSetting(Setting setting, std::string_view text, Settings* settings) {
  switch (setting) {
    case Setting::kAnalysis:
      if (SameLetters(text, "classic")) {
        settings->analysis = AnalysisKind::kClassic;
      } else if (SameLetters(text, "harmonic")) {
        settings->analysis = AnalysisKind::kHarmonic;
      } else {
        return "the analysis must be classic or harmonic, not " + Quoted(text);
      }
      return std::nullopt;
    case Setting::kPolyphony:
      // Takes up to 128 whichever analysis is chosen: 20 is accepted here and refused by
      // CheckSettings if the analysis is harmonic.
      return ReadWhole(kPolyphonyRange, text, &settings->polyphony);
    case Setting::kOctave:
      return ReadWhole(kOctaveRange, text, &settings->octaveShift);
    case Setting::kRate:
      return ReadWhole(kRateRange, text, &settings->sampleRateHz);
    case Setting::kBlock: {
      const std::optional<int32_t> n = WholeNumber(text);
      if (!n || *n < 1) return kBlockRange + (", not " + Quoted(text));
      // Too large a block is replaced, not refused: 9000 becomes 8192, while 8193 and 8194 are
      // within the limit and stay as they are.
      settings->blockSamples = *n > kLargestBlockSamples ? kOversizeBlockSamples : *n;
      return std::nullopt;
    }
    case Setting::kBits:
      // Compared as written, with no number parsed, so "08" is refused.
      if (text != "8" && text != "16")
        return "the sample width must be 8 or 16 bits, not " + Quoted(text);
      settings->sampleBits = text == "8" ? 8 : 16;
      return std::nullopt;
    case Setting::kSemitones:
      return ReadWhole(kSemitoneRange, text, &settings->semitoneSteps);
    case Setting::kChannel: {
      const std::string_view t = Trimmed(text);
      // Tested before the number, since the letters would fail the parse below.
      if (SameLetters(t, "mpe")) {
        settings->midiChannel = kMpeChannel;
        return std::nullopt;
      }
      int channel = 0;
      const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), channel);
      // The whole trimmed text must be the number, so "3a" is refused although from_chars reads a
      // 3 from it; 0 and 17 fail the range.
      if (t.empty() || error != std::errc() || end != t.data() + t.size() || channel < 1 ||
          channel > 16) {
        return kChannelRange + (", not " + Quoted(text));
      }
      settings->midiChannel = channel;
      return std::nullopt;
    }
    case Setting::kGate: {
      const std::string_view t = Trimmed(text);
      Decibels gate;
      const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), gate.value);
      // The value was parsed into a local, so a number outside the gate's range never reaches the
      // settings.
      if (t.empty() || error != std::errc() || end != t.data() + t.size() || !InGateRange(gate)) {
        return GateRange() + ", not " + Quoted(text);
      }
      settings->gate = gate;
      return std::nullopt;
    }
    case Setting::kDetector:
      if (SameLetters(text, "on")) {
        settings->noteDetector = true;
      } else if (SameLetters(text, "off")) {
        settings->noteDetector = false;
      } else {
        return "the note detector must be on or off, not " + Quoted(text);
      }
      return std::nullopt;
    case Setting::kReference: {
      const std::optional<double> hz = Decimal(text);
      // The order matters: the optional may be read only once it is known to hold a number.
      if (!hz || !ReferenceInRange(*hz)) return kReferenceRange + (", not " + Quoted(text));
      settings->referenceHz = *hz;
      return std::nullopt;
    }
    case Setting::kTunerOnly: {
      const std::optional<bool> on = Switch(text);
      if (!on) return "the tuner-only switch must be on or off, not " + Quoted(text);
      settings->tunerOnly = *on;
      return std::nullopt;
    }
    case Setting::kTranspose:
      // Trimmed before the call, so a refusal quotes the text without its outer spaces.
      return ReadWhole(kTransposeRange, Trimmed(text), &settings->transposeSemitones);
    case Setting::kVelocity: {
      const std::string_view t = Trimmed(text);
      const std::pair<const char*, VelocityCurve> curves[] = {{"soft", VelocityCurve::kSoft},
                                                              {"normal", VelocityCurve::kNormal},
                                                              {"hard", VelocityCurve::kHard}};
      // The curve names are tried first and a number after them. Choosing a named curve leaves
      // fixedVelocity alone, so the last fixed value stays in the struct.
      for (const auto& [name, curve] : curves) {
        if (SameLetters(t, name)) {
          settings->velocityCurve = curve;
          return std::nullopt;
        }
      }
      const std::optional<int32_t> fixed = WholeNumber(t);
      if (!fixed || *fixed < 1 || *fixed > 127) return kVelocityRange + (", not " + Quoted(text));
      // A number sets two fields: "90" selects the fixed curve and stores 90 as its velocity. Both
      // are written only after the range test.
      settings->velocityCurve = VelocityCurve::kFixed;
      settings->fixedVelocity = *fixed;
      return std::nullopt;
    }
    case Setting::kBend: {
      const std::optional<bool> on = Switch(text);
      if (!on) return "the single channel's bend must be on or off, not " + Quoted(text);
      settings->bendOneNote = *on;
      return std::nullopt;
    }
    case Setting::kRecordFolder: {
      const std::string_view t = Trimmed(text);
      // Checked after trimming, so a text of spaces alone is stored as empty and selects the
      // default folder.
      if (auto r = CheckRecordFolderText(t)) return r;
      settings->recordFolder = std::string(t);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Stops at the first failure, so one reason is returned even when several values are wrong. The
// folder, polyphony and octave shift are checked for both analyses, then only the fields of the
// chosen one: an unusable classic rate does not stop a harmonic run, nor a bad gate a classic one.
std::optional<std::string> CheckSettings(const Settings& s) {
  if (auto r = CheckRecordFolderText(s.recordFolder)) return r;
  if (auto r = CheckWhole(kPolyphonyRange, s.polyphony)) return r;
  // The range check above allows up to 128, so this narrows it to 15 for the harmonic analysis: 16
  // passes the first test and is refused here.
  if (s.Harmonic() && s.polyphony > kMaxHarmonicPolyphony) {
    return "the harmonic analysis takes a polyphony from 1 to " +
           std::to_string(kMaxHarmonicPolyphony) + " notes, not " + std::to_string(s.polyphony);
  }
  // Every analysed note, shifted, must be a MIDI note number.
  if (auto r = CheckWhole(kOctaveRange, s.octaveShift)) return r;
  if (s.Harmonic()) {
    // The MPE value is let through by name, apart from the numbered range.
    if (s.midiChannel != kMpeChannel && (s.midiChannel < 1 || s.midiChannel > 16)) {
      return kChannelRange + (", not " + std::to_string(s.midiChannel));
    }
    if (!InGateRange(s.gate)) return GateRange() + ", not " + FloatToText(s.gate.value);
    if (!ReferenceInRange(s.referenceHz)) {
      return kReferenceRange + (", not " + FloatToText(s.referenceHz));
    }
    if (auto r = CheckWhole(kTransposeRange, s.transposeSemitones)) return r;
    // The stored velocity has an effect only with the fixed curve, so with the other curves it is
    // not checked.
    if (s.velocityCurve == VelocityCurve::kFixed &&
        (s.fixedVelocity < 1 || s.fixedVelocity > 127)) {
      return kVelocityRange + (", not " + std::to_string(s.fixedVelocity));
    }
    // Returns before the classic fields below, which a harmonic run does not use.
    return std::nullopt;
  }
  if (auto r = CheckWhole(kRateRange, s.sampleRateHz)) return r;
  // Unlike ReadSetting, this refuses a block above the limit and does not replace it, since the
  // struct cannot be changed here: 9000 set in code is an error.
  if (s.blockSamples < 1 || s.blockSamples > kLargestBlockSamples) {
    return kBlockRange + (", not " + std::to_string(s.blockSamples));
  }
  if (s.sampleBits != 8 && s.sampleBits != 16) {
    return "the sample width must be 8 or 16 bits, not " + std::to_string(s.sampleBits);
  }
  return CheckWhole(kSemitoneRange, s.semitoneSteps);
}

// Must stay in step with ReadSetting, so that each text written here is one that it accepts; a new
// setting needs a case in both.
std::string SettingText(Setting setting, const Settings& s) {
  switch (setting) {
    case Setting::kAnalysis:
      return s.Harmonic() ? "harmonic" : "classic";
    case Setting::kPolyphony:
      return std::to_string(s.polyphony);
    case Setting::kOctave:
      return std::to_string(s.octaveShift);
    case Setting::kRate:
      return std::to_string(s.sampleRateHz);
    case Setting::kBlock:
      return std::to_string(s.blockSamples);
    case Setting::kBits:
      return std::to_string(s.sampleBits);
    case Setting::kSemitones:
      return std::to_string(s.semitoneSteps);
    case Setting::kChannel:
      // Capitals are fine for reading back, because ReadSetting compares this word without regard
      // to case.
      return s.midiChannel == kMpeChannel ? "MPE" : std::to_string(s.midiChannel);
    case Setting::kGate:
      return FloatToText(s.gate.value);
    case Setting::kDetector:
      return s.noteDetector ? "on" : "off";
    case Setting::kReference:
      return FloatToText(s.referenceHz);
    case Setting::kTunerOnly:
      return s.tunerOnly ? "on" : "off";
    case Setting::kTranspose:
      return std::to_string(s.transposeSemitones);
    case Setting::kVelocity:
      // The fixed curve is written as its number alone, which ReadSetting takes as both the curve
      // and its velocity. The normal curve, and a value outside the enum, fall out of the inner
      // switch to "normal".
      switch (s.velocityCurve) {
        case VelocityCurve::kSoft:
          return "soft";
        case VelocityCurve::kHard:
          return "hard";
        case VelocityCurve::kFixed:
          return std::to_string(s.fixedVelocity);
        case VelocityCurve::kNormal:
          break;
      }
      return "normal";
    case Setting::kBend:
      return s.bendOneNote ? "on" : "off";
    case Setting::kRecordFolder:
      return s.recordFolder;
  }
  return "";
}

// Takes a copy, so the caller's reason is unchanged: "the gate must be ..." becomes "The gate must
// be ... ." with the full stop directly after the last word. The empty test guards the access to
// the first character; an empty reason gives just ".".
std::string SettingSentence(std::string reason) {
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  }
  return reason + ".";
}

}  // namespace kelvane
