/*
 * Checks the two steps that turn a block's magnitudes into notes: FindPeaks writes the peaks among
 * the bins to CurNotes, and SelectNotes then thins that array in place, dropping octaves and
 * putting some back. Each step is tested alone on hand-made input, and one test at the end runs
 * both in order. The helpers set and compare the whole of CurNotes, so a case lists just the
 * entries that aren't empty. Tests that change the sub-steps go through UseSemitones, because both
 * steps depend on BinCount agreeing with Semitones.
 */
#include "analysis/classic/notes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "tests/support/null_message_sink.h"

namespace kelvane {
namespace {

using Bins = std::vector<std::pair<int, uint16_t>>;  // bin, magnitude
using Notes = std::map<int, TNoteRec>;               // entry, expected state

// Covers kMaxBins entries, not just the bins in use, because the last bin is compared with the
// entry after it. Bins not listed are zero.
std::array<uint16_t, kMaxBins> MagnitudesWith(const Bins& bins) {
  std::array<uint16_t, kMaxBins> m{};
  for (auto [bin, value] : bins) m[bin] = value;
  return m;
}

// Every entry of CurNotes, so that a stray note anywhere shows up.
void ExpectCurNotes(const ClassicAnalyser& a, const Notes& expected) {
  for (int i = 0; i < kNoteEntries; ++i) {
    auto it = expected.find(i);
    // An entry the case doesn't list must have velocity 0 and bend 0.
    const TNoteRec want = it == expected.end() ? TNoteRec{} : it->second;
    EXPECT_EQ(a.CurNotes[i].Velocity, want.Velocity) << "entry " << i;
    EXPECT_EQ(a.CurNotes[i].Bend, want.Bend) << "entry " << i;
  }
}

// Clears first, so that just the listed entries are set.
void SetCurNotes(ClassicAnalyser& a, const Notes& notes) {
  for (auto& note : a.CurNotes) note = {};
  for (const auto& [entry, rec] : notes) a.CurNotes[entry] = rec;
}

// No note table is made in these tests, so BinCount has to be set by hand: with 44 notes and
// semitones 3 it becomes 176.
void UseSemitones(ClassicAnalyser& a, int32_t semitones) {
  a.Semitones = semitones;
  a.BinCount = a.NoteRange * (semitones + 1);
}

class NotesTest : public ::testing::Test {
 protected:
  testing::NullMessageSink sender_;
  ClassicAnalyser a{ClassicParams{}, sender_};
};

struct PeakCase {
  std::string name;
  int32_t semitones;
  Bins magnitudes;
  Notes expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const PeakCase& c, std::ostream* os) {
  *os << c.name;
}

class FindPeaksTest : public NotesTest, public ::testing::WithParamInterface<PeakCase> {};

// A peak must exceed the peak level, be no lower than its left neighbour and be strictly higher
// than its right one. Its entry is bin / (semitones + 1), and the remainder becomes the bend.
TEST_P(FindPeaksTest, LeavesExactlyTheExpectedEntries) {
  const PeakCase& c = GetParam();
  UseSemitones(a, c.semitones);
  // Left-overs of an earlier block must not survive.
  for (auto& note : a.CurNotes) note = {99, 1234};
  auto m = MagnitudesWith(c.magnitudes);
  a.FindPeaks(m.data());
  ExpectCurNotes(a, c.expected);
}

// In LaterPeakOfAnEntryWinsEvenWhenSmaller there are three bins to an entry, so bins 3 and 5 both
// belong to entry 1. Bin 3 (40) is written first, then bin 5 (30) replaces it with remainder 2,
// bend 2730. In LastBinAgainstAStaleEntryPastIt bin 43 (40) loses to the 60 after it, and bin 44
// lies past BinCount, so it gives no note either.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindPeaksTest,
    ::testing::Values(
        PeakCase{"NothingAbovePeakLevel", 0, {{3, 10}, {4, 5}, {20, 10}, {43, 10}}, {}},
        PeakCase{"PeakLevelItselfIsNoPeakButOneAboveIs", 0, {{3, 10}, {20, 11}}, {{20, {11, 0}}}},
        PeakCase{"LeftNeighbourMayEqual", 0, {{5, 30}, {6, 30}, {7, 20}}, {{6, {30, 0}}}},
        PeakCase{"PlateauPeaksAtItsLastBin",
                 0,
                 {{5, 20}, {6, 30}, {7, 30}, {8, 30}, {9, 10}},
                 {{8, {30, 0}}}},
        PeakCase{
            "PlateauRunningIntoAHigherBinIsNoPeak", 0, {{5, 30}, {6, 30}, {7, 40}}, {{7, {40, 0}}}},
        PeakCase{"SubStepOffset", 1, {{10, 18}, {11, 40}, {12, 25}}, {{5, {40, 2048}}}},
        PeakCase{"LaterPeakOfAnEntryWinsEvenWhenSmaller",
                 2,
                 {{2, 5}, {3, 40}, {4, 20}, {5, 30}, {6, 5}},
                 {{1, {30, 2730}}}},
        PeakCase{"BinZeroAgainstSilenceOnItsLeft", 0, {{0, 50}, {1, 20}}, {{0, {50, 0}}}},
        PeakCase{"BinZeroEqualToItsRightIsNoPeak", 0, {{0, 50}, {1, 50}}, {{1, {50, 0}}}},
        PeakCase{"LastBinAgainstTheEmptyEntryPastIt", 0, {{42, 20}, {43, 40}}, {{43, {40, 0}}}},
        PeakCase{"LastBinAgainstAStaleEntryPastIt", 0, {{43, 40}, {44, 60}}, {}},
        PeakCase{"HighestBinWithThreeSubSteps", 3, {{175, 90}}, {{43, {90, 3072}}}}),
    [](const auto& info) { return info.param.name; });

struct BendCase {
  int32_t semitones;
  int32_t subStep;
  int32_t bend;
};

void PrintTo(const BendCase& c, std::ostream* os) {
  *os << "semitones " << c.semitones << " sub-step " << c.subStep;
}

class SubStepBendTest : public NotesTest, public ::testing::WithParamInterface<BendCase> {};

// The expected bends agree with 8192 * subStep / (semitones + 1), then halved, dropping the
// fraction each time. Semitones 2 and sub-step 2 give 16384 / 3 = 5461, then 2730.
TEST_P(SubStepBendTest, TruncatesByStepsThenByTwo) {
  const BendCase& c = GetParam();
  UseSemitones(a, c.semitones);
  // Keeps each case in entry 7: with semitones 2 and sub-step 2 the bin is 23, and 23 / 3 is 7,
  // remainder 2.
  const int bin = 7 * (c.semitones + 1) + c.subStep;
  auto m = MagnitudesWith({{bin, 70}});
  a.FindPeaks(m.data());
  ExpectCurNotes(a, {{7, {70, c.bend}}});
}

INSTANTIATE_TEST_SUITE_P(AllSettings, SubStepBendTest,
                         ::testing::Values(BendCase{0, 0, 0}, BendCase{1, 0, 0},
                                           BendCase{1, 1, 2048}, BendCase{2, 1, 1365},
                                           BendCase{2, 2, 2730}, BendCase{3, 1, 1024},
                                           BendCase{3, 2, 2048}, BendCase{3, 3, 3072}));

// With no bins FindPeaks still empties CurNotes but looks at no magnitude. SelectNotes then leaves
// entries 3 and 15 alone, though they are an octave apart.
TEST_F(NotesTest, NoBinsOnlyClears) {
  a.BinCount = 0;
  for (auto& note : a.CurNotes) note = {99, 5};
  auto m = MagnitudesWith({{0, 50}, {5, 90}});
  a.FindPeaks(m.data());
  ExpectCurNotes(a, {});
  a.CurNotes[3] = {40, 0};
  a.CurNotes[15] = {40, 0};
  a.SelectNotes();
  ExpectCurNotes(a, {{3, {40, 0}}, {15, {40, 0}}});
}

// The entries of CurNotes before and after SelectNotes, with the settings it runs under.
struct SelectCase {
  std::string name;
  int32_t semitones;
  int32_t polyphony;
  Notes found;
  Notes kept;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectNotesTest : public NotesTest, public ::testing::WithParamInterface<SelectCase> {};

// Entries an octave above another note are removed first. They are then put back from the lowest
// up while the count of notes is no more than Polyphony, so the result can hold one note more than
// Polyphony.
TEST_P(SelectNotesTest, SuppressesOctavesAndRestoresWithinPolyphony) {
  const SelectCase& c = GetParam();
  UseSemitones(a, c.semitones);
  a.Polyphony = c.polyphony;
  SetCurNotes(a, c.found);
  a.SelectNotes();
  ExpectCurNotes(a, c.kept);
}

// Two chains of octaves, 0-12-24 and 7-19-31, so suppression leaves just entries 0 and 7.
const Notes kSixPeaks = {{0, {60, 0}},  {7, {35, 0}},  {12, {50, 0}},
                         {19, {30, 0}}, {24, {40, 0}}, {31, {25, 0}}};

// With Polyphony 2, kSixPeaks is cut to entries 0 and 7. The count 2 still passes, so 12 comes
// back; the count is then 3 and 19, 24 and 31 stay out. In NothingRestoredWhenAlreadyOverPolyphony
// entry 12 goes although it is louder than entry 0, so suppression doesn't need the upper note to
// be weaker, and the three notes left are already too many for it to return.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectNotesTest,
    ::testing::Values(
        SelectCase{"NothingFound", 0, 6, {}, {}},
        // The count reaches Polyphony + 1 with the one restoration the test still allows.
        SelectCase{"RestoresLowestFirstPastPolyphonyByOne",
                   0,
                   2,
                   kSixPeaks,
                   {{0, {60, 0}}, {7, {35, 0}}, {12, {50, 0}}}},
        SelectCase{"RestoresEveryOctaveWithinPolyphony", 0, 6, kSixPeaks, kSixPeaks},
        SelectCase{"OneNoteAllowedStillGivesTwo",
                   0,
                   1,
                   {{0, {60, 0}}, {12, {50, 0}}},
                   {{0, {60, 0}}, {12, {50, 0}}}},
        SelectCase{"EightUnrelatedPeaksAllStay",
                   0,
                   6,
                   {{0, {30, 0}},
                    {2, {30, 0}},
                    {4, {30, 0}},
                    {5, {30, 0}},
                    {7, {30, 0}},
                    {9, {30, 0}},
                    {11, {30, 0}},
                    {13, {30, 0}}},
                   {{0, {30, 0}},
                    {2, {30, 0}},
                    {4, {30, 0}},
                    {5, {30, 0}},
                    {7, {30, 0}},
                    {9, {30, 0}},
                    {11, {30, 0}},
                    {13, {30, 0}}}},
        SelectCase{"NothingRestoredWhenAlreadyOverPolyphony",
                   0,
                   2,
                   {{0, {60, 0}}, {1, {60, 0}}, {2, {60, 0}}, {12, {70, 0}}},
                   {{0, {60, 0}}, {1, {60, 0}}, {2, {60, 0}}}},
        // The bound BinCount - 1 keeps the highest entry out of reach of every lower octave.
        SelectCase{"HighestEntryNeverSuppressed",
                   0,
                   2,
                   {{0, {60, 0}}, {5, {60, 0}}, {31, {60, 0}}, {43, {60, 0}}},
                   {{0, {60, 0}}, {5, {60, 0}}, {31, {60, 0}}, {43, {60, 0}}}},
        SelectCase{"HighestEntrySuppressedWithSubSteps",
                   1,
                   2,
                   {{0, {60, 0}}, {5, {60, 0}}, {31, {60, 0}}, {43, {60, 0}}},
                   {{0, {60, 0}}, {5, {60, 0}}, {31, {60, 0}}}},
        SelectCase{"RestorationKeepsTheBend",
                   1,
                   1,
                   {{0, {60, 0}}, {12, {50, 2048}}},
                   {{0, {60, 0}}, {12, {50, 2048}}}},
        SelectCase{"OctavesTwelveEntriesApartWhateverTheSubSteps",
                   3,
                   1,
                   {{2, {60, 1024}}, {3, {40, 0}}, {14, {50, 3072}}, {26, {45, 0}}},
                   {{2, {60, 1024}}, {3, {40, 0}}}}),
    [](const auto& info) { return info.param.name; });

// With the default settings a bin is its own entry, and each of the six magnitudes stands alone
// between zeros, so FindPeaks yields the six peaks of kSixPeaks. SelectNotes must run second,
// since it works on what FindPeaks left in CurNotes.
TEST_F(NotesTest, WorkedExampleFromMagnitudes) {
  a.Polyphony = 2;
  auto m = MagnitudesWith({{0, 60}, {7, 35}, {12, 50}, {19, 30}, {24, 40}, {31, 25}});
  a.FindPeaks(m.data());
  a.SelectNotes();
  ExpectCurNotes(a, {{0, {60, 0}}, {7, {35, 0}}, {12, {50, 0}}});
}

}  // namespace
}  // namespace kelvane
