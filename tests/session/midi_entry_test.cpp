/*
 * Checks how a text picks a MIDI entry: by index, by part of a name in either case, or by a
 * default.
 */
#include "session/midi_entry.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ChooseMidiEntry, NamesAnEntryByIndexOrPartOfItsName) {
  const std::vector<std::string> entries = {"Midi Through Port-0", "FLUID Synth (123)", "Kelvane"};
  struct Case {
    const char* text;
    std::optional<int> entry;
  };
  // Empty text and a .mid name both fall to entry 1 here; 3 is one past the last index and gives
  // no entry.
  const Case cases[] = {
      {"", 1},      {"take.mid", 1}, {"0", 0},       {"2", 2},         {"3", {}},
      {"fluid", 1}, {"KELVANE", 2},  {"through", 0}, {"timidity", {}}, {"99999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseMidiEntry(c.text, entries), c.entry) << c.text;
}

TEST(ChooseMidiEntry, TheOnlyEntryIsTheUsualStart) {
  EXPECT_EQ(ChooseMidiEntry("", {"None"}), 0);
  EXPECT_EQ(ChooseMidiEntry("", {"Kelvane"}), 0);
}

}  // namespace
}  // namespace kelvane
