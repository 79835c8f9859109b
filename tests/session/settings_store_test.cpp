// The kept settings: what is saved comes back, a missing file gives the defaults, a damaged
// one is reported in one line and left out whole, and kept devices are found by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/harmonic/channel_voicing.h"
#include "session/kept_devices.h"
#include "session/settings_store.h"

using namespace kelvane;

namespace {

namespace fs = std::filesystem;

// There is no set-up or clean-up between tests: a file written here stays on disk after its test.
// A test that needs no file to be there must either have a name nothing has written under, or
// remove the file first.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // The test process has a config folder of its own; each test a file of its own in it.
  std::string Path() const {
    // There is a current test only while one is running, so Path() must not be called from static
    // initialisers or other code outside a test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // XDG_CONFIG_HOME must be set before these tests run, since getenv gives null for an unset
    // variable and no path can be built from that.
    return (fs::path(std::getenv("XDG_CONFIG_HOME")) / (std::string(info->name()) + ".ini"))
        .string();
  }
  // Binary mode keeps the bytes exactly as given, which the byte-order mark and control byte cases
  // need. Opening truncates the file, so each call replaces the earlier text, and the temporary
  // stream closes at the end of the statement, so a load that follows sees all of it.
  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
};

TEST_F(SettingsStoreTest, WhatIsSavedComesBack) {
  KeptSettings classic;
  classic.settings.analysis = AnalysisKind::kClassic;
  // 100 notes go only with the classic analysis, as the harmonic one stops at 15. The load can
  // succeed only if the analysis comes back together with the polyphony.
  classic.settings.polyphony = 100;
  classic.settings.sampleRateHz = 22050;
  classic.settings.blockSamples = 4096;
  classic.settings.sampleBits = 16;
  classic.settings.semitoneSteps = 3;
  classic.settings.octaveShift = -2;
  classic.graph = true;
  // Commas and equals signs are what INI files split on.
  classic.audioInput = "hw:1,0 USB Audio = left";
  // A semicolon commonly starts a comment in INI files and quotes may be stripped from a value, so
  // this name comes back whole only if both are written in a form the reader undoes.
  classic.midiOutput = "Synth; \"B\", port 2";
  KeptSettings mpe;
  mpe.settings.midiChannel = kMpeChannel;
  // -72.5, like 432.5 below, has an exact binary form, so the loaded value can be compared with ==
  // and no tolerance.
  mpe.settings.gate = -72.5_dB;
  // The analysis is left at its default, harmonic, for which 15 is the highest polyphony accepted.
  mpe.settings.polyphony = 15;
  mpe.midiOutput = "Kelvane";
  mpe.settings.referenceHz = 432.5;
  mpe.settings.tunerOnly = true;
  mpe.settings.transposeSemitones = -3;
  mpe.settings.velocityCurve = VelocityCurve::kHard;
  KeptSettings bending;
  bending.settings.midiChannel = 2;
  bending.settings.bendOneNote = true;
  bending.settings.velocityCurve = VelocityCurve::kFixed;
  bending.settings.fixedVelocity = 1;
  // All four rounds save to the same path, so a value left over from the round before, such as a
  // device name, would break the equality. Each save has to replace the file whole.
  for (const KeptSettings& kept : {KeptSettings{}, classic, mpe, bending}) {
    ASSERT_EQ(SaveSettings(Path(), kept), std::nullopt);
    const LoadedSettings loaded = LoadSettings(Path());
    EXPECT_EQ(loaded.problem, std::nullopt);
    EXPECT_TRUE(loaded.kept == kept) << loaded.kept.audioInput << " | " << loaded.kept.midiOutput;
  }
}

TEST_F(SettingsStoreTest, AMissingFileGivesTheDefaults) {
  const LoadedSettings loaded = LoadSettings(Path());
  EXPECT_EQ(loaded.problem, std::nullopt);
  EXPECT_TRUE(loaded.kept == KeptSettings{});
  // The settings above that name no analysis rely on this default, as does the limit of 15 notes
  // on them.
  EXPECT_TRUE(loaded.kept.settings.Harmonic());
}

