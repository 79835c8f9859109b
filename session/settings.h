// Every setting of a run as one typed value, and the one reading of their texts: the command
// line, the settings dialog and the converter all take a setting through ReadSetting and a
// whole set through CheckSettings, so they refuse the same values with the same ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/gate.h"

namespace kelvane {

enum class AnalysisKind { kClassic, kHarmonic };

// A device chosen from a list, by its name: an index moves when a device is plugged in or out.
// The entry where the list showed it tells devices of the same name apart.
struct ChosenDevice {
  std::string name;
  int entry = -1;
  bool operator==(const ChosenDevice&) const = default;
};

struct Settings {
  AnalysisKind analysis = AnalysisKind::kHarmonic;
  int32_t polyphony = 6;    // notes at once
  int32_t octaveShift = 0;  // whole octaves
  // The classic analysis only.
  int32_t sampleRateHz = 42050;
  int32_t blockSamples = 2048;  // samples per analysed block
  int32_t sampleBits = 8;       // 8 or 16
  int32_t semitoneSteps = 0;    // extra pitch steps between semitones
  // The harmonic analysis only.
  int32_t midiChannel = 1;         // 1..16, or kMpeChannel (analysis/harmonic/channel_voicing.h)
  Decibels gate = kDefaultGate;    // no note starts below this input level
  bool noteDetector = true;        // the search with its note detector beside it
  double referenceHz = 440;        // A4: the pitch the tuner and the analysis name notes from
  bool tunerOnly = false;          // the tuner alone: nothing is sent, no MIDI output is needed
  int32_t transposeSemitones = 0;  // added to every note sent (a capo)
  VelocityCurve velocityCurve = VelocityCurve::kNormal;
  int32_t fixedVelocity = 100;  // 1..127, the velocity of every note with VelocityCurve::kFixed
  bool bendOneNote = false;     // one channel bends while a single note sounds
  // Where the window's Record puts its takes: an absolute path, or empty for the default
  // (session/take_recorder.h). Whether it exists is asked when a take begins.
  std::string recordFolder;
  // The devices. The input's entry 0, named "", is the system's default input; the MIDI
  // output's list holds "None" when there is no device, which is never opened.
  ChosenDevice audioInput{"", 0};
  ChosenDevice midiOutput;

  bool Harmonic() const { return analysis == AnalysisKind::kHarmonic; }
  bool operator==(const Settings&) const = default;
};

enum class Setting {
  kAnalysis,
  kPolyphony,
  kOctave,
  kRate,
  kBlock,
  kBits,
  kSemitones,
  kChannel,
  kGate,
  kDetector,
  kReference,
  kTunerOnly,
  kTranspose,
  kVelocity,
  kBend,
  kRecordFolder,
};
inline constexpr Setting kAllSettings[] = {
    Setting::kAnalysis,  Setting::kPolyphony, Setting::kOctave,    Setting::kRate,
    Setting::kBlock,     Setting::kBits,      Setting::kSemitones, Setting::kChannel,
    Setting::kGate,      Setting::kDetector,  Setting::kReference, Setting::kTunerOnly,
    Setting::kTranspose, Setting::kVelocity,  Setting::kBend,      Setting::kRecordFolder,
};

// The limits that do not depend on the text.
inline constexpr int32_t kMaxClassicPolyphony = 128;  // MIDI has no more notes
inline constexpr int32_t kMaxHarmonicPolyphony = 15;  // one MPE member channel per note
inline constexpr int32_t kLargestBlockSamples = 8194;
// A larger block is taken as this, as the dialog's buffer box does when it is left.
inline constexpr int32_t kOversizeBlockSamples = 8192;
// The reference pitches players tune to, from baroque A = 415 Hz to above the orchestras' 446.
inline constexpr double kLowestReferenceHz = 415;
inline constexpr double kHighestReferenceHz = 466;

// The command line's name of the setting, without the dashes ("rate").
const char* SettingName(Setting setting);
// Whether the setting has any effect under `analysis`.
bool SettingApplies(Setting setting, AnalysisKind analysis);

// Reads `text` as the value of `setting` into `settings`. On a text that is no value of the
// setting returns a one-line reason that states the range, and leaves `settings` as it was.
std::optional<std::string> ReadSetting(Setting setting, std::string_view text, Settings* settings);

// The checks that concern more than one setting, and every range again for a struct made in
// code: a one-line reason, or nothing when a run can use the settings.
std::optional<std::string> CheckSettings(const Settings& settings);

// The value as ReadSetting reads it back.
std::string SettingText(Setting setting, const Settings& settings);

// A reason as a message box says it: a sentence of its own.
std::string SettingSentence(std::string reason);

}  // namespace kelvane
