/*
 * Turns a command line into an Options value and supplies the matching help text, for the live
 * program and the converter alike. ParseOptions walks the arguments once, handling the plain
 * switches itself and looking the others up in a table whose entries know how to store their value
 * and which program may use them. A problem comes back as one line of text; an empty optional
 * means success. Numeric settings such as the rate are kept as raw text, and only options with a
 * fixed set of choices are checked here.
 */
#include "app/common/options.h"

#include <cstring>
#include <functional>
#include <map>

namespace kelvane {

namespace {

struct ValueOption {
  // Stores the value in the Options, or returns the error line and leaves the field as it was.
  std::function<std::optional<std::string>(Options*, const std::string&)> set;
  // With both flags false the option belongs to both programs; ParseOptions reports a flagged one
  // to the other program as unknown.
  bool liveOnly = false;
  bool convertOnly = false;
};

// Compares exactly, case included, and writes *out only on a match. With alsa and jack allowed,
// the value oss gives: --midi-api must be one of alsa, jack, not 'oss'.
std::optional<std::string> OneOf(const std::string& name, const std::string& value,
                                 std::initializer_list<const char*> allowed, std::string* out) {
  for (const char* a : allowed) {
    if (value == a) {
      *out = value;
      return std::nullopt;
    }
  }
  std::string list;
  for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
  return name + " must be one of " + list + ", not '" + value + "'";
}

const std::map<std::string, ValueOption>& ValueOptions() {
  static const std::map<std::string, ValueOption> table = {
      {"--rate", {[](Options* o, const std::string& v) {
         o->settings.rate = v;
         return std::optional<std::string>();
       }}},
      {"--buffer", {[](Options* o, const std::string& v) {
         o->settings.bufSize = v;
         return std::optional<std::string>();
       }}},
      {"--bits", {[](Options* o, const std::string& v) -> std::optional<std::string> {
         // Stored as an index, 0 for 8 bits and 1 for 16. The lambda names its return type because
         // its returns, a string and nullopt, would not deduce to one type.
         if (v == "8")
           o->settings.bitsIndex = 0;
         else if (v == "16")
           o->settings.bitsIndex = 1;
         else
           return "--bits must be 8 or 16, not '" + v + "'";
         return std::nullopt;
       }}},
      {"--polyphony", {[](Options* o, const std::string& v) {
         o->settings.polyphony = v;
         return std::optional<std::string>();
       }}},
      {"--octave", {[](Options* o, const std::string& v) {
         o->settings.octave = v;
         return std::optional<std::string>();
       }}},
      {"--semitones", {[](Options* o, const std::string& v) {
         o->settings.semitones = v;
         return std::optional<std::string>();
       }}},
      {"--audio-api",
       {[](Options* o, const std::string& v) {
          return OneOf("--audio-api", v, {"alsa", "pulse", "jack"}, &o->audioApi);
        },
        true}},
      {"--midi-api",
       {[](Options* o, const std::string& v) {
          return OneOf("--midi-api", v, {"alsa", "jack"}, &o->midiApi);
        },
        true}},
      {"--midi-out",
       {[](Options* o, const std::string& v) {
          o->midiOut = v;
          return std::optional<std::string>();
        },
        true}},
      {"--input-file",
       {[](Options* o, const std::string& v) {
          o->inputFile = v;
          return std::optional<std::string>();
        },
        true}},
      {"--events",
       {[](Options* o, const std::string& v) {
          o->eventsPath = v;
          return std::optional<std::string>();
        },
        false, true}},
  };
  return table;
}

}  // namespace

// Starts at 1 to skip the program's name. Stops at the first problem, so options may already hold
// the values set before it. A repeated option overwrites its earlier value, while positional
// arguments pile up in order.
std::optional<std::string> ParseOptions(Program program, int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a bad option after --help is still reported.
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
      // Splits at the first '=', so --events=a=b.txt gives the value a=b.txt, and --rate= gives an
      // empty value rather than a missing one.
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
      auto it = ValueOptions().find(name);
      if (it == ValueOptions().end() || (it->second.liveOnly && program != Program::kLive) ||
          (it->second.convertOnly && program != Program::kConvert)) {
        return "unknown option '" + name + "'";
      }
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        // Takes the next argument as it stands, leading dash or not, which is what lets "--events
        // -" name standard output; ++i keeps the loop from reading it again.
        value = argv[++i];
      } else {
        return name + " needs a value";
      }
      if (auto error = it->second.set(options, value)) return error;
      continue;
    }
    // A lone dash counts as a positional argument, as does an empty one; a single-dash word such
    // as -x falls through to the error below.
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      options->positional.push_back(arg);
      continue;
    }
    return "unknown option '" + arg + "'";
  }
  if (program == Program::kLive && !options->positional.empty()) {
    return "unexpected argument '" + options->positional.front() + "'";
  }
  // CheckConvertOutputs takes the positionals by at(0) and at(1), so both must be there. Asking
  // for help lifts the demand.
  if (program == Program::kConvert && !options->help && options->positional.size() != 2) {
    return "expected INPUT and OUTPUT.mid";
  }
  return std::nullopt;
}

std::string UsageText(Program program) {
  const char* settings =
      "Settings (defaults as the settings dialog starts):\n"
      "  --rate HZ          sampling rate of the analysis (42050)\n"
      "  --buffer N         samples per block, 1..8194; larger is taken as 8192 (2048)\n"
      "  --bits 8|16        sample width (8)\n"
      "  --polyphony N      notes per block before octaves are suppressed (6)\n"
      "  --octave N         shift the analysed range by whole octaves (0)\n"
      "  --semitones N      extra pitch steps between semitones, 0..3 (0)\n";
  if (program == Program::kConvert) {
    return std::string(
               "Usage: kelvane-convert [options] INPUT OUTPUT.mid\n"
               "Turns a guitar recording (any format libsndfile reads) into a MIDI file,\n"
               "analysing it block by block exactly as the live program does.\n\n") +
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
