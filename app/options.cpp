#include "app/options.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <map>

#include "devices/contract/wave_format.h"
#include "session/harmonic_settings.h"
#include "session/int_text.h"

namespace kelvane {

namespace {

using Error = std::optional<std::string>;

struct ValueOption {
  std::function<Error(Options*, const std::string&)> set;
  bool liveOnly = false;
  bool convertOnly = false;
  // Settings of the classic analysis that the harmonic one has no use for.
  bool classicOnly = false;
};

Error OneOf(const std::string& value, std::initializer_list<const char*> allowed,
            std::string* out) {
  for (const char* a : allowed) {
    if (value == a) {
      *out = value;
      return std::nullopt;
    }
  }
  std::string list;
  for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
  return "must be one of " + list + ", not '" + value + "'";
}

// A whole number within [low, high], as the settings dialog reads it. `what` names the value
// in the message; without it the range goes unsaid.
Error WholeNumber(const std::string& value, int32_t low, int32_t high, const std::string& what,
                  const std::string& unit = "") {
  std::optional<int32_t> number;
  try {
    number = StrToInt(value);
  } catch (const ConversionError&) {
  }
  if (number && *number >= low && *number <= high) return std::nullopt;
  if (what.empty()) return "'" + value + "' is not a valid integer value";
  return what + " must be a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + unit + ", not '" + value + "'";
}

Error SetText(std::string* field, const std::string& value) {
  *field = value;
  return std::nullopt;
}

const std::map<std::string, ValueOption>& ValueOptions() {
  static const std::map<std::string, ValueOption> table = {
      {"--rate",
       {[](Options* o, const std::string& v) -> Error {
          const auto highest = static_cast<int32_t>(kMaxCaptureRate);
          if (auto e = WholeNumber(v, 1, highest, "the sampling rate", " Hz")) return e;
          return SetText(&o->settings.rate, v);
        },
        false, false, true}},
      {"--buffer",
       {[](Options* o, const std::string& v) -> Error {
          // Larger sizes are taken as 8192, as the dialog does.
          if (WholeNumber(v, 1, INT32_MAX, "")) {
            return "the block size must be a whole number from 1 to 8194 (larger is taken as "
                   "8192), not '" +
                   v + "'";
          }
          return SetText(&o->settings.bufSize, v);
        },
        false, false, true}},
      {"--bits",
       {[](Options* o, const std::string& v) -> Error {
          if (v == "8")
            o->settings.bitsIndex = 0;
          else if (v == "16")
            o->settings.bitsIndex = 1;
          else
            return "must be 8 or 16, not '" + v + "'";
          return std::nullopt;
        },
        false, false, true}},
      {"--polyphony", {[](Options* o, const std::string& v) -> Error {
         if (auto e = WholeNumber(v, INT32_MIN, INT32_MAX, "")) return e;
         return SetText(&o->settings.polyphony, v);
       }}},
      {"--octave", {[](Options* o, const std::string& v) -> Error {
         // Only the first two characters count, as in the dialog's box.
         if (WholeNumber(v.substr(0, 2), -3, 3, "")) {
           return "the octave shift must be a whole number from -3 to 3, not '" + v + "'";
         }
         return SetText(&o->settings.octave, v);
       }}},
      {"--semitones",
       {[](Options* o, const std::string& v) -> Error {
          if (auto e = WholeNumber(v, 0, 3, "the steps between semitones")) return e;
          return SetText(&o->settings.semitones, v);
        },
        false, false, true}},
      {"--analysis", {[](Options* o, const std::string& v) -> Error {
         std::string mode;
         if (auto e = OneOf(v, {"classic", "harmonic"}, &mode)) return e;
         o->settings.analysisIndex = mode == "harmonic" ? 1 : 0;
         return std::nullopt;
       }}},
      {"--channel", {[](Options* o, const std::string& v) -> Error {
         if (v == "mpe" || v == "MPE") return SetText(&o->settings.channel, "MPE");
         if (WholeNumber(v, 1, 16, "")) {
           return "must be a MIDI channel from 1 to 16 or 'mpe', not '" + v + "'";
         }
         return SetText(&o->settings.channel, std::to_string(StrToInt(v)));
       }}},
      {"--gate", {[](Options* o, const std::string& v) -> Error {
         double db = 0;
         const char* end = v.data() + v.size();
         const auto [rest, ec] = std::from_chars(v.data(), end, db);
         if (v.empty() || ec != std::errc() || rest != end || db < kLowestGateDb || db > 0) {
           return "must be a level in dBFS from -120 to 0, not '" + v + "'";
         }
         return SetText(&o->settings.gate, v);
       }}},
      {"--audio-api",
       {[](Options* o, const std::string& v) {
          return OneOf(v, {"alsa", "pulse", "jack"}, &o->audioApi);
        },
        true}},
      {"--midi-api",
       {[](Options* o, const std::string& v) {
          return OneOf(v, {"alsa", "jack"}, &o->midiApi);
        },
        true}},
      {"--midi-out",
       {[](Options* o, const std::string& v) { return SetText(&o->midiOut, v); }, true}},
      {"--input-file",
       {[](Options* o, const std::string& v) { return SetText(&o->inputFile, v); }, true}},
      {"--events",
       {[](Options* o, const std::string& v) { return SetText(&o->eventsPath, v); }, false, true}},
  };
  return table;
}

}  // namespace

std::optional<std::string> ParseOptions(Program program, int argc, char** argv, Options* options) {
  std::vector<std::string> classicOnly;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      continue;
    }
    if (program == Program::kLive && arg == "--headless") {
      options->headless = true;
      continue;
    }
    if (program == Program::kLive && arg == "--list-inputs") {
      options->listInputs = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg;
      std::optional<std::string> inlineValue;
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
      auto it = ValueOptions().find(name);
      if (it == ValueOptions().end() || (it->second.liveOnly && program != Program::kLive) ||
          (it->second.convertOnly && program != Program::kConvert)) {
        return "unknown option '" + name + "' (--help lists them)";
      }
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return name + ": needs a value";
      }
      if (auto error = it->second.set(options, value)) return name + ": " + *error;
      if (it->second.classicOnly) classicOnly.push_back(name);
      continue;
    }
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      options->positional.push_back(arg);
      continue;
    }
    return "unknown option '" + arg + "' (--help lists them)";
  }
  if (options->settings.analysisIndex == 1) {
    const int32_t polyphony = StrToInt(options->settings.polyphony);
    if (polyphony < 1 || polyphony > kMaxHarmonicPolyphony) {
      return "--polyphony: the harmonic analysis takes 1 to " +
             std::to_string(kMaxHarmonicPolyphony) + " notes, not '" + options->settings.polyphony +
             "'";
    }
    if (!classicOnly.empty()) {
      std::string names;
      for (const std::string& n : classicOnly) {
        if (names.find(n) == std::string::npos) names += (names.empty() ? "" : ", ") + n;
      }
      options->note = names + (names.find(',') == std::string::npos ? " does" : " do") +
                      " not apply to the harmonic analysis; ignored";
    }
  }
  if (program == Program::kLive && !options->positional.empty()) {
    return "unexpected argument '" + options->positional.front() + "'";
  }
  if (program == Program::kConvert && !options->help && options->positional.size() != 2) {
    return "expected INPUT and OUTPUT.mid (--help tells more)";
  }
  return std::nullopt;
}

