/*
 * Parses the arguments of both programs into one Options and builds their help texts. Options
 * without a value are matched directly in ParseOptions, while those with one go through a table
 * that maps each name to a setter and to the program that accepts it. Once all arguments are read,
 * the finished settings are checked as a whole, options that do not apply to the chosen analysis
 * are gathered into a note, and the positional arguments are counted. Errors travel back as text;
 * nothing is printed here.
 */
#include "app/options.h"

#include <functional>
#include <map>

#include "session/int_text.h"

namespace kelvane {

namespace {

using Error = std::optional<std::string>;

// An option that takes a value. The setter stores the value or returns a reason without the
// option's name, which ParseOptions puts in front. With both flags false, both programs accept the
// option.
struct ValueOption {
  std::function<Error(Options*, const std::string&)> set;
  bool liveOnly = false;
  bool convertOnly = false;
};

// Matches exactly, case included, and leaves `out` untouched on a mismatch. For --midi-api with
// the value oss the reason reads "must be one of alsa, jack, not 'oss'".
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

// Accepts any text, even an empty one, which leaves the field as if the option had not been given.
// Options that need a name test for that before calling this.
Error SetText(std::string* field, const std::string& value) {
  *field = value;
  return std::nullopt;
}

// Built on the first call and constant afterwards, so iterators into it stay valid between calls.
const std::map<std::string, ValueOption>& ValueOptions() {
  static const std::map<std::string, ValueOption> table = [] {
    std::map<std::string, ValueOption> t = {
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
         {[](Options* o, const std::string& v) -> Error {
            if (v.empty()) return std::string("needs a file name, or - for standard output");
            return SetText(&o->eventsPath, v);
          },
          false, true}},
        {"--tuning",
         {[](Options* o, const std::string& v) -> Error {
            if (v.empty()) return std::string("needs a file name");
            return SetText(&o->tuningPath, v);
          },
          false, true}},
    };
    // Every setting is read as the dialog reads it.
    for (Setting setting : kAllSettings) {
      // The setting is captured by value because the setter outlives the loop. The assignment
      // replaces the whole entry with both flags false, so the live-only marks must be set after
      // the loop.
      t["--" + std::string(SettingName(setting))] = {[setting](Options* o, const std::string& v) {
        return ReadSetting(setting, v, &o->settings);
      }};
    }
    // A converter has no tuner to show.
    t["--" + std::string(SettingName(Setting::kTunerOnly))].liveOnly = true;
    // Nor a Record button.
    t["--" + std::string(SettingName(Setting::kRecordFolder))].liveOnly = true;
    return t;
  }();
  return table;
}

// Expects the bare option name, without "=value". Gives nullopt for options that are not settings,
// such as --midi-out.
std::optional<Setting> SettingOf(const std::string& option) {
  for (Setting setting : kAllSettings) {
    if (option == "--" + std::string(SettingName(setting))) return setting;
  }
  return std::nullopt;
}

}  // namespace

// Options are stored as they are read, so after an error `options` may be partly filled. A
// repeated option overwrites its earlier value. Reading goes on after --help and --version, so a
// bad argument behind them is still reported.
std::optional<std::string> ParseOptions(Program program, int argc, char** argv, Options* options) {
  std::vector<Setting> given;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      continue;
    }
    if (arg == "--version") {
      options->version = true;
      continue;
    }
    if (arg == "--no-config") {
      options->noConfig = true;
      continue;
    }
    // In the other program such a flag falls through to the value table, which has no entry for
    // it, and is reported as unknown. The same holds for the two live flags below.
    if (program == Program::kConvert && arg == "--overwrite") {
      options->overwrite = true;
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
      // Only the first '=' splits, so --midi-out=a=b gives the value "a=b". With nothing after the
      // '=' the value is present but empty, and the next argument is not taken in its place.
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
      auto it = ValueOptions().find(name);
      // An option that belongs to the other program is answered just like one that does not exist.
      if (it == ValueOptions().end() || (it->second.liveOnly && program != Program::kLive) ||
          (it->second.convertOnly && program != Program::kConvert)) {
        return "unknown option '" + name + "' (--help lists them)";
      }
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, which lets --octave -1 and --events -
        // work. The increment keeps the loop from reading it again as an option.
        value = argv[++i];
      } else {
        return name + ": needs a value";
      }
      if (auto error = it->second.set(options, value)) return name + ": " + *error;
      // Reached only when the setter accepted the value. An option given twice is recorded twice.
      if (const auto setting = SettingOf(name)) given.push_back(*setting);
      continue;
    }
    // A lone "-" stands for standard input and so counts as a positional argument. The test for an
    // empty argument comes before the look at its first character.
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      options->positional.push_back(arg);
      continue;
    }
    return "unknown option '" + arg + "' (--help lists them)";
  }
  // Waits until every argument is read, so the result does not depend on the order in which the
  // options were given.
  if (auto refusal = CheckSettings(options->settings)) return *refusal;
  options->given = given;
  std::string ignored;
  for (Setting setting : given) {
    // Judged by the final analysis, so --rate before --analysis classic is not reported as
    // ignored.
    if (SettingApplies(setting, options->settings.analysis)) continue;
    const std::string name = "--" + std::string(SettingName(setting));
    // The search keeps an option given twice from being named twice.
    if (ignored.find(name) == std::string::npos) ignored += (ignored.empty() ? "" : ", ") + name;
  }
  // The tuning file is not a Setting and never appears in `given`, so it is tested by its path.
  if (!options->tuningPath.empty() && !options->settings.Harmonic()) {
    ignored += std::string(ignored.empty() ? "" : ", ") + "--tuning";
  }
  if (!ignored.empty()) {
    // A comma means at least two names, which selects the plural: "--rate does not apply", but
    // "--rate, --bits do not apply". This is only a remark, and parsing still succeeds.
    options->note = ignored + (ignored.find(',') == std::string::npos ? " does" : " do") +
                    " not apply to the " + SettingText(Setting::kAnalysis, options->settings) +
                    " analysis; ignored";
  }
  if (program == Program::kLive && !options->positional.empty()) {
    return "unexpected argument '" + options->positional.front() + "'";
  }
  // Help and version need no files, so the converter demands its two only without them.
  if (program == Program::kConvert && !options->help && !options->version &&
      options->positional.size() != 2) {
    return "expected INPUT and OUTPUT.mid (--help tells more)";
  }
  return std::nullopt;
}