TEST_F(SettingsStoreTest, ADamagedFileIsReportedInOneLineAndLeftOutWhole) {
  struct Case {
    const char* what;
    // A std::string because the binary row begins with a NUL byte, where a C string would end at
    // once. Its length of 7 counts the NUL, 0x01, 0xFF, three brackets and the newline, and must
    // be changed along with the text.
    std::string text;
    const char* reason;
  };
  // The rows fail at different stages: the first three as INI text, the next ones on a single
  // value, named by section and key. Polyphony 20 is within the general range of 1 to 128 and
  // fails only beside the harmonic analysis. The list 1,2 is quoted back as '1, 2', with a space,
  // because the reason shows it joined again.
  const Case cases[] = {
      {"an unclosed section", "[settings\npolyphony=3\n", "is not a settings file"},
      {"a line without a value", "polyphony\n", "is not a settings file"},
      {"binary", std::string("\0\1\xff[[[\n", 7), "is not a settings file"},
      {"an unknown analysis", "[settings]\npolyphony=3\nanalysis=fast\n",
       "settings/analysis: the analysis must be classic or harmonic, not 'fast'"},
      {"a polyphony out of range", "[settings]\nanalysis=classic\npolyphony=500\n",
       "settings/polyphony: the polyphony must be a whole number from 1 to 128 notes, not '500'"},
      {"a gate above full scale", "[settings]\ngate=5\n", "settings/gate: the gate must be"},
      {"a list where a number goes", "[settings]\nrate=1,2\n", "not '1, 2'"},
      {"values that do not go together", "[settings]\nanalysis=harmonic\npolyphony=20\n",
       "the harmonic analysis takes a polyphony from 1 to 15 notes, not 20"},
      {"a switch neither on nor off", "[window]\ngraphics=maybe\n",
       "window/graphics: must be true or false, not 'maybe'"},
  };
  for (const Case& c : cases) {
    Write(c.text);
    const LoadedSettings loaded = LoadSettings(Path());
    ASSERT_TRUE(loaded.problem.has_value()) << c.what;
    EXPECT_EQ(loaded.problem->find('\n'), std::string::npos) << c.what;
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // line begins with the file's path.
    EXPECT_EQ(loaded.problem->rfind(Path() + ": ", 0), 0u) << c.what << ": " << *loaded.problem;
    EXPECT_NE(loaded.problem->find(c.reason), std::string::npos)
        << c.what << ": " << *loaded.problem;
    // Values that were read without trouble are dropped too: the polyphony=3 standing before
    // analysis=fast must not reach the result.
    EXPECT_TRUE(loaded.kept == KeptSettings{}) << c.what;
  }
}

TEST_F(SettingsStoreTest, ValuesAreReadAsTheCommandLineReadsThem) {
  Write("[settings]\nanalysis=Classic\nchannel=mpe\nbuffer=9000\nunknown=kept for later\n");
  const LoadedSettings loaded = LoadSettings(Path());
  // The unknown key is passed over and does not count as damage.
  ASSERT_EQ(loaded.problem, std::nullopt);
  EXPECT_EQ(loaded.kept.settings.analysis, AnalysisKind::kClassic);
  EXPECT_EQ(loaded.kept.settings.midiChannel, kMpeChannel);
  // 9000 is above 8194, the largest block taken as it is, so it becomes the oversize value and is
  // not refused.
  EXPECT_EQ(loaded.kept.settings.blockSamples, kOversizeBlockSamples);
}

