/*
 * Checks how UpdateNotes turns successive blocks of magnitudes into MIDI messages. The fixture's
 * analyser sends to a CapturingSender, and Hex renders what arrived as text to compare. PrevNotes
 * carries velocity and bend from one block to the next, so the order of Block calls within a test
 * matters. A few tests set the analyser's fields directly to reach a state without playing up to
 * it.
 */
#include "analysis/classic/tracker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/classic_analyser.h"

namespace kelvane {
namespace {

// Records every message it is handed.
class CapturingSender : public MessageSink {
 public:
  void OnMessage(double, uint32_t message) override { accepted.push_back(message); }
  std::vector<uint32_t> accepted;
};

// "90 2D 2D, E0 7F 3F": the bytes as they go on the wire, a System Reset as its one byte.
std::string Hex(const std::vector<uint32_t>& messages) {
  // The status byte is the lowest byte of the message and the data bytes follow above it, so
  // shifting by 8 * i gives them in wire order.
  std::string text;
  for (uint32_t m : messages) {
    if (!text.empty()) text += ", ";
    const int length = (m & 0xFF) == 0xFF ? 1 : 3;
    for (int i = 0; i < length; ++i) {
      // Room for a space, two digits and the terminating null.
      char byte[4];
      std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", (m >> (8 * i)) & 0xFF);
      text += byte;
    }
  }
  return text;
}

class TrackerTest : public ::testing::Test {
 protected:
  // One block with the given magnitudes; returns what it sent.
  std::string Block(const std::vector<std::pair<int, uint16_t>>& bins) {
    // Bins not listed are zero, so a note left out of a block counts as ended.
    std::array<uint16_t, kMaxBins> m{};
    for (auto [bin, value] : bins) m[bin] = value;
    sender_.accepted.clear();
    a.UpdateNotes(m.data());
    return Hex(sender_.accepted);
  }

