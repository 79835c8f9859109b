/*
 * Converts a tuning to and from lines of text, driven by the key table so that a field listed
 * there needs no code here. ReadTuningText splits and trims a line, finds its key, then parses,
 * range-checks and stores the value, in that order. It works on a copy of the caller's settings
 * and hands it over after the last line has passed. TuningText walks the same table the other way,
 * and Excerpt makes refused input fit for an error message.
 */
#include "analysis/harmonic/tuning_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "analysis/harmonic/tuning_ranges.h"

namespace kelvane {
namespace {

// Handled apart from the key table, whose member pointers reach only double and int fields of
// HarmonicTuning.
constexpr std::string_view kDetectorKey = "noteDetector";

// The result is a view into `s` and lives no longer than its text. Dropping '\r' lets files with
// CRLF line ends read the same.
std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Reads `value` as the key's type; false when it is none.
bool ParseValue(const TuningKey& key, std::string_view value, double* out) {
  // from_chars takes the two ends, which suits a view that has no terminating zero.
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  if (std::holds_alternative<double HarmonicTuning::*>(key.member)) {
    double v = 0;
    const auto [rest, error] = std::from_chars(begin, end, v);
    // Text left over, as in "0.01s", is refused rather than cut off. from_chars also accepts "inf"
    // and "nan", hence the finite test.
    if (error != std::errc() || rest != end || !std::isfinite(v)) return false;
    *out = v;
    return true;
  }
  int v = 0;
  const auto [rest, error] = std::from_chars(begin, end, v);
  // For an int field "4.0" stops at the point and is refused, as is a number too large for int.
  if (error != std::errc() || rest != end) return false;
  *out = v;
  return true;
}

// The cast loses nothing for an int field, because ParseValue read the value as an int.
void SetValue(const TuningKey& key, double value, HarmonicTuning* tuning) {
  if (const auto* d = std::get_if<double HarmonicTuning::*>(&key.member)) {
    tuning->** d = value;
  } else {
    tuning->*std::get<int HarmonicTuning::*>(key.member) = static_cast<int>(value);
  }
}

}  // namespace

std::string Excerpt(std::string_view text, std::size_t most) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Tested before a byte is added, so "..." appears only when text remains; a four-character
    // escape may carry the result up to three past `most`.
    if (shown.size() >= most) return shown + "...";
    // As a signed char, a byte from 0x80 up would be negative and index kHex out of bounds.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      // The high half comes first: byte 0x1b gives digits 1 and b, shown as \x1b.
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return shown;
}

std::optional<std::string> ReadTuningText(std::string_view text, TuningFile* file) {
  TuningFile read = *file;
  int number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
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
    if (name == kDetectorKey) {
      if (value != "true" && value != "false") {
        return at + std::string(name) + " must be true or false, not '" + Excerpt(value) + "'";
      }
      read.noteDetector = value == "true";
      continue;
    }
    const TuningKey* key = nullptr;
    // Names must match exactly, case included. When a file names a field twice, the later line
    // wins.
    for (const TuningKey& k : TuningKeys()) {
      if (name == k.name) key = &k;
    }
    if (key == nullptr) {
      return at + "no setting of the analysis is called '" + Excerpt(name) + "'";
    }
    double parsed = 0;
    if (!ParseValue(*key, value, &parsed)) {
      const bool whole = std::holds_alternative<int HarmonicTuning::*>(key->member);
      return at + std::string(name) + " must be " + (whole ? "a whole number" : "a number") +
             ", not '" + Excerpt(value) + "'";
    }
    // Must come before SetValue, so that no value out of range reaches even the copy.
    if (!(parsed >= key->low && parsed <= key->high)) {
      return at + RangeText(*key) + ", not '" + Excerpt(value) + "'";
    }
    SetValue(*key, parsed, &read.tuning);
  }
  *file = read;
  return std::nullopt;
}

std::string TuningText(const TuningFile& file) {
  std::string text;
  for (const TuningKey& key : TuningKeys()) {
    text += key.name;
    text += " = ";
    if (const auto* d = std::get_if<double HarmonicTuning::*>(&key.member)) {
      char buffer[32];
      // The shortest exact form, so reading the text back gives the same double.
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, file.tuning.**d);
      text.append(buffer, end);
    } else {
      text += std::to_string(file.tuning.*std::get<int HarmonicTuning::*>(key.member));
    }
    text += '\n';
  }
  // Left out when unset, so that reading the text back does not turn "not named" into a choice.
  if (file.noteDetector) {
    text += std::string(kDetectorKey) + " = " + (*file.noteDetector ? "true" : "false") + "\n";
  }
  return text;
}

}  // namespace kelvane