std::string UsageText(Program program) {
  const char* settings =
      "Settings (defaults as the settings dialog starts):\n"
      "  --analysis classic|harmonic   the analysis (classic)\n"
      "  --polyphony N      the most notes at once (6; harmonic: 1..15)\n"
      "  --octave N         shift the notes by whole octaves, -3..3 (0)\n"
      "Classic analysis only:\n"
      "  --rate HZ          sampling rate of the analysis, 1..192000 (42050)\n"
      "  --buffer N         samples per block, 1..8194; larger is taken as 8192 (2048)\n"
      "  --bits 8|16        sample width (8)\n"
      "  --semitones N      extra pitch steps between semitones, 0..3 (0)\n"
      "Harmonic analysis only:\n"
      "  --channel 1..16|mpe   one MIDI channel in whole semitones, or MPE with a\n"
      "                     member channel and Pitch Bend per note (1)\n"
      "  --gate DB          no note starts below this input level, -120..0 dBFS (-60)\n";
  if (program == Program::kConvert) {
    return std::string(
               "Usage: kelvane-convert [options] INPUT OUTPUT.mid\n"
               "Turns a guitar recording (any format libsndfile reads; '-' for standard input)\n"
               "into a MIDI file, analysing it exactly as the live program does.\n\n") +
           settings +
           "Output:\n"
           "  --events FILE      also write every message as a line: time in seconds,\n"
           "                     then the bytes in hex ('-' for standard output)\n"
           "  --help             show this text\n";
  }
  return std::string(
             "Usage: kelvane [options]\n"
             "Listens to a guitar on an audio input and plays what it hears as MIDI.\n\n") +
         settings +
         "Devices:\n"
         "  --audio-api alsa|pulse|jack   audio input system\n"
         "  --midi-api alsa|jack          MIDI output system\n"
         "  --midi-out OUT     MIDI output: an entry's index, part of its name, or a file\n"
         "                     path ending in .mid\n"
         "  --input-file FILE  play an audio file as the input, in real time\n"
         "  --list-inputs      list the audio inputs and exit (1 when there is none)\n"
         "Mode:\n"
         "  --headless         run without windows; stop with Ctrl+C\n"
         "  --help             show this text\n";
}

}  // namespace kelvane
