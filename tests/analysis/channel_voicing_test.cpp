#include "analysis/harmonic/channel_voicing.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Messages as "seconds status data1 data2" in hex, to read the tables at a glance.
class TextSink : public MessageSink {
 public:
  void OnMessage(double seconds, uint32_t message) override {
    char text[32];
    std::snprintf(text, sizeof text, "%g %02X %02X %02X", seconds, message & 0xFF,
                  (message >> 8) & 0xFF, (message >> 16) & 0xFF);
    lines.push_back(text);
  }
  std::vector<std::string> lines;
};

NoteEvent On(double t, int voice, int note, int velocity, float bend = 0) {
  return {
      t,   NoteEventKind::kOn, voice, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity),
      bend};
}
NoteEvent Bend(double t, int voice, int note, float bend) {
  return {t, NoteEventKind::kBend, voice, static_cast<uint8_t>(note), 0, bend};
}
NoteEvent Off(double t, int voice, int note) {
  return {t, NoteEventKind::kOff, voice, static_cast<uint8_t>(note), 0, 0};
}

// The MPE set-up: the configuration on the manager channel, then the bend range on every
// member channel, each RPN closed again.
std::vector<std::string> MpeStart() {
  std::vector<std::string> lines = {"0 B0 65 00", "0 B0 64 06", "0 B0 06 0F", "0 B0 65 7F",
                                    "0 B0 64 7F"};
  for (int c = 1; c < 16; ++c) {
    char status[4];
    std::snprintf(status, sizeof status, "B%X", c);
    for (const char* tail : {" 65 00", " 64 00", " 06 30", " 26 00", " 65 7F", " 64 7F"}) {
      lines.push_back(std::string("0 ") + status + tail);
    }
  }
  return lines;
}

struct Case {
  const char* what;
  int channel;
  std::vector<NoteEvent> events;
  std::vector<std::string> expected;  // after Begin's own messages
};

TEST(ChannelVoicing, TurnsNoteEventsIntoMessages) {
  std::vector<NoteEvent> sixteen;
  for (int v = 0; v < 16; ++v) sixteen.push_back(On(1, v, 40 + v, 100));
  std::vector<std::string> sixteenOut;
  for (int v = 0; v < 15; ++v) {
    char bend[32], on[32];
    std::snprintf(bend, sizeof bend, "1 E%X 00 40", v + 1);
    std::snprintf(on, sizeof on, "1 9%X %02X 64", v + 1, 40 + v);
    sixteenOut.push_back(bend);
    sixteenOut.push_back(on);
  }
  // The sixteenth note takes the oldest one's channel.
  sixteenOut.insert(sixteenOut.end(), {"1 81 28 40", "1 E1 00 40", "1 91 37 64"});
  std::vector<NoteEvent> stolenEnds = sixteen;
  stolenEnds.insert(stolenEnds.end(), {Off(2, 0, 40), Off(2, 15, 55)});
  std::vector<std::string> stolenEndsOut = sixteenOut;
  stolenEndsOut.push_back("2 81 37 40");

  const Case cases[] = {
      {"one channel: whole semitones, no bends",
       3,
       {On(0.5, 0, 52, 90, 0.3f), Bend(0.6, 0, 52, 0.8f), Off(0.9, 0, 52)},
       {"0.5 92 34 5A", "0.9 82 34 40"}},
      {"channel 16", 16, {On(1, 2, 60, 1), Off(2, 2, 60)}, {"1 9F 3C 01", "2 8F 3C 40"}},
      {"MPE: the bend goes before the note, on the note's own channel",
       kMpeChannel,
       {On(0.5, 0, 52, 90, 0.5f), Bend(0.6, 0, 52, 1.0f), Bend(0.7, 0, 52, 1.0f), Off(0.9, 0, 52)},
       {"0.5 E1 55 40", "0.5 91 34 5A", "0.6 E1 2B 41", "0.9 81 34 40"}},
      {"MPE: bends at the range's ends",
       kMpeChannel,
       {On(1, 0, 52, 90, -48.0f), Bend(2, 0, 52, 48.0f), Bend(3, 0, 52, 60.0f), Off(4, 0, 52)},
       {"1 E1 00 00", "1 91 34 5A", "2 E1 7F 7F", "4 81 34 40"}},
      {"MPE: a freed channel is used last",
       kMpeChannel,
       {On(1, 0, 40, 80), Off(2, 0, 40), On(3, 1, 45, 80), On(4, 0, 47, 80)},
       {"1 E1 00 40", "1 91 28 50", "2 81 28 40", "3 E2 00 40", "3 92 2D 50", "4 E3 00 40",
        "4 93 2F 50"}},
      {"MPE: a voice that starts again ends its old note first",
       kMpeChannel,
       {On(1, 0, 40, 80), On(2, 0, 41, 80)},
       {"1 E1 00 40", "1 91 28 50", "2 81 28 40", "2 E2 00 40", "2 92 29 50"}},
      {"MPE: more notes than channels steal the oldest", kMpeChannel, sixteen, sixteenOut},
      {"MPE: a stolen note's own end is not sent again", kMpeChannel, stolenEnds, stolenEndsOut},
  };
  for (const Case& c : cases) {
    TextSink sink;
    ChannelVoicing voicing(c.channel, sink);
    voicing.Begin(0);
    std::vector<std::string> expected =
        c.channel == kMpeChannel ? MpeStart() : std::vector<std::string>{};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    for (const NoteEvent& e : c.events) voicing.OnNoteEvent(e);
    EXPECT_EQ(sink.lines, expected) << c.what;
  }
}