// Saving what changed writes those values over the file as it is now; what the file holds
// beside them, from another window or a hand edit, stays. A damaged file, or one whose values
// would not go with this window's, is replaced by this window's settings whole.
TEST_F(SettingsStoreTest, SavingWhatChangedLeavesTheRestOfTheFileAsItIs) {
  // The first struct stands for what the window last knew, the second for what it holds at the
  // save. They differ only in the octave and the MIDI output, so only those two may be written;
  // polyphony 6 and USB Audio are the same in both and must not override the file.
  KeptSettings before;
  before.settings.polyphony = 6;
  before.audioInput = "USB Audio";
  KeptSettings now = before;
  now.settings.octaveShift = 1;
  now.midiOutput = "Synth";
  // Another window took polyphony 3 and HDMI, a hand edit the gate and an octave of -2.
  const std::string others =
      "[settings]\npolyphony=3\ngate=-50\noctave=-2\n[devices]\naudio-input=HDMI\n";
  // The octave shows which side wins: the file has -2, but the window changed it to 1, so 1 stays.
  // The three values replaced below were not changed in the window and come from the file.
  KeptSettings merged = now;
  merged.settings.polyphony = 3;
  merged.settings.gate = Decibels{-50};
  merged.audioInput = "HDMI";
  // With no file to merge into, the two changed values land on the defaults. Polyphony 6 is not
  // carried over, as it did not change.
  KeptSettings onDefaults;
  onDefaults.settings.octaveShift = 1;
  onDefaults.midiOutput = "Synth";
  // Only the polyphony changes here, to 20. Merged into a file that says harmonic, it would exceed
  // that analysis's 15 notes, so the window's settings are expected whole, the classic analysis
  // included.
  KeptSettings classicBefore = before;
  classicBefore.settings.analysis = AnalysisKind::kClassic;
  KeptSettings classicNow = classicBefore;
  classicNow.settings.polyphony = 20;
  struct Case {
    const char* what;
    std::string file;  // on disk by the time of the save; empty: none
    // References, so the structs above must stay alive and unchanged while the table is in use.
    const KeptSettings& before;
    const KeptSettings& now;
    const KeptSettings& expected;
  };
  const Case cases[] = {
      {"another window's and a hand edit's values", others, before, now, merged},
      {"the same after a byte-order mark", "\xEF\xBB\xBF" + others, before, now, merged},
      {"a file removed by hand: the defaults", "", before, now, onDefaults},
      {"a damaged file", "[settings\npolyphony=3\n", before, now, now},
      {"a harmonic analysis taken elsewhere, this polyphony 20", "[settings]\nanalysis=harmonic\n",
       classicBefore, classicNow, classicNow},
  };
  for (const Case& c : cases) {
    // Clears what the previous round saved, without which the row with no file would merge into
    // the row before it. Removing a file that is not there is no error.
    fs::remove(Path());
    if (!c.file.empty()) Write(c.file);
    ASSERT_EQ(SaveChangedSettings(Path(), c.before, c.now), std::nullopt) << c.what;
    const LoadedSettings loaded = LoadSettings(Path());
    ASSERT_EQ(loaded.problem, std::nullopt) << c.what;
    EXPECT_TRUE(loaded.kept == c.expected) << c.what;
  }
}

// With nothing changed nothing is written: a hand-made file keeps its every byte.
TEST_F(SettingsStoreTest, SavingNothingChangedWritesNothing) {
  const std::string byHand = "; mine\n[settings]\npolyphony = 3\nunknown=kept\n";
  Write(byHand);
  KeptSettings kept;
  // 5 differs from the file's 3 on purpose: what counts as changed is the difference between the
  // two structs passed, not between them and the file.
  kept.settings.polyphony = 5;
  ASSERT_EQ(SaveChangedSettings(Path(), kept, kept), std::nullopt);
  std::ifstream in(Path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), byHand);
}

// Some editors start every file they save with a UTF-8 byte-order mark.
TEST_F(SettingsStoreTest, AByteOrderMarkIsRead) {
  // The second text has a key ahead of its first section, straight after the mark. A hex escape
  // takes in every hex digit that follows, so the character after \xBF must not be one; '[' and
  // 'p' are not.
  for (const std::string text : {"\xEF\xBB\xBF[settings]\npolyphony=3\n",
                                 "\xEF\xBB\xBFpolyphony=3\n[settings]\npolyphony=3\n"}) {
    Write(text);
    const LoadedSettings loaded = LoadSettings(Path());
    ASSERT_EQ(loaded.problem, std::nullopt) << text;
    EXPECT_EQ(loaded.kept.settings.polyphony, 3) << text;
  }
  // The mark is no licence for damage.
  Write("\xEF\xBB\xBF[settings\npolyphony=3\n");
  EXPECT_TRUE(LoadSettings(Path()).problem.has_value());
}

TEST_F(SettingsStoreTest, TheUsersFileFollowsTheConfigFolder) {
  // The program's own file sits in a subfolder, apart from the .ini files the fixture puts
  // directly in the config folder.
  EXPECT_EQ(fs::path(UserSettingsPath()),
            fs::path(std::getenv("XDG_CONFIG_HOME")) / "kelvane" / "kelvane.ini");
}

