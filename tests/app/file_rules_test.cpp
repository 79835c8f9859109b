// The rules on files that every program follows: which recordings are taken, which outputs
// may be written, and that a run that fails, is stopped or is killed never loses a file that
// was there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "kelvane_version.h"
#include "tests/support/child_process.h"
#include "tests/support/square_wav.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class FileRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-file-rules-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Program(const std::string& name) {
    return std::string(KELVANE_BIN_DIR) + "/" + name;
  }
  static bool HasLiveProgram() { return fs::exists(Program("kelvane")); }

  // Runs `command` in a shell, in the test's folder, with its standard error caught.
  Outcome Shell(const std::string& command) const {
    const std::string full =
        "cd '" + dir_.string() + "' && (" + command + ") 2>'" + (dir_ / ".err").string() + "'";
    const int raw = std::system(full.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.err = Slurp(dir_ / ".err");
    fs::remove(dir_ / ".err");
    return o;
  }

  // Plucked notes, as a 16-bit mono WAV at 44100 Hz.
  std::string WriteRecording(const std::string& name, double seconds) {
    std::vector<float> samples = RenderPlucks({{0.05, 0.3, 52, 0.5}}, 44100);
    samples.resize(static_cast<std::size_t>(seconds * 44100), 0.0f);
    std::string error;
    EXPECT_TRUE(WriteMonoWav(Path(name), samples, 44100, &error)) << error;
    return Path(name);
  }

  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// A header's rate is checked before any work by the live program as by the converter: a
// recording claiming 1 Hz once made the classic's resampler write past its buffer. A rate that
// only the harmonic analysis does not take is the recording's, named with its file, not the
// audio device's.
TEST_F(FileRulesTest, TheLiveProgramRefusesRatesNoRecordingHas) {
  if (!HasLiveProgram()) GTEST_SKIP() << "built without windows";
  struct Case {
    uint32_t rate;
    std::string message;
  };
  const Case cases[] = {
      {1, "the sample rate 1 Hz is below 1000 Hz"},
      {8, "the sample rate 8 Hz is below 1000 Hz"},
      {999, "the sample rate 999 Hz is below 1000 Hz"},
      {768001, "the sample rate 768001 Hz is above 768000 Hz"},
      {1000, ""},
      {352802, ""},
  };
  for (const Case& c : cases) {
    WriteSquareWav(Path("rate.wav"), c.rate, c.rate > 100000 ? 2000 : std::max(c.rate, 40u) * 2);
    for (const char* analysis : {"classic", "harmonic"}) {
      Outcome o = Shell(Program("kelvane") + " --headless --analysis " + analysis +
                        " --input-file rate.wav --midi-out rate.mid");
      if (c.message.empty()) {
        const bool harmonic = analysis == std::string("harmonic");
        EXPECT_EQ(o.status, harmonic ? 2 : 0) << c.rate << ": " << o.err;
        if (harmonic) {
          // The harmonic analysis' own rates, said once, of the recording.
          EXPECT_EQ(o.err,
                    "kelvane: rate.wav: the harmonic analysis takes 22050 to 192000 Hz, "
                    "not " +
                        std::to_string(c.rate) + " Hz\n");
        }
        continue;
      }
      EXPECT_EQ(o.status, 2) << c.rate << " Hz, " << analysis << ": " << o.err;
      EXPECT_EQ(o.err, "kelvane: rate.wav: " + c.message + ", which no recording has\n") << c.rate;
      EXPECT_FALSE(fs::exists(Path("rate.mid"))) << c.rate;
    }
    fs::remove(Path("rate.mid"));
  }
}

// A FIFO's header is read only when the run opens it; a rate no recording has is then said
// of the file, as for a regular file, not as a missing device driver.
TEST_F(FileRulesTest, AFifoCarryingARateNoRecordingHasIsNamedAsSuch) {
  if (!HasLiveProgram()) GTEST_SKIP() << "built without windows";
  WriteSquareWav(Path("rate.wav"), 1, 80);
  const std::string wav = Slurp(Path("rate.wav"));
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  testing::ChildOptions options;
  options.stderrPath = Path("err");
  options.workingDir = dir_.string();
  testing::ChildProcess child(
      Program("kelvane"),
      {"--headless", "--no-config", "--input-file", "in.fifo", "--midi-out", "rate.mid"}, options);
  const int writer = open(Path("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
  close(writer);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(Slurp(Path("err")),
            "kelvane: in.fifo: the sample rate 1 Hz is below 1000 Hz, which no recording has\n");
  EXPECT_FALSE(fs::exists(Path("rate.mid")));
}

// An output that is the input under any name is refused in one line and nothing changes: by
// a symbolic link or a hard link for the live program, through standard input for the
// converter.
TEST_F(FileRulesTest, AnOutputThatIsTheInputIsRefusedWhateverItsName) {
  const std::string take = WriteRecording("take.wav", 0.5);
  const std::string recording = Slurp(take);
  fs::create_symlink("take.wav", Path("out.mid"));
  fs::create_hard_link(take, Path("hard.mid"));
  struct Case {
    bool live;
    std::string command;
    std::string message;
  };
  const std::string live = Program("kelvane") + " --headless --input-file take.wav --midi-out ";
  const std::string convert = Program("kelvane-convert") + " ";
  const Case cases[] = {
      {true, live + "out.mid", "kelvane: out.mid: the MIDI file would replace the input\n"},
      {true, live + "hard.mid", "kelvane: hard.mid: the MIDI file would replace the input\n"},
      {false, convert + "- take.wav < take.wav",
       "kelvane-convert: take.wav: the MIDI file would replace the input\n"},
      {false, convert + "- out.mid < take.wav",
       "kelvane-convert: out.mid: the MIDI file would replace the input\n"},
      {false, convert + "--events take.wav - o.mid < take.wav",
       "kelvane-convert: take.wav: the events text would replace the input\n"},
      {false, convert + "take.wav -",
       "kelvane-convert: -: a MIDI file cannot go to standard output; name a file (./- for one "
       "named -)\n"},
  };
  const std::set<std::string> before = Listing();
  for (const Case& c : cases) {
    if (c.live && !HasLiveProgram()) continue;
    Outcome o = Shell(c.command);
    EXPECT_EQ(o.status, 2) << c.command;
    EXPECT_EQ(o.err, c.message) << c.command;
    EXPECT_EQ(Slurp(take), recording) << c.command;
    EXPECT_EQ(Listing(), before) << c.command;
  }
  // Standard input from a pipe is no file an output could be.
  Outcome piped = Shell("cat take.wav | " + convert + "- o.mid");
  EXPECT_EQ(piped.status, 0) << piped.err;
}

// The outputs of a run that fails at the very end: the MIDI file is put into place first, and
// whichever rename fails, no file that was there before is lost, and the line says which file
// is new.
TEST_F(FileRulesTest, AFailedRenameNeverRemovesAFileThatWasThere) {
  struct Case {
    const char* removed;  // the folder taken away while the run reads its input
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"A", 1, "kelvane-convert: A/m.mid: cannot rename the finished file into place"},
      {"B", 1,
       "kelvane-convert: B/ev.txt: cannot rename the finished file into place: No such file or "
       "directory; the MIDI file A/m.mid is new, the events text is not"},
  };
  WriteRecording("take.wav", 1.0);
  const std::string wav = Slurp(Path("take.wav"));
  for (const Case& c : cases) {
    fs::create_directories(Path("A"));
    fs::create_directories(Path("B"));
    std::ofstream(Path("A/m.mid")) << "MThd, the older MIDI file";
    std::ofstream(Path("B/ev.txt")) << "0.500000 90 40 64\n1.000000 80 40 00\n";
    const std::string fifo = Path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::ChildOptions options;
    options.stderrPath = Path("err");
    options.workingDir = dir_.string();
    testing::ChildProcess child(Program("kelvane-convert"),
                                {"--events", "B/ev.txt", "in.fifo", "A/m.mid"}, options);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, wav.data(), wav.size() / 2), static_cast<ssize_t>(wav.size() / 2));
    // Under way once both temporary files exist.
    auto temporaries = [&] {
      int count = 0;
      for (const char* folder : {"A", "B"}) {
        if (!fs::exists(Path(folder))) continue;
        for (const auto& e : fs::directory_iterator(Path(folder))) {
          count += e.path().filename().string().rfind(".kelvane-", 0) == 0;
        }
      }
      return count;
    };
    for (int i = 0; i < 3000 && temporaries() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(temporaries(), 2) << c.removed;
    const std::string kept = c.removed == std::string("A") ? "B/ev.txt" : "A/m.mid";
    const std::string keptContent = Slurp(Path(kept));
    fs::remove_all(Path(c.removed));
    ASSERT_EQ(write(writer, wav.data() + wav.size() / 2, wav.size() - wav.size() / 2),
              static_cast<ssize_t>(wav.size() - wav.size() / 2));
    close(writer);
    EXPECT_EQ(child.Wait(), c.status) << c.removed;
    const std::string err = Slurp(Path("err"));
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(LineCount(err), 1) << err;
    if (kept == "B/ev.txt") {
      EXPECT_EQ(Slurp(Path(kept)), keptContent) << "the events text in place is kept";
    } else {
      EXPECT_EQ(Slurp(Path(kept)).substr(0, 4), "MThd") << "the MIDI file is the new one";
    }
    EXPECT_EQ(temporaries(), 0) << c.removed;
    fs::remove_all(Path("A"));
    fs::remove_all(Path("B"));
    fs::remove(fifo);
    fs::remove(Path("err"));
  }
}

// The demo maker on a disk that fills up (a file size limit stands for it): the recording that
// was there stays whole, and no temporary file is left.
TEST_F(FileRulesTest, TheDemoMakerNeverLeavesACutRecording) {
  ASSERT_EQ(Shell(Program("kelvane-make-demo") + " demo.wav").status, 0);
  const std::string whole = Slurp(Path("demo.wav"));
  ASSERT_GT(whole.size(), 200000u);
  Outcome full =
      Shell("trap '' XFSZ; ulimit -f 200; " + Program("kelvane-make-demo") + " demo.wav");
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_EQ(full.err.rfind("kelvane-make-demo: demo.wav: ", 0), 0u) << full.err;
  EXPECT_EQ(LineCount(full.err), 1) << full.err;
  EXPECT_EQ(Slurp(Path("demo.wav")), whole);
  EXPECT_EQ(Listing(), std::set<std::string>{"demo.wav"});
}

// Every program tells its version, the package's, and writes nothing for it; an argument that
// looks like an option is never taken for the demo's output file.
TEST_F(FileRulesTest, VersionsAndOptionLikeOutputs) {
  struct Case {
    std::string command;
    int status;
    std::string out;  // standard output, for a status of 0; else the start of the error line
  };
  const std::string version = kVersion;
  std::vector<Case> cases = {
      {Program("kelvane-convert") + " --version", 0, "kelvane-convert " + version + "\n"},
      {Program("kelvane-make-demo") + " --version", 0, "kelvane-make-demo " + version + "\n"},
      {Program("kelvane-make-demo") + " --out.wav", 2,
       "kelvane-make-demo: unknown option '--out.wav'"},
      {Program("kelvane-make-demo") + " -v", 2, "kelvane-make-demo: unknown option '-v'"},
  };
  if (HasLiveProgram()) {
    cases.push_back({Program("kelvane") + " --version", 0, "kelvane " + version + "\n"});
  }
  for (const Case& c : cases) {
    Outcome o = Shell(c.command + " >out.txt");
    EXPECT_EQ(o.status, c.status) << c.command << ": " << o.err;
    if (c.status == 0) {
      EXPECT_EQ(Slurp(Path("out.txt")), c.out) << c.command;
      EXPECT_EQ(o.err, "") << c.command;
    } else {
      EXPECT_EQ(o.err.rfind(c.out, 0), 0u) << c.command << ": " << o.err;
      EXPECT_EQ(LineCount(o.err), 1) << o.err;
    }
    EXPECT_EQ(Listing(), std::set<std::string>{"out.txt"}) << c.command;
    fs::remove(Path("out.txt"));
  }
  // A file whose name begins with '-' is written by its path.
  EXPECT_EQ(Shell(Program("kelvane-make-demo") + " ./-demo.wav").status, 0);
  EXPECT_TRUE(fs::exists(Path("-demo.wav")));
}

// The permissions of what every program writes: a new file as the umask allows, a replaced
// one with its own bits less setuid and setgid.
TEST_F(FileRulesTest, NewFilesHonourTheUmaskAndReplacedOnesLoseSetuid) {
  WriteRecording("take.wav", 0.3);
  struct Case {
    const char* program;
    std::string run;  // with the output's name appended
    bool live;
  };
  const Case cases[] = {
      {"kelvane-convert", Program("kelvane-convert") + " take.wav ", false},
      {"kelvane-convert --events", Program("kelvane-convert") + " take.wav o.mid --events ", false},
      {"kelvane", Program("kelvane") + " --headless --input-file take.wav --midi-out ", true},
      {"kelvane-make-demo", Program("kelvane-make-demo") + " ", false},
  };
  for (const Case& c : cases) {
    if (c.live && !HasLiveProgram()) continue;
    const std::string name = c.live || std::string(c.program) == "kelvane-convert" ? "n.mid"
                             : std::string(c.program) == "kelvane-make-demo"       ? "n.wav"
                                                                                   : "n.txt";
    Outcome fresh = Shell("umask 077; " + c.run + name);
    ASSERT_EQ(fresh.status, 0) << c.program << ": " << fresh.err;
    EXPECT_EQ(fs::status(Path(name)).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << c.program;

    ASSERT_EQ(chmod(Path(name).c_str(), 06750), 0);
    Outcome replaced = Shell(c.run + name);
    ASSERT_EQ(replaced.status, 0) << c.program << ": " << replaced.err;
    struct stat st {};
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << c.program;
    fs::remove(Path(name));
    fs::remove(Path("o.mid"));
  }
}

// A killed run leaves its temporary file behind; a later run in that folder removes those
// more than a day old, and leaves a younger one (perhaps a run still going) and other files.
TEST_F(FileRulesTest, StaleTemporaryFilesAreRemovedByALaterRun) {
  WriteRecording("take.wav", 0.3);
  const char* old[] = {".kelvane-o.mid.a1B2c3", ".kelvane-events.txt.zzzzzz"};
  const char* kept[] = {".kelvane-o.mid.young1", ".o.mid.a1B2c3", "notes.txt"};
  auto make = [&](const char* name, double ageHours) {
    std::ofstream(Path(name)) << "left";
    const double when = static_cast<double>(time(nullptr)) - ageHours * 3600;
    const struct timeval times[2] = {{static_cast<time_t>(when), 0},
                                     {static_cast<time_t>(when), 0}};
    ASSERT_EQ(utimes(Path(name).c_str(), times), 0);
  };
  for (const char* name : old) make(name, 25);
  for (const char* name : kept) make(name, name[1] == 'k' ? 23 : 48);
  Outcome o = Shell(Program("kelvane-convert") + " take.wav o.mid");
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<std::string> expected{"take.wav", "o.mid"};
  expected.insert(std::begin(kept), std::end(kept));
  EXPECT_EQ(Listing(), expected);
}

// Ctrl+C or SIGTERM while the input stalls (a pipe or FIFO whose writer sends nothing more)
// ends the conversion at once: libsndfile retries an interrupted read, so the stop must not
// wait for data or the end of the input.
// Bytes written to a pipe or FIFO that its reader has not taken yet.
int BytesWaitingIn(int writer) {
  int waiting = 0;
  return ioctl(writer, FIONREAD, &waiting) == 0 ? waiting : -1;
}

TEST_F(FileRulesTest, AStalledInputGivesWayToTheFirstSignal) {
  WriteRecording("take.wav", 3.0);
  const std::string wav = Slurp(Path("take.wav"));
  for (const char* analysis : {"classic", "harmonic"}) {
    for (bool standardInput : {true, false}) {
      for (int signal : {SIGINT, SIGTERM}) {
        const std::string what = std::string(analysis) +
                                 (standardInput ? ", a pipe, " : ", a FIFO, ") + strsignal(signal);
        int ends[2] = {-1, -1};
        std::string input = "-";
        if (standardInput) {
          // Close-on-exec: the program must hold no writing end of its own input.
          ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        } else {
          input = Path("in.fifo");
          ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        }
        testing::ChildOptions options;
        options.stdinFd = standardInput ? ends[0] : -1;
        options.stderrPath = "/dev/null";
        testing::ChildProcess child(Program("kelvane-convert"),
                                    {"--analysis", analysis, input, Path("o.mid")}, options);
        int writer = ends[1];
        if (standardInput) {
          close(ends[0]);
        } else {
          writer = open(input.c_str(), O_WRONLY);
        }
        ASSERT_GE(writer, 0);
        // Part of the recording, then the writer stays silent.
        ASSERT_EQ(write(writer, wav.data(), wav.size() / 3), static_cast<ssize_t>(wav.size() / 3));
        // The signal comes once the program has made its output and read all there was: it
        // then waits for more.
        for (int i = 0; i < 3000 && (Listing().size() < (standardInput ? 2u : 3u) ||
                                     BytesWaitingIn(writer) != 0);
             ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child.Signal(signal);
        const int status = child.Wait(std::chrono::seconds(2));
        EXPECT_NE(status, -1) << what << ": still running 2 s after the signal";
        close(writer);
        EXPECT_EQ(status, 130) << what;
        if (!standardInput) fs::remove(input);
        EXPECT_EQ(Listing(), std::set<std::string>{"take.wav"}) << what;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
