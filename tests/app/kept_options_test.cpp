// The command line on top of the kept settings: the kept ones first, the options given win,
// --no-config leaves them out, and a damaged file is named in one line and left out.
#include "app/kept_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Checks how a settings file on disk and the arguments of a run combine in ReadCommandLine. Each
// test first writes its own file, through SaveSettings or as raw text, then parses arguments
// against it and looks at the CommandLine filled in and the error returned. The file is named
// after the running test, so these helpers work only inside a test body, and the tests share no
// file.
std::string KeptPath() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return (fs::path(std::getenv("XDG_CONFIG_HOME")) / (std::string(info->name()) + ".ini")).string();
}

// Answers nullopt when the line is accepted, otherwise the error text. The arguments are taken by
// value because argv needs writable characters that live through the call.
std::optional<std::string> Read(Program program, std::vector<std::string> arguments,
                                CommandLine* line) {
  arguments.insert(arguments.begin(), "kelvane");
  std::vector<char*> argv;
  // Pointers are taken only after the program name is inserted, since the insertion moves the
  // strings and would leave earlier pointers dangling.
  for (std::string& a : arguments) argv.push_back(a.data());
  return ReadCommandLine(program, static_cast<int>(argv.size()), argv.data(), KeptPath(), line);
}

TEST(KeptOptions, TheOptionsGivenWinOverTheKeptOnes) {
  KeptSettings kept;
  kept.settings.analysis = AnalysisKind::kClassic;
  kept.settings.polyphony = 40;
  kept.settings.sampleRateHz = 22050;
  kept.midiOutput = "Synth B";
  ASSERT_EQ(SaveSettings(KeptPath(), kept), std::nullopt);

  for (Program program : {Program::kLive, Program::kConvert}) {
    // The converter is given an input and an output file in every case, the live program none;
    // `with` puts them after the options.
    const std::vector<std::string> files = program == Program::kConvert
                                               ? std::vector<std::string>{"in.wav", "out.mid"}
                                               : std::vector<std::string>{};
    auto with = [&files](std::vector<std::string> options) {
      options.insert(options.end(), files.begin(), files.end());
      return options;
    };
    CommandLine line;
    ASSERT_EQ(Read(program, with({}), &line), std::nullopt);
    EXPECT_TRUE(line.options.settings == kept.settings);
    EXPECT_TRUE(line.kept == kept);
    EXPECT_EQ(line.keptPath, KeptPath());

    // Emptied before each reading, so that no check passes on a value left by the one before.
    line = {};
    ASSERT_EQ(Read(program, with({"--polyphony", "3"}), &line), std::nullopt);
    EXPECT_EQ(line.options.settings.polyphony, 3);
    EXPECT_EQ(line.options.settings.sampleRateHz, 22050);
    EXPECT_EQ(line.options.note, "");

    line = {};
    ASSERT_EQ(Read(program, with({"--no-config"}), &line), std::nullopt);
    EXPECT_TRUE(line.options.settings == Settings{});
    EXPECT_TRUE(line.kept == KeptSettings{});
    EXPECT_EQ(line.keptPath, "");
  }
}

TEST(KeptOptions, ACommandLineThatClashesWithTheKeptSettingsSaysSo) {
  KeptSettings kept;
  kept.settings.analysis = AnalysisKind::kClassic;
  kept.settings.polyphony = 40;
  ASSERT_EQ(SaveSettings(KeptPath(), kept), std::nullopt);
  CommandLine line;
  // The 40 comes from the file and only the analysis from the arguments, so the message has to
  // name the file for the user to find the clash.
  const auto error = Read(Program::kLive, {"--analysis", "harmonic"}, &line);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("not 40 (with the kept settings of " + KeptPath() +
                        "; --no-config leaves them out)"),
            std::string::npos)
      << *error;
  EXPECT_EQ(Read(Program::kLive, {"--analysis", "harmonic", "--no-config"}, &line), std::nullopt);
  // A fault of the command line alone is named as before.
  const auto own = Read(Program::kLive, {"--polyphony", "0"}, &line);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->find("kept"), std::string::npos) << *own;
}

TEST(KeptOptions, ADamagedFileIsNamedAndLeftOut) {
  // The temporary stream closes at the end of this statement, so the text is on disk before Read
  // opens it.
  std::ofstream(KeptPath()) << "[settings]\nanalysis=classic\nrate=fast\n";
  CommandLine line;
  // Damage does not fail the reading: it is told through keptProblem, apart from the returned
  // error.
  ASSERT_EQ(Read(Program::kLive, {}, &line), std::nullopt);
  ASSERT_TRUE(line.keptProblem.has_value());
  EXPECT_NE(line.keptProblem->find("settings/rate"), std::string::npos) << *line.keptProblem;
  // One bad value drops the whole file, so the analysis line above it does not count either.
  EXPECT_TRUE(line.options.settings == Settings{});
  EXPECT_TRUE(line.kept == KeptSettings{});
}

}  // namespace
}  // namespace kelvane
