// Each program's man page names every option its --help lists, so that the two cannot drift
// apart when an option is added.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) text += chunk.data();
  pclose(pipe);
  return text;
}

std::set<std::string> Options(const std::string& text) {
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

// The programs this build makes; a build without windows has no kelvane.
std::vector<std::string> BuiltPrograms() {
  std::vector<std::string> programs;
  std::stringstream list(KELVANE_BUILT_PROGRAMS);
  for (std::string program; std::getline(list, program, ',');) programs.push_back(program);
  return programs;
}

TEST(ManPages, NameEveryOptionTheHelpLists) {
  const std::vector<std::string> programs = BuiltPrograms();
  ASSERT_GE(programs.size(), 2u);
  for (const std::string& program : programs) {
    const fs::path binary = fs::path(KELVANE_BIN_DIR) / program;
    // A program that is missing is a failure, never a page checked against nothing.
    ASSERT_TRUE(fs::exists(binary)) << binary << " is missing";
    const std::string help = Output(binary.string() + " --help 2>&1");
    const std::set<std::string> listed = Options(help);
    ASSERT_NE(help.find("Usage: " + program), std::string::npos) << program;
    std::ifstream in(fs::path(KELVANE_SOURCE_DIR) / "docs/man" / (program + ".1"));
    ASSERT_TRUE(in) << program << " has no man page";
    std::stringstream page;
    page << in.rdbuf();
    // troff writes a minus as "\-".
    const std::string text = std::regex_replace(page.str(), std::regex(R"(\\-)"), "-");
    const std::set<std::string> documented = Options(text);
    for (const std::string& option : listed) {
      EXPECT_TRUE(documented.count(option) == 1) << program << ".1 does not name " << option;
    }
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH EXIT STATUS", ".SH EXAMPLES", ".SH SEE ALSO"}) {
      EXPECT_NE(text.find(section), std::string::npos) << program << ".1 lacks " << section;
    }
  }
}

}  // namespace
