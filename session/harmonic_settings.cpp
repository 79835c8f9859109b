#include "session/harmonic_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "analysis/harmonic/channel_voicing.h"
#include "session/int_text.h"
#include "session/wave_devices.h"

namespace kelvane {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsMpe(std::string_view text) {
  if (text.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != "MPE"[i]) return false;
  }
  return true;
}

std::optional<int> ReadChannel(std::string_view text) {
  text = Trimmed(text);
  if (IsMpe(text)) return kMpeChannel;
  int channel = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  if (error != std::errc() || end != text.data() + text.size() || channel < 1 || channel > 16) {
    return std::nullopt;
  }
  return channel;
}

// A level in dBFS: a decimal number, locale-independent.
std::optional<double> ReadGate(std::string_view text) {
  text = Trimmed(text);
  double gate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), gate);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(gate)) {
    return std::nullopt;
  }
  if (gate < kLowestGateDb || gate > 0) return std::nullopt;
  return gate;
}

}  // namespace

std::optional<std::string> ReadHarmonicChoice(const SettingsInput& in, HarmonicChoice* choice) {
  const int32_t polyphony = StrToInt(in.polyphony);
  const int32_t octave = StrToInt(std::string_view(in.octave).substr(0, 2));
  if (polyphony < 1 || polyphony > kMaxHarmonicPolyphony) {
    return "Polyphony must lie between 1 and " + std::to_string(kMaxHarmonicPolyphony) +
           " in the harmonic analysis.";
  }
  // Every analysed note, shifted, must be a MIDI note number.
  if (octave < -3 || octave > 3) {
    return "The octave shift must lie between -3 and 3, so that every note is a MIDI note.";
  }
  const std::optional<int> channel = ReadChannel(in.channel);
  if (!channel) return "The channel must be a number from 1 to 16, or MPE.";
  const std::optional<double> gate = ReadGate(in.gate);
  if (!gate) return "The gate must be a level from -120 to 0 dBFS.";
  *choice = {polyphony, octave, *channel, *gate};
  return std::nullopt;
}

HarmonicSettings AnalyserSettings(const HarmonicChoice& choice, double sampleRate) {
  HarmonicSettings settings;
  settings.sampleRate = sampleRate;
  settings.polyphony = choice.polyphony;
  settings.octaveShift = choice.octaveShift;
  settings.gateDb = choice.gateDb;
  return settings;
}

}  // namespace kelvane