TEST_F(SettingsStoreTest, AnUnwritableFileIsReportedInOneLine) {
  const std::string path = Path() + "/below/a/file.ini";
  // Makes Path() a regular file, so that no folder can be created below it. Unlike missing
  // permissions, this stops a privileged user as well.
  Write("");
  const auto problem = SaveSettings(path, KeptSettings{});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->find('\n'), std::string::npos);
}

TEST(KeptDevices, AreFoundByExactNameOrNamedAsGone) {
  // Entry 0 has an empty name, so the row with nothing kept also shows that an empty kept name is
  // not matched to it.
  const std::vector<std::string> inputs{"", "USB Audio", "HDMI"};
  const std::vector<std::string> outputs{"Synth A", "Synth B", "Kelvane"};
  struct Case {
    const char* what;
    std::string input, output;
    // The index into the list above, or no value when nothing was kept or the device is not found.
    // HDMI gives 2 and Synth A gives 0.
    std::optional<int> inputEntry, outputEntry;
    std::string gone;
  };
  const Case cases[] = {
      {"nothing kept", "", "", {}, {}, ""},
      {"both present", "HDMI", "Synth A", 2, 0, ""},
      {"a part of a name is no match", "USB", "Synth", {}, {}, "'USB' is gone"},
      {"the input gone", "Line In", "Kelvane", {}, 2, "the kept audio input 'Line In' is gone"},
      {"the output gone",
       "USB Audio",
       "Synth C",
       1,
       {},
       "the kept MIDI output 'Synth C' is gone; the usual output is used"},
      {"both gone, one line",
       "Line In",
       "Synth C",
       {},
       {},
       "the kept audio input 'Line In' is gone; the default input is used; the kept MIDI output "
       "'Synth C' is gone; the usual output is used"},
  };
  for (const Case& c : cases) {
    const KeptDeviceChoice choice = ChooseKeptDevices(c.input, inputs, c.output, outputs);
    EXPECT_EQ(choice.audioInput, c.inputEntry) << c.what;
    EXPECT_EQ(choice.midiOutput, c.outputEntry) << c.what;
    EXPECT_NE(choice.gone.find(c.gone), std::string::npos) << c.what << ": " << choice.gone;
    // An empty text is found in any string, so the check above passes by itself for rows that
    // expect no message; this one makes sure that there is none.
    EXPECT_EQ(choice.gone.empty(), c.gone.empty()) << c.what;
  }
}

// A choice made in the dialog is opened by name when the list has changed since.
TEST(KeptDevices, AChoiceFindsItsDeviceByNameAndTellsSameNamesApart) {
  const std::vector<std::string> now{"Synth A", "Twin", "Twin", "Kelvane"};
  struct Case {
    const char* what;
    ChosenDevice choice;
    int entry;
  };
  // The entry is trusted first if it still bears the name: Twin at 2 stays 2. Otherwise the first
  // entry of that name is taken: Twin at 0, where Synth A now stands, gives 1. If the name is
  // nowhere in the list, the entry comes back unchanged.
  const Case cases[] = {
      {"still where it was", {"Kelvane", 3}, 3},
      {"moved: found by name", {"Kelvane", 0}, 3},
      {"the second of two of a name", {"Twin", 2}, 2},
      {"moved onto another of its name", {"Twin", 0}, 1},
      {"gone: its own entry, for the driver to answer", {"Synth C", 1}, 1},
      {"no name: the entry", {"", 0}, 0},
      {"nothing chosen", {"", -1}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoiceEntry(c.choice, now), c.entry) << c.what;
  EXPECT_TRUE(EntryChoice(now, 2) == (ChosenDevice{"Twin", 2}));
  // The list has entries 0 to 3, so 4 is just past its end: the number is kept and the name left
  // empty, as for -1 below.
  EXPECT_TRUE(EntryChoice(now, 4) == (ChosenDevice{"", 4}));
  EXPECT_TRUE(EntryChoice(now, -1) == (ChosenDevice{"", -1}));
}

}  // namespace