// The settings part is shared, and each program adds its own usage and options. The gate's limits
// and the defaults of the gate and the detector are taken from the code; the other ranges and
// defaults are plain text that must be changed by hand along with the settings.
std::string UsageText(Program program) {
  // Default-constructed rather than taken from the parsed options, so the help shows the same
  // defaults whatever settings were kept or given.
  const Settings defaults;
  const std::string settings =
      "Settings (defaults as the settings dialog starts; the settings kept from the last\n"
      "run come first, these options win over them):\n"
      "  --analysis classic|harmonic   the analysis (harmonic)\n"
      "  --polyphony N      the most notes at once, 1..128 (6; harmonic: 1..15)\n"
      "  --octave N         shift the notes by whole octaves, -3..3 (0)\n"
      "Classic analysis only:\n"
      "  --rate HZ          sampling rate of the analysis, 1..192000 (42050)\n"
      "  --buffer N         samples per block, 1..8194; larger is taken as 8192 (2048)\n"
      "  --bits 8|16        sample width (8)\n"
      "  --semitones N      extra pitch steps between semitones, 0..3 (0)\n"
      "Harmonic analysis only:\n"
      "  --channel 1..16|mpe   one MIDI channel in whole semitones, or MPE with a\n"
      "                     member channel and Pitch Bend per note (1)\n"
      "  --gate DB          no note starts below this input level, " +
      FloatToText(kLowestGate.value) + ".." + FloatToText(kHighestGate.value) + " dBFS (" +
      SettingText(Setting::kGate, defaults) +
      ")\n"
      "  --detector on|off  the note detector beside the search (" +
      SettingText(Setting::kDetector, defaults) +
      ")\n"
      "  --reference HZ     the A4 the notes are named from, 415..466 Hz (440)\n"
      "  --transpose N      move every note sent by N semitones (a capo), -12..12 (0)\n"
      "  --velocity soft|normal|hard|1..127   how hard notes are sent: a curve, or\n"
      "                     one fixed velocity (normal)\n"
      "  --bend on|off      one channel bends while a single note sounds (off)\n";
  if (program == Program::kConvert) {
    return std::string(
               "Usage: kelvane-convert [options] INPUT OUTPUT.mid\n"
               "Turns a guitar recording (any format libsndfile reads; '-' for standard input)\n"
               "into a MIDI file, analysing it exactly as the live program does.\n\n") +
           settings +
           "Output:\n"
           "  --events FILE      also write every message as a line: time in seconds,\n"
           "                     then the bytes in hex ('-' for standard output)\n"
           "  --tuning FILE      the harmonic analysis' constants from a file, one\n"
           "                     'name = value' a line, for sweeps without a rebuild\n"
           "                     (its noteDetector yields to --detector)\n"
           "  --overwrite        replace an existing output that is not a MIDI file (or,\n"
           "                     for --events, not an events text)\n"
           "  --no-config        neither read nor write the kept settings\n"
           "  --help             show this text\n"
           "  --version          show the version\n";
  }
  // The options marked live-only in the table are described here alone, so a change to those marks
  // needs one here too.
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
         "  --tuner-only on|off  the tuner alone: no MIDI is sent (off)\n"
         "  --record-folder DIR  where the window's Record writes its takes (~/Music,\n"
         "                     else the home folder)\n"
         "Mode:\n"
         "  --headless         run without windows; stop with Ctrl+C\n"
         "  --no-config        neither read nor write the kept settings\n"
         "  --help             show this text\n"
         "  --version          show the version\n";
}

}  // namespace kelvane