// Stop's silence: All Notes Off on the channels played on, at the last message's time, and no
// System Reset, which would undo the MPE set-up.
TEST(ChannelVoicing, AllNotesOffOnTheChannelsPlayedOn) {
  struct Silence {
    const char* what;
    int channel;
    std::vector<std::string> expected;  // after Begin's messages and the note's two
  };
  std::vector<std::string> zone;
  for (int c = 0; c < 16; ++c) {
    char line[16];
    std::snprintf(line, sizeof line, "1.5 B%X 7B 00", c);
    zone.push_back(line);
  }
  const Silence cases[] = {
      {"OneChannel", 5, {"1.5 B4 7B 00"}},
      {"MpeZone", kMpeChannel, zone},
  };
  for (const Silence& c : cases) {
    SCOPED_TRACE(c.what);
    TextSink sink;
    ChannelVoicing voicing(c.channel, sink);
    voicing.Begin(0);
    voicing.OnNoteEvent(On(1.0, 0, 60, 100));
    voicing.OnNoteEvent(Off(1.5, 0, 60));
    const std::size_t before = sink.lines.size();
    voicing.AllNotesOff();
    const std::vector<std::string> silence(sink.lines.begin() + static_cast<std::ptrdiff_t>(before),
                                           sink.lines.end());
    EXPECT_EQ(silence, c.expected);
  }
}

// One channel that bends: the bend range set at the start and the bend centred; a single
// note bends as it sounds, a chord is left unbent, and the note a chord leaves bends again.
TEST(ChannelVoicing, OneChannelBendsWhileASingleNoteSounds) {
  VoicingSettings settings;
  settings.channel = 3;
  settings.bendOneNote = true;
  TextSink sink;
  ChannelVoicing voicing(settings, sink);
  voicing.Begin(0);
  for (const NoteEvent& e : {On(0.5, 0, 52, 90, 0.5f), Bend(0.6, 0, 52, 1.0f), On(0.7, 1, 55, 80),
                             Bend(0.8, 0, 52, 0.2f), Off(0.9, 1, 55), Off(1.0, 0, 52),
                             On(1.1, 2, 60, 64, 3.0f), Bend(1.2, 2, 60, 3.0f)}) {
    voicing.OnNoteEvent(e);
  }
  voicing.AllNotesOff();
  const std::vector<std::string> expected = {
      // RPN 0: 2 semitones, 0 cents, closed again; the bend centred.
      "0 B2 65 00", "0 B2 64 00", "0 B2 06 02", "0 B2 26 00", "0 B2 65 7F", "0 B2 64 7F",
      "0 E2 00 40",
      // Alone: the bend before the note, then as it moves.
      "0.5 E2 00 50", "0.5 92 34 5A", "0.6 E2 00 60",
      // A chord: centred, and the first note's bend is not sent while it lasts.
      "0.7 E2 00 40", "0.7 92 37 50",
      // The note left bends where it stands.
      "0.9 82 37 40", "0.9 E2 33 46", "1 82 34 40",
      // Past the range: its end; the same bend is not sent twice.
      "1.1 E2 7F 7F", "1.1 92 3C 40",
      // Stop leaves the channel unbent, stamped with the last message's time.
      "1.1 E2 00 40", "1.1 B2 7B 00"};
  EXPECT_EQ(sink.lines, expected);
}

