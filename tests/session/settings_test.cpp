/*
 * Checks settings on two ways in: as text, read one setting at a time by ReadSetting, and as a
 * struct filled in by code and judged whole by CheckSettings. Both tests run a table of cases,
 * each starting from a fresh ClassicSettings(), and look for part of the reason when a case is
 * refused. Accepted text is also turned back into text by SettingText and read again, so reader
 * and writer have to agree. Limits that depend on the analysis, such as 15 notes for the harmonic
 * one, show only in the second test.
 */
#include "session/settings.h"
#include "tests/support/classic_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/harmonic/channel_voicing.h"

namespace kelvane {
namespace {

// One text per row, read on top of the first values: what it gives, or that it is refused
// with the range named.
TEST(ReadSetting, TakesEachSettingsValuesAndRefusesTheRestNamingTheRange) {
  // A row uses either the expected settings or the reason, depending on whether it is accepted;
  // the other is left empty and not looked at.
  struct Case {
    Setting setting;
    const char* text;
    bool accepted;
    Settings expected;   // when accepted
    const char* reason;  // part of the reason, when refused
  };
  // Read on top of the classic analysis's first settings, so that reading "harmonic" shows.
  auto with = [](auto change) {
    // Each row names only the field it changes, while the comparison covers the whole struct, so a
    // reader that also altered some other setting would fail.
    Settings s = ClassicSettings();
    change(s);
    return s;
  };
  // Rows sit on the ends of a range and just outside them: octave 3 is taken and -4 refused. Case
  // does not matter, nor do spaces around a value, but trailing text does, as in '44.1k'. The
  // block size is the exception at its upper end: 8194 is kept, while 100000 is taken as 8192
  // instead of being refused.
  const Case cases[] = {
      {Setting::kAnalysis, "harmonic", true,
       with([](Settings& s) { s.analysis = AnalysisKind::kHarmonic; }), ""},
      {Setting::kAnalysis, "Classic", true, ClassicSettings(), ""},
      {Setting::kAnalysis, "fast", false, {}, "classic or harmonic"},
      {Setting::kPolyphony, "1", true, with([](Settings& s) { s.polyphony = 1; }), ""},
      {Setting::kPolyphony, "128", true, with([](Settings& s) { s.polyphony = 128; }), ""},
      {Setting::kPolyphony, "129", false, {}, "from 1 to 128 notes, not '129'"},
      {Setting::kPolyphony, "0", false, {}, "from 1 to 128 notes, not '0'"},
      {Setting::kPolyphony, "six", false, {}, "from 1 to 128 notes, not 'six'"},
      {Setting::kOctave, "-1", true, with([](Settings& s) { s.octaveShift = -1; }), ""},
      {Setting::kOctave, "-120", false, {}, "from -3 to 3 octaves, not '-120'"},
      {Setting::kOctave, "3", true, with([](Settings& s) { s.octaveShift = 3; }), ""},
      {Setting::kOctave, "1 (up)", false, {}, "not '1 (up)'"},
      {Setting::kOctave, "-4", false, {}, "from -3 to 3 octaves"},
      {Setting::kRate, "192000", true, with([](Settings& s) { s.sampleRateHz = 192000; }), ""},
      {Setting::kRate, "0", false, {}, "from 1 to 192000 Hz"},
      {Setting::kRate, "192001", false, {}, "from 1 to 192000 Hz"},
      {Setting::kRate, "44.1k", false, {}, "not '44.1k'"},
      {Setting::kBlock, "1", true, with([](Settings& s) { s.blockSamples = 1; }), ""},
      {Setting::kBlock, "8194", true, with([](Settings& s) { s.blockSamples = 8194; }), ""},
      {Setting::kBlock, "100000", true, with([](Settings& s) { s.blockSamples = 8192; }), ""},
      {Setting::kBlock, "0", false, {}, "from 1 to 8194 samples"},
      {Setting::kBits, "16", true, with([](Settings& s) { s.sampleBits = 16; }), ""},
      {Setting::kBits, "12", false, {}, "8 or 16 bits"},
      {Setting::kSemitones, "3", true, with([](Settings& s) { s.semitoneSteps = 3; }), ""},
      {Setting::kSemitones, "4", false, {}, "from 0 to 3"},
      {Setting::kSemitones, "", false, {}, "not ''"},
      {Setting::kChannel, "16", true, with([](Settings& s) { s.midiChannel = 16; }), ""},
      {Setting::kChannel, " mpe ", true, with([](Settings& s) { s.midiChannel = kMpeChannel; }),
       ""},
      {Setting::kChannel, "0", false, {}, "from 1 to 16, or MPE"},
      {Setting::kChannel, "17", false, {}, "from 1 to 16, or MPE"},
      {Setting::kChannel, "one", false, {}, "not 'one'"},
      {Setting::kGate, "-42.5", true, with([](Settings& s) { s.gate = -42.5_dB; }), ""},
      {Setting::kGate, "-120", true, with([](Settings& s) { s.gate = -120_dB; }), ""},
      {Setting::kGate, "0", true, with([](Settings& s) { s.gate = 0_dB; }), ""},
      {Setting::kGate, "1", false, {}, "from -120 to 0 dBFS"},
      {Setting::kGate, "-121", false, {}, "from -120 to 0 dBFS"},
      {Setting::kGate, "-60 dB", false, {}, "not '-60 dB'"},
      {Setting::kGate, "nan", false, {}, "not 'nan'"},
      {Setting::kDetector, "off", true, with([](Settings& s) { s.noteDetector = false; }), ""},
      {Setting::kDetector, "On", true, with([](Settings& s) { s.noteDetector = true; }), ""},
      {Setting::kDetector, "no", false, {}, "the note detector must be on or off, not 'no'"},
      {Setting::kReference, "415", true, with([](Settings& s) { s.referenceHz = 415; }), ""},
      {Setting::kReference, " 442.5 ", true, with([](Settings& s) { s.referenceHz = 442.5; }), ""},
      {Setting::kReference, "466", true, with([](Settings& s) { s.referenceHz = 466; }), ""},
      {Setting::kReference, "414.9", false, {}, "from 415 to 466 Hz, not '414.9'"},
      {Setting::kReference, "467", false, {}, "from 415 to 466 Hz"},
      {Setting::kReference, "440Hz", false, {}, "not '440Hz'"},
      {Setting::kReference, "inf", false, {}, "from 415 to 466 Hz"},
      {Setting::kTunerOnly, "on", true, with([](Settings& s) { s.tunerOnly = true; }), ""},
      {Setting::kTunerOnly, "OFF", true, ClassicSettings(), ""},
      {Setting::kTunerOnly, "yes", false, {}, "on or off, not 'yes'"},
      {Setting::kTranspose, "-12", true, with([](Settings& s) { s.transposeSemitones = -12; }), ""},
      {Setting::kTranspose, "5", true, with([](Settings& s) { s.transposeSemitones = 5; }), ""},
      {Setting::kTranspose, "13", false, {}, "from -12 to 12 semitones, not '13'"},
      {Setting::kTranspose, "capo 2", false, {}, "not 'capo 2'"},
      {Setting::kVelocity, "Soft", true,
       with([](Settings& s) { s.velocityCurve = VelocityCurve::kSoft; }), ""},
      {Setting::kVelocity, "hard", true,
       with([](Settings& s) { s.velocityCurve = VelocityCurve::kHard; }), ""},
      {Setting::kVelocity, "normal", true, ClassicSettings(), ""},
      {Setting::kVelocity, "127", true, with([](Settings& s) {
         // One text sets two fields here: a number selects the fixed curve and is also its
         // velocity, whereas a word such as soft selects a curve alone.
         s.velocityCurve = VelocityCurve::kFixed;
         s.fixedVelocity = 127;
       }),
       ""},
      {Setting::kVelocity, "1", true, with([](Settings& s) {
         // The lowest fixed velocity. 0 is refused in a row below, in keeping with MIDI, where a
         // Note On with velocity 0 ends a note.
         s.velocityCurve = VelocityCurve::kFixed;
         s.fixedVelocity = 1;
       }),
       ""},
      {Setting::kVelocity, "0", false, {}, "soft, normal, hard or a fixed velocity from 1 to 127"},
      {Setting::kVelocity, "128", false, {}, "not '128'"},
      {Setting::kVelocity, "loud", false, {}, "not 'loud'"},
      {Setting::kBend, "on", true, with([](Settings& s) { s.bendOneNote = true; }), ""},
      {Setting::kBend, "mpe", false, {}, "on or off, not 'mpe'"},
  };
  for (const Case& c : cases) {
    // Names the setting and the text in a failure, since all rows share the same checks.
    SCOPED_TRACE(std::string(SettingName(c.setting)) + " '" + c.text + "'");
    Settings settings = ClassicSettings();
    const std::optional<std::string> reason = ReadSetting(c.setting, c.text, &settings);
    if (c.accepted) {
      EXPECT_EQ(reason, std::nullopt);
      EXPECT_TRUE(settings == c.expected);
      // What is read back reads as the same value.
      Settings again = ClassicSettings();
      // The text written need not be the text read: '100000' was stored as 8192, and it is 8192
      // that has to come back. The second struct starts from the first values again, so a text
      // that failed to carry the change would show.
      EXPECT_EQ(ReadSetting(c.setting, SettingText(c.setting, settings), &again), std::nullopt);
      EXPECT_TRUE(again == settings);
    } else {
      // This has to be an ASSERT: the next line dereferences the reason, which must not happen
      // when there is none.
      ASSERT_TRUE(reason.has_value());
      EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
      // A refused text leaves the settings untouched. Velocity '128', for example, must not leave
      // the fixed curve selected with no valid velocity to go with it.
      EXPECT_TRUE(settings == ClassicSettings());
    }
  }
}

// A struct made in code is held to the same ranges, and to what only the combination says.
TEST(CheckSettings, RefusesWhatNoRunCanUse) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; values have
    // to be written out inside them.
    void (*change)(Settings&);
    const char* reason;  // empty: accepted
  };
  // The base is classic, so a row about a harmonic limit must switch the analysis itself, or the
  // value might not be looked at: reference 0 is accepted under classic, while 400 is refused
  // under harmonic. Settings that the chosen analysis does not use are not held to their range.
  const Case cases[] = {
      {"FirstValues", [](Settings&) {}, ""},
      {"HarmonicFifteenNotes",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         // The highest polyphony that the harmonic analysis takes; the next row goes one over.
         s.polyphony = 15;
       },
       ""},
      {"HarmonicSixteenNotes",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         // 16 is well within the 1 to 128 that ReadSetting accepts, so only the check of the whole
         // struct can refuse it. The row after this one shows the same 16 accepted for classic.
         s.polyphony = 16;
       },
       "from 1 to 15 notes"},
      {"ClassicSixteenNotes", [](Settings& s) { s.polyphony = 16; }, ""},
      {"HarmonicIgnoresTheClassicRate",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         // A rate of 0 is refused under classic two rows on, but has no say here, since the
         // harmonic analysis does not use this setting.
         s.sampleRateHz = 0;
       },
       ""},
      {"ClassicRateZero", [](Settings& s) { s.sampleRateHz = 0; }, "from 1 to 192000 Hz"},
      {"ClassicBlockOversize", [](Settings& s) { s.blockSamples = 8195; }, "1 to 8194 samples"},
      {"ClassicBitsTwelve", [](Settings& s) { s.sampleBits = 12; }, "8 or 16 bits"},
      {"OctaveFour", [](Settings& s) { s.octaveShift = 4; }, "from -3 to 3 octaves"},
      {"HarmonicChannelSeventeen",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         s.midiChannel = 17;
       },
       "from 1 to 16, or MPE"},
      {"HarmonicGateAboveFullScale",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         // Half a decibel over the upper end, so a check that rounded to whole decibels towards
         // zero would miss it.
         s.gate = 0.5_dB;
       },
       "from -120 to 0 dBFS"},
      {"HarmonicReferenceLow",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         s.referenceHz = 400;
       },
       "from 415 to 466 Hz, not 400"},
      {"ClassicIgnoresTheReference", [](Settings& s) { s.referenceHz = 0; }, ""},
      {"HarmonicTransposedTooFar",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         s.transposeSemitones = -13;
       },
       "from -12 to 12 semitones, not -13"},
      {"HarmonicFixedVelocityZero",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         s.velocityCurve = VelocityCurve::kFixed;
         // Refused only because the fixed curve is selected; the last row leaves the same 0 in
         // place without it.
         s.fixedVelocity = 0;
       },
       "a fixed velocity from 1 to 127, not 0"},
      {"AFixedVelocityOnlyCountsWhenChosen",
       [](Settings& s) {
         s.analysis = AnalysisKind::kHarmonic;
         // The curve stays the normal one from the first settings, so the 0 is never used as a
         // velocity and does not make the struct invalid.
         s.fixedVelocity = 0;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that one row's change cannot carry over into the next.
    Settings settings = ClassicSettings();
    c.change(settings);
    const std::optional<std::string> reason = CheckSettings(settings);
    // An empty reason in the table marks a row that must be accepted. Without this branch such a
    // row would go on to demand a refusal.
    if (*c.reason == '\0') {
      EXPECT_EQ(reason, std::nullopt);
    } else {
      ASSERT_TRUE(reason.has_value());
      EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
    }
  }
}

}  // namespace
}  // namespace kelvane