  CapturingSender sender_;
  ClassicAnalyser a{ClassicParams{}, sender_};
};

// From 0 a note starts at 20 or more. A held note that rises by more than 20 is struck again: 50
// to 80 is 30, so off and on are sent. 15 starts nothing but is remembered, so the next step to
// 30, a rise of 15, sends only a bend.
TEST_F(TrackerTest, WorkedExampleNineBlocks) {
  struct Row {
    uint16_t c;
    uint8_t prevAfter;
    const char* bytes;
  };
  // Entry 5 is MIDI note 45 (0x2D) with LowNote 40.
  const Row rows[] = {
      {0, 0, ""},
      {45, 45, "90 2D 2D, E0 7F 3F"},
      {50, 50, "E0 7F 3F"},
      {80, 80, "80 2D 50, E0 7F 3F, 90 2D 50, E0 7F 3F"},
      {60, 60, "E0 7F 3F"},
      {0, 0, "80 2D 00, E0 7F 3F"},
      {15, 15, ""},
      {30, 30, "E0 7F 3F"},
      {0, 0, "80 2D 00, E0 7F 3F"},
  };
  int block = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("block " + std::to_string(++block));
    EXPECT_EQ(Block({{5, row.c}}), row.bytes);
    EXPECT_EQ(a.PrevNotes[5].Velocity, row.prevAfter);
    EXPECT_EQ(a.PrevNotes[5].Bend, 0);
  }
}

struct BendCase {
  int32_t bend;
  const char* bytes;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BendCase.
void PrintTo(const BendCase& c, std::ostream* os) {
  *os << "bend " << c.bend;
}

class PitchBendTest : public TrackerTest, public ::testing::WithParamInterface<BendCase> {};

// The sum goes out as 14 bits, low seven first: 1365 + 8191 = 9556 = 74 * 128 + 84, hence 54 4A.
// 8193 + 8191 = 16384 needs a fifteenth bit, which is dropped, leaving 00 00.
TEST_P(PitchBendTest, SendsBendPlus8191) {
  a.PitchBend(GetParam().bend);
  EXPECT_EQ(Hex(sender_.accepted), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(OffsetsThatOccur, PitchBendTest,
                         ::testing::Values(BendCase{0, "E0 7F 3F"}, BendCase{1024, "E0 7F 47"},
                                           BendCase{1365, "E0 54 4A"}, BendCase{2048, "E0 7F 4F"},
                                           BendCase{2730, "E0 29 55"}, BendCase{3072, "E0 7F 57"},
                                           // Wraps rather than spilling into the status.
                                           BendCase{8193, "E0 00 00"}));

struct RowCase {
  // Becomes part of the test name, so only letters, digits and underscores are allowed.
  std::string name;
  uint8_t prev;
  uint16_t cur;
  const char* bytes;
  uint8_t prevAfter;
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.name;
}

class TrackerRowTest : public TrackerTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(TrackerRowTest, SendsAndRemembers) {
  const RowCase& c = GetParam();
  // Puts the remembered velocity in place directly, with bend 0, as if an earlier block had left
  // it.
  a.PrevNotes[5] = {c.prev, 0};
  EXPECT_EQ(Block({{5, c.cur}}), c.bytes);
  EXPECT_EQ(a.PrevNotes[5].Velocity, c.prevAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TrackerRowTest,
    ::testing::Values(RowCase{"RiseOfExactly20OnlyBends", 40, 60, "E0 7F 3F", 60},
                      RowCase{"RiseOf21Reattacks", 40, 61, "80 2D 3D, E0 7F 3F, 90 2D 3D, E0 7F 3F",
                              61},
                      RowCase{"DeepFallOnlyBends", 120, 11, "E0 7F 3F", 11},
                      RowCase{"NoteOnLevelItselfStartsANote", 0, 20, "90 2D 14, E0 7F 3F", 20},
                      RowCase{"JustBelowNoteOnLevelIsTrackedSilently", 0, 19, "", 19},
                      RowCase{"EndedNoteGetsVelocityZero", 90, 0, "80 2D 00, E0 7F 3F", 0},
                      RowCase{"StaysSilent", 0, 0, "", 0},
                      // A magnitude at the peak level itself is no peak: the note it falls to
                      // has ended, though its bin is not silent.
                      RowCase{"FallToPeakLevelEnds", 11, 10, "80 2D 00, E0 7F 3F", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(TrackerTest, NoteOnCarriesItsSubStepBend) {
  a.Semitones = 1;
  // Set by hand because no note table is built here: two bins for each of 44 notes. Bin 11 is then
  // note 40 + 5 = 45 plus half a step, a bend of 2048. Bins 10 and 12 are lower neighbours of that
  // peak and send nothing.
  a.BinCount = 88;
  EXPECT_EQ(Block({{10, 18}, {11, 40}, {12, 25}}), "90 2D 28, E0 7F 4F");
  EXPECT_EQ(Block({{10, 18}, {11, 40}, {12, 25}}), "E0 7F 4F");
  // The peak moves to bin 10, the same note without the half step, so only the bend changes.
  EXPECT_EQ(Block({{10, 40}, {11, 25}}), "E0 7F 3F");
}

TEST_F(TrackerTest, EntriesGoOutInAscendingOrder) {
  EXPECT_EQ(Block({{7, 30}, {0, 60}}), "90 28 3C, E0 7F 3F, 90 2F 1E, E0 7F 3F");
  // Note 40 ends before note 47 gets its bend, because entry 0 comes before entry 7.
  EXPECT_EQ(Block({{7, 30}}), "80 28 00, E0 7F 3F, E0 7F 3F");
}

TEST_F(TrackerTest, HighestEntryAtTheTopOctaveShift) {
  // Bin 43 is the last of 44, and 64 + 43 = 107 = 0x6B.
  a.LowNote = 64;
  EXPECT_EQ(Block({{43, 50}}), "90 6B 32, E0 7F 3F");
}

TEST_F(TrackerTest, AllNotesOffSilencesEveryChannel) {
  Block({{5, 45}});
  // Drops the note-on, so that only what AllNotesOff sends is compared.
  sender_.accepted.clear();
  a.AllNotesOff();
  std::string expected;
  for (int channel = 0; channel < 16; ++channel) {
    char pair[24];
    // Controller 7B is All Notes Off. A System Reset follows on each channel, which makes 16 * 2 =
    // 32 messages.
    std::snprintf(pair, sizeof pair, "%sB%X 7B 00, FF", channel == 0 ? "" : ", ", channel);
    expected += pair;
  }
  EXPECT_EQ(Hex(sender_.accepted), expected);
  EXPECT_EQ(sender_.accepted.size(), 32u);
  // The tracker's memory outlives a Stop: the note still sounding when the next run starts
  // gets only its bend.
  EXPECT_EQ(a.PrevNotes[5].Velocity, 45);
  EXPECT_EQ(a.CurNotes[5].Velocity, 45);
  EXPECT_EQ(Block({{5, 45}}), "E0 7F 3F");
}

}  // namespace
}  // namespace kelvane