// A capo's transposition and the velocity curves, on one channel and in MPE.
TEST(ChannelVoicing, TransposesAndShapesVelocities) {
  struct Shaped {
    const char* what;
    int channel;
    int transpose;
    VelocityCurve curve;
    int fixed;
    std::vector<NoteEvent> events;
    std::vector<std::string> expected;  // after Begin's own messages
  };
  const Shaped cases[] = {
      {"up two semitones",
       1,
       2,
       VelocityCurve::kNormal,
       100,
       {On(0, 0, 52, 90), Off(1, 0, 52)},
       {"0 90 36 5A", "1 80 36 40"}},
      {"MPE down an octave",
       kMpeChannel,
       -12,
       VelocityCurve::kNormal,
       100,
       {On(1, 0, 40, 80), Off(2, 0, 40)},
       {"1 E1 00 40", "1 91 1C 50", "2 81 1C 40"}},
      {"a note moved past MIDI's range is not sent",
       1,
       12,
       VelocityCurve::kNormal,
       100,
       {On(0, 0, 120, 90), Off(1, 0, 120)},
       {}},
      {"soft lifts light playing",
       1,
       0,
       VelocityCurve::kSoft,
       100,
       {On(0, 0, 60, 1), On(0, 1, 62, 64), On(0, 2, 64, 127)},
       {"0 90 3C 07", "0 90 3E 54", "0 90 40 7F"}},
      {"hard holds it down, never to nothing",
       1,
       0,
       VelocityCurve::kHard,
       100,
       {On(0, 0, 60, 1), On(0, 1, 62, 64), On(0, 2, 64, 127)},
       {"0 90 3C 01", "0 90 3E 2A", "0 90 40 7F"}},
      {"fixed",
       kMpeChannel,
       0,
       VelocityCurve::kFixed,
       100,
       {On(0, 0, 60, 20)},
       {"0 E1 00 40", "0 91 3C 64"}},
  };
  for (const Shaped& c : cases) {
    VoicingSettings settings;
    settings.channel = c.channel;
    settings.transposeSemitones = c.transpose;
    settings.velocityCurve = c.curve;
    settings.fixedVelocity = c.fixed;
    TextSink sink;
    ChannelVoicing voicing(settings, sink);
    voicing.Begin(0);
    std::vector<std::string> expected =
        c.channel == kMpeChannel ? MpeStart() : std::vector<std::string>{};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    for (const NoteEvent& e : c.events) voicing.OnNoteEvent(e);
    EXPECT_EQ(sink.lines, expected) << c.what;
  }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// For a receiver that connected without anyone telling: the configuration goes out again
// before the first note after a pause, and never in the middle of playing; Configure leaves the
// sounding notes on their channels.
TEST(ChannelVoicing, TheConfigurationGoesOutAgainAfterAPause) {
  auto configurations = [](const std::vector<std::string>& lines) {
    std::vector<double> at;
    for (const std::string& line : lines) {
      double t = 0;
      char rest[16];
      if (std::sscanf(line.c_str(), "%lg %15[^\n]", &t, rest) == 2 &&
          std::string(rest) == "B0 06 0F") {
        at.push_back(t);
      }
    }
    return at;
  };
  TextSink sink;
  ChannelVoicing voicing(kMpeChannel, sink);
  voicing.ConfigureAfterPauses(2.0);
  voicing.Begin(0);
  // Playing with short gaps, then a pause of 2.5 s, then a note held across a Configure.
  for (const NoteEvent& e : {On(0.1, 0, 52, 90), Off(0.6, 0, 52), On(1.5, 1, 55, 90),
                             Off(3.0, 1, 55), On(5.5, 0, 57, 90), Bend(5.6, 0, 57, 0.5f)}) {
    voicing.OnNoteEvent(e);
  }
  voicing.Configure(5.7);
  voicing.OnNoteEvent(Off(5.8, 0, 57));
  EXPECT_EQ(configurations(sink.lines), (std::vector<double>{0, 5.5, 5.7}));
  // The note still ends on the channel it started on.
  EXPECT_EQ(sink.lines.back(), "5.8 83 39 40");
}

}  // namespace
}  // namespace kelvane
