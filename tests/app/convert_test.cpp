// kelvane-convert as a user runs it: arguments, errors, the events text and the MIDI file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/convert/harmonic_convert.h"
#include "app/convert/offline_convert.h"
#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "tests/support/child_process.h"
#include "tests/support/square_wav.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the shell that runs the program does not exit normally; otherwise it is
// the exit code the shell passes on.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Kept apart from the fixture's folder, so that the caught output does not show up when a test
// lists that folder. The process number separates test programs running side by side; within one
// process the runs share the folder and must follow one another.
fs::path CliFolder() {
  return fs::temp_directory_path() / ("kelvane-convert-" + std::to_string(getpid()));
}

// Runs the program with its standard error, and its standard output unless `stdoutTo` names
// another place, caught in files of a folder that is removed again.
Outcome RunConvertCli(const std::string& arguments, const std::string& stdoutTo = "") {
  const fs::path dir = CliFolder();
  fs::create_directories(dir);
  // The line goes through the shell, which splits the arguments and takes off quotes: that is how
  // a case passes an empty argument as ''. Paths are not quoted here, so they must hold no spaces
  // or other characters the shell reads.
  std::string command = std::string(KELVANE_BIN_DIR) + "/kelvane-convert " + arguments + " >" +
                        (stdoutTo.empty() ? (dir / "out").string() : stdoutTo) + " 2>" +
                        (dir / "err").string();
  // std::system returns a wait status, not the exit code; an exit code of 2 has to be taken out
  // with WEXITSTATUS before it can be compared.
  int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Read before the folder goes. When standard output was sent elsewhere there is no "out" file,
  // and the failed open leaves an empty string.
  o.out = slurp(dir / "out");
  o.err = slurp(dir / "err");
  fs::remove_all(dir);
  return o;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-convert-test-" + std::to_string(getpid()));
    // Clears what an earlier, broken-off run with the same process number may have left, since
    // several tests compare the folder's whole listing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // RunConvertCli removes its folder itself; the check here notices a path through it that does
    // not.
    EXPECT_FALSE(fs::exists(CliFolder())) << "the runs' output folder is left behind";
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Two plucked notes, as a 16-bit mono WAV at `rate`.
  std::string WriteRecording(int rate) {
    std::vector<float> samples = RenderPlucks({{0.2, 0.8, 52, 0.5}, {1.2, 0.8, 57, 0.5}}, rate);
    // Cuts or pads to 2.5 s exactly. At 42050 Hz that is 105125 samples, on which the count of
    // blocks in the events test rests.
    samples.resize(static_cast<std::size_t>(2.5 * rate), 0.0f);
    std::string path = Path("take.wav");
    std::string error;
    EXPECT_TRUE(WriteMonoWav(path, samples, rate, &error)) << error;
    return path;
  }

  fs::path dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line break, so a text ending in one gives no empty last line, and an empty
  // text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ConvertTest, HelpAndBadArguments) {
  Outcome help = RunConvertCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kelvane-convert"), std::string::npos);

  struct Case {
    const char* arguments;
    const char* message;
  };
  // Neither a.wav nor b.mid is made, so each refusal has to come from the arguments themselves. A
  // value may begin with a minus: "-60dB" and "-120" are judged as values, not as options. A
  // polyphony of 16 lies within the option's 1 to 128 but beyond the harmonic analysis' 15; as it
  // is refused in both orders, that check has to wait until the options are read.
  const Case cases[] = {
      {"", "expected INPUT and OUTPUT.mid"},
      {"--bits 12 a.wav b.mid", "--bits: the sample width must be 8 or 16 bits, not '12'"},
      {"--loud a.wav b.mid", "unknown option '--loud'"},
      {"--rate", "--rate: needs a value"},
      {"--headless a.wav b.mid", "unknown option '--headless'"},
      {"--rate 10000000 a.wav b.mid",
       "--rate: the sampling rate must be a whole number from 1 to 192000 Hz, not '10000000'"},
      {"--rate abc a.wav b.mid", "--rate: the sampling rate must be a whole number from 1"},
      {"--buffer 0 a.wav b.mid", "--buffer: the block size must be a whole number from 1 to 8194"},
      {"--octave 4 a.wav b.mid", "--octave: the octave shift must be a whole number from -3 to 3"},
      {"--analysis fast a.wav b.mid",
       "--analysis: the analysis must be classic or harmonic, not 'fast'"},
      {"--channel 17 a.wav b.mid",
       "--channel: the channel must be a MIDI channel from 1 to 16, or MPE"},
      {"--gate 6 a.wav b.mid", "--gate: the gate must be a level from -120 to 0 dBFS, not '6'"},
      {"--gate -60dB a.wav b.mid", "--gate: the gate must be a level from -120 to 0 dBFS"},
      {"--analysis harmonic --polyphony 0 a.wav b.mid",
       "--polyphony: the polyphony must be a whole number from 1 to 128 notes, not '0'"},
      {"--octave -120 a.wav b.mid",
       "--octave: the octave shift must be a whole number from -3 to 3 octaves, not '-120'"},
      {"--polyphony 0 a.wav b.mid",
       "--polyphony: the polyphony must be a whole number from 1 to 128 notes, not '0'"},
      {"--polyphony -3 a.wav b.mid",
       "--polyphony: the polyphony must be a whole number from 1 to 128 notes"},
      {"--polyphony 2000000 a.wav b.mid",
       "--polyphony: the polyphony must be a whole number from 1 to 128 notes"},
      {"--analysis harmonic --gate nan a.wav b.mid",
       "--gate: the gate must be a level from -120 to 0 dBFS, not 'nan'"},
      {"--events '' a.wav b.mid", "--events: needs a file name, or - for standard output"},
      {"--analysis harmonic --polyphony 16 a.wav b.mid",
       "the harmonic analysis takes a polyphony from 1 to 15 notes, not 16"},
      {"--polyphony 16 --analysis harmonic a.wav b.mid",
       "the harmonic analysis takes a polyphony from 1 to 15 notes, not 16"},
  };
  for (const Case& c : cases) {
    Outcome o = RunConvertCli(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments;
    // rfind with position 0 looks only at the start, so this asks whether the text begins with the
    // program's name.
    EXPECT_EQ(o.err.rfind("kelvane-convert: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

TEST_F(ConvertTest, RefusedSettingsAndUnreadableInputLeaveNoOutput) {
  std::string input = WriteRecording(42050);
  std::string output = Path("out.mid");
  struct Case {
    std::string arguments;
    std::string message;
  };
  // The recording is valid in the first three cases, so the setting alone is at fault. For the
  // folder given as input the empty message matches whatever is said; the exit status and the
  // single line are what counts there.
  const Case cases[] = {
      {"--polyphony six " + input + " " + output,
       "--polyphony: the polyphony must be a whole number from 1 to 128 notes, not 'six'"},
      {"--semitones 5 " + input + " " + output,
       "--semitones: the steps between semitones must be a whole number from 0 to 3, not '5'"},
      {"--rate 0 " + input + " " + output, "sampling rate must be"},
      {Path("missing.wav") + " " + output, Path("missing.wav") + ": "},
      {Path("../") + " " + output, ""},
  };
  for (const Case& c : cases) {
    Outcome o = RunConvertCli(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(output));
  }
  // Nothing half-written is left behind either.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // A temporary file under another name would pass the check for out.mid but not this one.
    EXPECT_EQ(entry.path().filename(), "take.wav");
  }
}

TEST_F(ConvertTest, EventsAreStampedWithTheEndOfTheirBlockAndEndWithAllNotesOff) {
  std::string input = WriteRecording(42050);
  std::string output = Path("out.mid");
  // With "-" the events go to standard output, where they are caught; messages go to standard
  // error and do not mix with them.
  Outcome o = RunConvertCli("--analysis classic --bits 16 --events - " + input + " " + output);
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(fs::exists(output));
  std::vector<std::string> lines = Lines(o.out);
  // The run closes with 32 lines, two for each of 16 channels; before them two notes need at least
  // a Note On and a Note Off each.
  ASSERT_GE(lines.size(), 32u + 4u);

  bool sawNoteOn52 = false, sawNoteOn57 = false;
  // The closing lines are left out. Adding 32 to i, not subtracting it from the unsigned size,
  // keeps the condition right for a short list as well.
  for (std::size_t i = 0; i + 32 < lines.size(); ++i) {
    double time = std::stod(lines[i]);
    // Block k ends at (k + 1) * 2048 / 42050 seconds.
    double blocks = time * 42050.0 / 2048.0;
    // Times are printed with six decimals, an error of at most half a microsecond or about 0.00001
    // of a block, well within the tolerance. The time 2.483900 gives 51.000 blocks.
    EXPECT_NEAR(blocks, std::round(blocks), 1e-3) << lines[i];
    std::string bytes = lines[i].substr(lines[i].find(' ') + 1);
    // The bytes are hexadecimal: 90 is a Note On on the first channel, 34 is note 52 and, below,
    // 39 is note 57, the two that WriteRecording plucks.
    if (bytes.rfind("90 34 ", 0) == 0) sawNoteOn52 = true;
    if (bytes.rfind("90 39 ", 0) == 0) sawNoteOn57 = true;
  }
  EXPECT_TRUE(sawNoteOn52);
  EXPECT_TRUE(sawNoteOn57);

  // 2.5 s hold 51 whole blocks; All Notes Off follows the last of them.
  const std::string lastBlockEnd = "2.483900";
  for (int channel = 0; channel < 16; ++channel) {
    // %X writes the channel as one digit, so the status runs from B0 to BF; controller 7B is All
    // Notes Off. Each is followed by a line with FF. For channel 15 the two indexes are size - 2
    // and size - 1, the end of the list.
    char cc[32];
    std::snprintf(cc, sizeof cc, "%s B%X 7B 00", lastBlockEnd.c_str(), channel);
    EXPECT_EQ(lines[lines.size() - 32 + 2 * channel], cc);
    EXPECT_EQ(lines[lines.size() - 31 + 2 * channel], lastBlockEnd + " FF");
  }
}

TEST_F(ConvertTest, SameRecordingAtAnotherRateGivesTheSameNotes) {
  std::string atRate = WriteRecording(42050);
  Outcome direct = RunConvertCli("--analysis classic --events - " + atRate + " " + Path("a.mid"));
  std::string resampled = WriteRecording(48000);
  Outcome converted =
      RunConvertCli("--analysis classic --events - " + resampled + " " + Path("b.mid"));
  ASSERT_EQ(direct.status, 0) << direct.err;
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Keeps the status and the note, the first five characters, and drops the velocity, which may
  // differ between the two rates: "90 34 50" becomes "90 34".
  auto noteOns = [](const std::string& text) {
    std::vector<std::string> notes;
    for (const std::string& line : Lines(text)) {
      std::string bytes = line.substr(line.find(' ') + 1);
      if (bytes.rfind("90 ", 0) == 0) notes.push_back(bytes.substr(0, 5));
    }
    return notes;
  };
  std::vector<std::string> a = noteOns(direct.out), b = noteOns(converted.out);
  // Both notes have to be in both lists; the lists themselves are not compared, so a further or
  // repeated note does not fail the test.
  for (const char* note : {"90 34", "90 39"}) {
    EXPECT_NE(std::find(a.begin(), a.end(), note), a.end()) << note;
    EXPECT_NE(std::find(b.begin(), b.end(), note), b.end()) << note;
  }
}

std::vector<char> FileBytes(const fs::path& path) {
  // Binary mode and buffer iterators take over each byte, white space included. A file that cannot
  // be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  // Names without their folder, in sorted order. Files beginning with a dot are listed too, so a
  // hidden temporary file is noticed.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

bool IsMidiFile(const fs::path& path) {
  std::vector<char> bytes = FileBytes(path);
  return bytes.size() > 22 && std::string(bytes.begin(), bytes.begin() + 4) == "MThd";
}

// Outputs that name something a conversion must not destroy: the run is refused before any
// work with one line, exit 2, and every file is as it was.
TEST_F(ConvertTest, OutputsThatWouldDestroySomethingAreRefused) {
  const std::string input = WriteRecording(42050);
  const std::vector<char> recording = FileBytes(input);
  // A second name for the same file: comparing paths would not find it, only comparing the files
  // themselves.
  fs::create_hard_link(input, Path("same.wav"));
  fs::create_directories(Path("folder.mid"));
  // Opening a FIFO for writing waits for a reader, and none comes here; the run has to recognise
  // it without that.
  ASSERT_EQ(mkfifo(Path("pipe.mid").c_str(), 0644), 0);
  const std::string in = " " + input + " ";
  struct Case {
    const char* what;
    std::string arguments;
    std::string message;
  };
  // The spelling through folder.mid/.. works only because that folder exists. The long name has
  // 260 bytes with its ending, and common Linux file systems take 255.
  const Case cases[] = {
      {"the output is the input", in + input, "the MIDI file would replace the input"},
      {"the input by another spelling", in + Path("folder.mid/../take.wav"),
       "the MIDI file would replace the input"},
      {"the input by a hard link", in + Path("same.wav"), "the MIDI file would replace the input"},
      {"the events are the input", "--events " + input + in + Path("o.mid"),
       "the events text would replace the input"},
      {"the events are the MIDI file", "--events " + Path("o.mid") + in + Path("o.mid"),
       "the events text and the MIDI file are the same file"},
      {"a device", in + "/dev/null", "/dev/null: is a device, not a file"},
      {"a device for the events", "--events /dev/full" + in + Path("o.mid"),
       "/dev/full: is a device, not a file"},
      {"a FIFO", in + Path("pipe.mid"), "is a FIFO, not a file"},
      {"a folder", in + Path("folder.mid"), "is a folder, not a file"},
      {"a missing folder", in + Path("gone/o.mid"),
       "cannot reach the folder " + Path("gone") + ": No such file or directory"},
      {"a missing folder for the events", "--events " + Path("gone/e.txt") + in + Path("o.mid"),
       "cannot reach the folder " + Path("gone") + ": No such file or directory"},
      {"a name longer than any file system takes", in + Path(std::string(256, 'n') + ".mid"),
       "File name too long"},
  };
  // Taken once, after the fixtures are made: since a refused run changes nothing, the same listing
  // holds for each case.
  const std::set<std::string> before = Listing(dir_);
  for (const Case& c : cases) {
    Outcome o = RunConvertCli(c.arguments);
    EXPECT_EQ(o.status, 2) << c.what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    EXPECT_EQ(Listing(dir_), before) << c.what;
    EXPECT_EQ(FileBytes(input), recording) << c.what;
    // With enough rights, a run that renamed its finished file over the target would turn the
    // device into a plain file, so the types of the device and the FIFO are checked again.
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << c.what;
    EXPECT_TRUE(fs::is_fifo(Path("pipe.mid"))) << c.what;
  }
}

// Outputs that may be replaced are replaced as the user means it: through a symbolic link,
// keeping the file's permission bits, under any name the file system takes.
TEST_F(ConvertTest, ReplacedOutputsKeepTheirLinkAndPermissions) {
  const std::string input = WriteRecording(42050);
  const std::string target = Path("kept.mid");
  // The first four bytes mark it as a MIDI file, so it may be replaced without --overwrite.
  std::ofstream(target) << "MThd, an older take";
  // Reading for the group but not for others differs from the 0644 a new file gets under the usual
  // umask of 022, so bits that were merely set afresh would show.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, Path("link.mid"));
  // The name has 254 bytes, one below the usual limit of 255. A temporary name made by adding a
  // longer ending to it could not be created.
  const std::string longName = Path(std::string(250, 'n') + ".mid");

  Outcome viaLink =
      RunConvertCli("--events " + Path("link.txt") + " " + input + " " + Path("link.mid"));
  ASSERT_EQ(viaLink.status, 0) << viaLink.err;
  // Renaming a finished file onto the link's own path would replace the link and leave the target
  // old; both halves are checked, here and on the next line.
  EXPECT_TRUE(fs::is_symlink(Path("link.mid")));
  EXPECT_TRUE(IsMidiFile(target));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  Outcome longOne = RunConvertCli(input + " " + longName);
  ASSERT_EQ(longOne.status, 0) << longOne.err;
  EXPECT_TRUE(IsMidiFile(longName));
  // The exact listing also shows that no temporary file is left beside the outputs.
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"take.wav", "kept.mid", "link.mid", "link.txt",
                                                  fs::path(longName).filename()}));
}

// The events text and the MIDI file succeed or fail together: when the events cannot be
// written, no MIDI file is left either.
TEST_F(ConvertTest, FailedEventsLeaveNoMidiFile) {
  const std::string input = WriteRecording(42050);
  // /dev/full accepts being opened and fails writes with "No space left on device". The shell
  // opens it as standard output, so the refusal of devices named with --events does not come in.
  Outcome o = RunConvertCli("--events - " + input + " " + Path("o.mid"), "/dev/full");
  // A write that fails during the run ends with 1; refused arguments and inputs end with 2.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kelvane-convert: standard output: cannot write: No space left on device"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"take.wav"});

  // A reader that went away ends the run with a message, not a signal.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // With the reading end closed before the child starts, its first write to the pipe meets a
  // missing reader, whatever the timing. Such a write also raises SIGPIPE, which by default would
  // end the program without a message.
  close(pipeEnds[0]);
  const std::string program = std::string(KELVANE_BIN_DIR) + "/kelvane-convert";
  const std::string output = Path("o.mid");
  const std::string err = Path("err");
  testing::ChildOptions options;
  options.stdoutFd = pipeEnds[1];
  options.stderrPath = err;
  testing::ChildProcess child(program, {"--events", "-", input, output}, options);
  close(pipeEnds[1]);
  const int status = child.Wait();
  // Wait gives -2 for a child that a signal ended, so this separates death by SIGPIPE from a wrong
  // exit status.
  ASSERT_NE(status, -2) << "ended by signal " << child.TermSignal();
  EXPECT_EQ(status, 1);
  std::ifstream errText(err);
  std::string line;
  std::getline(errText, line);
  EXPECT_EQ(line, "kelvane-convert: standard output: cannot write: Broken pipe");
  // The caught messages lie in the listed folder, so they have to go before the listing is
  // compared.
  fs::remove(err);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"take.wav"});
}

// A short FLAC whose header claims 2^36 - 1 frames, or another rate.
void WriteLyingFlac(const std::string& path, uint32_t claimedRate) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples = RenderPlucks({{0.1, 0.5, 52, 0.5}}, 44100);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closing completes the file and its header; patched earlier, the claims could be written over.
  sf_close(file);
  // STREAMINFO follows "fLaC" and its block header; from its byte 10 on, 64 bits hold the rate
  // (20), channels - 1 (3), bits - 1 (5) and the total frames (36).
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // 4 bytes of "fLaC", 4 of block header and 10 of STREAMINFO come first, which makes offset 18.
  f.seekg(18);
  uint8_t b[8];
  f.read(reinterpret_cast<char*>(b), 8);
  uint64_t v = 0;
  // The fields are stored with the highest byte first, so shifting each byte in gives a number
  // with the rate in its top 20 bits.
  for (uint8_t x : b) v = v << 8 | x;
  // The rate takes bits 44 to 63, since 64 - 20 = 44. The old rate is cleared before the new one
  // is put in; otherwise the bits of both would mix.
  v = (v & ~(uint64_t{0xFFFFF} << 44)) | uint64_t{claimedRate} << 44;
  // Sets the low 36 bits, the largest frame count the field can hold; channels and sample width in
  // between stay as they were.
  v |= (uint64_t{1} << 36) - 1;
  // Goes from the last byte to the first, taking the lowest eight bits each time, which restores
  // the stored order.
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  // A file stream needs a new position between reading and writing, and the read has moved it on
  // by 8 bytes.
  f.seekp(18);
  f.write(reinterpret_cast<const char*>(b), 8);
}

// A header's claims are no ground for work: a rate no recording has is refused before any,
// a claimed length sizes nothing, and a recording without audio gives a MIDI file without
// notes.
TEST_F(ConvertTest, InputsAreTakenForWhatTheyHoldNotWhatTheyClaim) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
    int status;
    std::string message;
  };
  // The rates stand on both sides of the lower limit and just above the upper one. At 44100 Hz the
  // claimed 2^36 - 1 frames would last about 18 days, and as floats they would take 256 GiB, so
  // sizing a buffer by the claim would fail. The FLAC files also go under the name claims.wav: the
  // content decides the format.
  const Case cases[] = {
      {"1 Hz", [](const std::string& p) { WriteSquareWav(p, 1, 20000); }, 2,
       "the sample rate 1 Hz is below 1000 Hz"},
      {"999 Hz", [](const std::string& p) { WriteSquareWav(p, 999, 2000); }, 2,
       "the sample rate 999 Hz is below 1000 Hz"},
      {"768001 Hz", [](const std::string& p) { WriteSquareWav(p, 768001, 2000); }, 2,
       "the sample rate 768001 Hz is above 768000 Hz"},
      {"1000 Hz", [](const std::string& p) { WriteSquareWav(p, 1000, 2000); }, 0, ""},
      {"FLAC at 1 Hz", [](const std::string& p) { WriteLyingFlac(p, 1); }, 2, "is below 1000 Hz"},
      {"FLAC claiming 2^36 frames", [](const std::string& p) { WriteLyingFlac(p, 44100); }, 0, ""},
      {"header only", [](const std::string& p) { WriteSquareWav(p, 44100, 0); }, 0,
       "no audio in the input"},
      {"no bytes at all", [](const std::string& p) { std::ofstream{p}; }, 0,
       "no audio in the input"},
  };
  for (const Case& c : cases) {
    const std::string input = Path("claims.wav");
    const std::string output = Path("claims.mid");
    c.write(input);
    // The classic analysis is named because the harmonic one takes no rate below 22050 Hz, and the
    // 1000 Hz case has to succeed.
    Outcome o = RunConvertCli("--analysis classic " + input + " " + output);
    EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    // At most one line, not exactly one: a good conversion may say nothing, while the empty ones
    // mention the missing audio and still succeed.
    EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    EXPECT_EQ(fs::exists(output), c.status == 0) << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(IsMidiFile(output)) << c.what;
    }
    // Both go after each case, so that an output from one case cannot answer for the next.
    fs::remove(input);
    fs::remove(output);
  }
}

TEST_F(ConvertTest, ClassicOnlySettingsWithTheHarmonicAnalysisAreNamedOnceAndIgnored) {
  // The input is missing on purpose: the notice about ignored settings has to come before the
  // error about the file, which makes the two lines. --rate is given twice and named once.
  Outcome o = RunConvertCli("--analysis harmonic --rate 44100 --bits 16 --rate 8000 " +
                            Path("missing.wav") + " " + Path("o.mid"));
  std::vector<std::string> lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 2u) << o.err;
  EXPECT_EQ(lines[0],
            "kelvane-convert: --rate, --bits do not apply to the harmonic analysis; ignored");
  EXPECT_EQ(o.status, 2);
}

// Ctrl+C on a run that waits for more input: it ends at once, and neither output nor any
// temporary file is left.
TEST_F(ConvertTest, AnInterruptedRunLeavesNothing) {
  const std::string fifo = Path("live.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string program = std::string(KELVANE_BIN_DIR) + "/kelvane-convert";
  const std::string output = Path("o.mid");
  testing::ChildOptions options;
  options.stderrPath = "/dev/null";
  testing::ChildProcess child(program, {fifo, output}, options);
  // A header that promises endless audio, a second of it, and then nothing more.
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  std::string wav = "RIFF\xFF\xFF\xFF\xFFWAVEfmt ";
  // The length is given because the text holds zero bytes, at which a plain literal would end. The
  // bytes are the size 16, format 1 (PCM), 1 channel, 44100 Hz, 88200 bytes a second, 2 bytes a
  // frame and 16 bits, lowest byte first.
  wav += std::string("\x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0", 20);
  wav += "data\xFF\xFF\xFF\xFF";
  // 88200 bytes are one second of 16-bit mono at 44100 Hz.
  wav += std::string(88200, '\0');
  // This is more than the 64 KiB a Linux pipe holds by default, so the write returns only after
  // the converter has read part of it.
  ASSERT_EQ(write(writer, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
  // The run is under way once its temporary MIDI file exists; a run that never gets there
  // is not left hanging.
  for (int i = 0; i < 3000 && Listing(dir_).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The FIFO itself is one entry, the temporary file the other; messages go to /dev/null and add
  // none.
  EXPECT_EQ(Listing(dir_).size(), 2u) << "no temporary file while running";
  child.Signal(SIGINT);
  const int status = child.Wait();
  // Closed only after the child has ended: an earlier close would be the end of the input, and the
  // run could finish normally instead of being interrupted.
  close(writer);
  // 128 plus 2, the number of SIGINT, as shells report an interrupted program.
  EXPECT_EQ(status, 130);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"live.wav"});
}

// The harmonic analysis over a file: the file's own rate, every Note On ended, the voicing's
// messages in the events text exactly as the function the live path's test calls gives them.
TEST_F(ConvertTest, HarmonicConversionEndsEveryNoteAndMatchesItsMessages) {
  const std::string input = WriteRecording(44100);
  for (const char* channel : {"3", "mpe"}) {
    Outcome o = RunConvertCli(std::string("--analysis harmonic --channel ") + channel +
                              " --events - " + input + " " + Path("h.mid"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(IsMidiFile(Path("h.mid")));

    Settings settings;
    settings.analysis = AnalysisKind::kHarmonic;
    // The channel goes through ReadSetting, so the settings for the direct call come from the same
    // text as the command line's.
    ASSERT_EQ(ReadSetting(Setting::kChannel, channel, &settings), std::nullopt);
    std::vector<std::pair<double, uint32_t>> messages;
    std::string error;
    // The same recording is analysed once more in this process; with its messages printed by
    // EventLine, the program's text has to agree line by line, times included.
    ASSERT_TRUE(HarmonicMessages(input, settings, &messages, &error)) << error;
    std::vector<std::string> expected;
    for (const auto& [seconds, message] : messages) expected.push_back(EventLine(seconds, message));
    const std::vector<std::string> lines = Lines(o.out);
    EXPECT_EQ(lines, expected) << channel;

    // Per channel and note: every Note On has its Note Off, and each starts after the last
    // ended.
    std::map<std::string, int> sounding;
    int noteOns = 0;
    double previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double time = std::stod(lines[i]);
      EXPECT_GE(time, previous) << lines[i];
      previous = time;
      const std::string bytes = lines[i].substr(lines[i].find(' ') + 1);
      // Channel digit and note, without the kind of message: "92 34 40" and "82 34 40" both give
      // "2 34", so a Note Off finds the count its Note On raised.
      const std::string key = bytes.substr(1, 1) + bytes.substr(2, 3);
      if (bytes[0] == '9') {
        ++noteOns;
        // The count is compared before it is raised, so 0 means that the note was not sounding.
        // The Note Off below expects 1 before lowering it, which catches an end without a start.
        EXPECT_EQ(sounding[key]++, 0) << lines[i];
        if (settings.midiChannel == kMpeChannel) {
          ASSERT_GT(i, 0u);
          const std::string before = lines[i - 1].substr(lines[i - 1].find(' ') + 1);
          // Under MPE the bend on the note's own channel has to be the line directly before, so
          // that the note begins at its pitch instead of sliding to it.
          EXPECT_EQ(before.substr(0, 2), "E" + bytes.substr(1, 1)) << "a bend before " << lines[i];
        } else {
          // Channels are counted from 0 in the status byte, so channel 3 is written as 92.
          EXPECT_EQ(bytes.substr(0, 2), "92") << "channel 3";
        }
      } else if (bytes[0] == '8') {
        EXPECT_EQ(sounding[key]--, 1) << lines[i];
      } else if (settings.midiChannel != kMpeChannel) {
        ADD_FAILURE() << "only notes on one channel: " << lines[i];
      }
    }
    EXPECT_GE(noteOns, 2) << channel;
    // A count left at 1 is a note that was never ended.
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << key;
    if (settings.midiChannel == kMpeChannel) {
      ASSERT_GE(lines.size(), 5u);
      // The MPE configuration message on the first channel: controllers 65 and 64 (hexadecimal)
      // select registered parameter 6, and data entry 0F gives 15 member channels. It has to stand
      // before the notes that use them.
      EXPECT_EQ(lines[0], "0.000000 B0 65 00");
      EXPECT_EQ(lines[1], "0.000000 B0 64 06");
      EXPECT_EQ(lines[2], "0.000000 B0 06 0F");
    }
  }
}

// A tuning file changes the harmonic analysis' constants for one run; a file that is no tuning
// is refused with its line before any output is made; the classic analysis names it ignored.
TEST_F(ConvertTest, ATuningFileSetsTheHarmonicAnalysisConstants) {
  const std::string input = WriteRecording(44100);
  // The first digit after the time is the kind of message, so 9 counts Note Ons on whatever
  // channel.
  auto noteOns = [](const std::string& events) {
    int count = 0;
    for (const std::string& line : Lines(events)) {
      if (line.substr(line.find(' ') + 1, 1) == "9") ++count;
    }
    return count;
  };
  // Three values put out of reach together; if one way of starting a note were left open, the
  // count of 0 below would not hold.
  std::ofstream(Path("deaf.tuning")) << "# no note ever reaches this share of the level\n"
                                     << "onRatio = 100\nsteepOnRatio = 100\n"
                                     << "detectorStart = 2\n";
  std::ofstream(Path("bad.tuning")) << "onRatio = 0.5\nonRatio = loud\n";
  const std::string run = "--analysis harmonic --events - " + input + " " + Path("t.mid");
  Outcome plain = RunConvertCli(run);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The control: without it, no notes in the run with the tuning could just as well come from the
  // recording or the other options.
  EXPECT_GE(noteOns(plain.out), 2);
  Outcome deaf = RunConvertCli("--tuning " + Path("deaf.tuning") + " " + run);
  ASSERT_EQ(deaf.status, 0) << deaf.err;
  EXPECT_EQ(noteOns(deaf.out), 0) << deaf.out;
  // Left by the good runs; with it in place the checks below could not tell whether a refused run
  // had made an output.
  fs::remove(Path("t.mid"));

  struct Case {
    std::string tuning;
    std::string message;
  };
  const Case cases[] = {
      {Path("bad.tuning"), Path("bad.tuning") + ": line 2: onRatio must be a number, not 'loud'"},
      {Path("missing.tuning"), Path("missing.tuning") + ": cannot read the tuning file"},
  };
  for (const Case& c : cases) {
    Outcome o = RunConvertCli("--tuning " + c.tuning + " " + run);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "kelvane-convert: " + c.message + "\n");
    EXPECT_TRUE(o.out.empty());
    EXPECT_FALSE(fs::exists(Path("t.mid")));
  }
  // The same bad file that is refused above does no harm here: the classic run succeeds, so its
  // contents play no part.
  Outcome classic = RunConvertCli("--analysis classic --tuning " + Path("bad.tuning") + " " +
                                  input + " " + Path("t.mid"));
  EXPECT_EQ(classic.status, 0) << classic.err;
  EXPECT_EQ(classic.err,
            "kelvane-convert: --tuning does not apply to the classic analysis; ignored\n");
}

// A tuning file is input from outside like the recording: whatever it holds, the run ends at
// once in one short, printable line naming the file and the key with its range, and nothing
// is written. Each of these once overflowed a buffer, aborted, ran for minutes, grew memory
// without end or put the file's bytes on the terminal.
TEST_F(ConvertTest, ATuningFileIsReadAsUntrustedInput) {
  const std::string input = WriteRecording(44100);
  // Returns the path it has written, so the table below can make each file in the place where it
  // names it.
  auto write = [this](const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  };
  fs::create_directories(Path("folder.tuning"));
  ASSERT_EQ(mkfifo(Path("fifo.tuning").c_str(), 0644), 0);
  {
    std::ofstream huge(Path("huge.tuning"), std::ios::binary);
    // Begins like a valid line and goes on with 50 MiB of digits without a line break, so neither
    // a limit on lines nor the first characters would give it away; the size has to.
    huge << "onRatio = 0.5 ";
    const std::string block(1 << 20, '5');
    for (int i = 0; i < 50; ++i) huge << block;
  }
  std::string binary = "onRatio = 0.5\n";
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  struct Case {
    std::string tuning;
    int status;
    std::string message;  // after "kelvane-convert: PATH: "
  };
  // /dev/zero has no end and the FIFO has no writer, so reading the one or opening the other would
  // not return; their kind has to be checked first. The long name has 60000 characters, below the
  // 64 KiB limit of 65536 bytes, so it passes the size check and reaches the name check, where it
  // is cut to 40.
  const Case cases[] = {
      {write("good.tuning", "# a sweep\nonRatio = 0.5\nhopSeconds = 0.005\n"), 0, ""},
      {write("a.tuning", "longWindowSeconds = 1e300\n"), 2,
       "line 1: longWindowSeconds must be from 0.005 to 0.25 s, not '1e300'"},
      {write("b.tuning", "longWindowSeconds = 1e6\n"), 2,
       "line 1: longWindowSeconds must be from 0.005 to 0.25 s, not '1e6'"},
      {write("c.tuning", "onsetMedianSeconds = 1e9\n"), 2,
       "line 1: onsetMedianSeconds must be from 0.01 to 2 s, not '1e9'"},
      {write("d.tuning", "attackSeconds = 1e9\n"), 2,
       "line 1: attackSeconds must be from 0 to 1 s, not '1e9'"},
      {write("e.tuning", "\nlongWindowSeconds = -5\n"), 2,
       "line 2: longWindowSeconds must be from 0.005 to 0.25 s, not '-5'"},
      {write("f.tuning", "shortWindowSeconds = 100000\n"), 2,
       "line 1: shortWindowSeconds must be from 0.005 to 0.25 s, not '100000'"},
      {Path("folder.tuning"), 2, "is a folder, not a tuning file"},
      {"/dev/zero", 2, "is a device, not a tuning file"},
      {Path("fifo.tuning"), 2, "is a FIFO, not a tuning file"},
      {Path("huge.tuning"), 2, "is larger than 64 KiB, which no tuning file is"},
      {write("binary.tuning", binary), 2, "line 2: holds control bytes; a tuning file is text"},
      {write("long.tuning", std::string(60000, 'x') + " = 1\n"), 2,
       "line 1: no setting of the analysis is called '" + std::string(40, 'x') + "...'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tuning);
    Outcome o = RunConvertCli("--tuning " + c.tuning + " " + input + " " + Path("t.mid"));
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(fs::exists(Path("t.mid")), c.status == 0);
    fs::remove(Path("t.mid"));
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
      continue;
    }
    EXPECT_EQ(o.err, "kelvane-convert: " + c.tuning + ": " + c.message + "\n");
    // From the space to the tilde, plus the line break. Where char is signed, bytes above 0x7f are
    // negative and fail the lower bound.
    EXPECT_TRUE(std::all_of(o.err.begin(), o.err.end(), [](char ch) {
      return ch == '\n' || (ch >= 0x20 && ch < 0x7f);
    })) << o.err;
  }
  // The inputs made above and nothing else: neither a MIDI file nor a temporary one remains.
  EXPECT_EQ(Listing(dir_),
            (std::set<std::string>{"take.wav", "good.tuning", "a.tuning", "b.tuning", "c.tuning",
                                   "d.tuning", "e.tuning", "f.tuning", "folder.tuning",
                                   "fifo.tuning", "huge.tuning", "binary.tuning", "long.tuning"}));
}

// The note detector's switch is one setting: the command line's --detector, else a tuning
// file's noteDetector, else the default. With the search's own starts out of reach and the
// detector's made easy only the detector starts notes, so the notes show which switch won; the
// classic analysis names the option as one it ignores.
TEST_F(ConvertTest, TheCommandLinesDetectorSwitchWinsOverTheTuningFiles) {
  std::vector<float> samples = RenderPlucks(DemoPiece(), 44100);
  samples.resize(3 * 44100);
  const std::string input = Path("demo.wav");
  std::string error;
  ASSERT_TRUE(WriteMonoWav(input, samples, 44100, &error)) << error;
  const std::string onlyDetector =
      "onRatio = 100\nsteepOnRatio = 100\ndetectorStart = 0.3\ndetectorStartSounding = 0.3\n";
  std::ofstream(Path("on.tuning")) << onlyDetector << "noteDetector = true\n";
  std::ofstream(Path("off.tuning")) << onlyDetector << "noteDetector = false\n";
  std::ofstream(Path("plain.tuning")) << onlyDetector;
  auto noteOns = [&](const std::string& options) {
    // --no-config keeps a configuration of the person running the tests from deciding the switch.
    Outcome o =
        RunConvertCli("--no-config --events - " + options + " " + input + " " + Path("t.mid"));
    EXPECT_EQ(o.status, 0) << options << ": " << o.err;
    int count = 0;
    for (const std::string& line : Lines(o.out)) {
      if (line.substr(line.find(' ') + 1, 1) == "9") ++count;
    }
    return count;
  };
  struct Case {
    std::string options;
    bool detector;
  };
  // Without a switch in either place the detector is on. The third and fourth cases differ only in
  // the order of the options, so the command line has to win by what it is, not by coming last;
  // the fifth shows it wins in the other direction too.
  const Case cases[] = {
      {"--tuning " + Path("plain.tuning"), true},
      {"--tuning " + Path("off.tuning"), false},
      {"--tuning " + Path("on.tuning") + " --detector off", false},
      {"--detector off --tuning " + Path("on.tuning"), false},
      {"--tuning " + Path("off.tuning") + " --detector on", true},
  };
  for (const Case& c : cases) {
    const int notes = noteOns(c.options);
    if (c.detector) {
      // The recording holds several notes, so at least two starts show the detector at work, while
      // 0 is possible only with it off.
      EXPECT_GE(notes, 2) << c.options;
    } else {
      EXPECT_EQ(notes, 0) << c.options;
    }
  }
  Outcome classic =
      RunConvertCli("--no-config --analysis classic --detector off " + input + " " + Path("t.mid"));
  EXPECT_EQ(classic.status, 0) << classic.err;
  EXPECT_EQ(classic.err,
            "kelvane-convert: --detector does not apply to the classic analysis; ignored\n");
}

// An existing file that is not what the output writes is somebody's work: it is replaced only
// with --overwrite. A MIDI file, an events text or an empty file is replaced as before.
TEST_F(ConvertTest, AFileThatIsNotTheOutputsKindIsReplacedOnlyWhenToldTo) {
  const std::string input = WriteRecording(44100);
  const std::vector<char> recording = FileBytes(input);
  fs::copy_file(input, Path("other.wav"));
  std::ofstream(Path("old.mid")) << "MThd, an older take";
  std::ofstream(Path("notes.txt")) << "things to remember\n";
  // A time and three hexadecimal bytes, the form of the events text, which is how the file is
  // recognised; notes.txt has no such line.
  std::ofstream(Path("old.txt")) << "0.500000 90 40 64\n";
  std::ofstream(Path("empty.mid"));
  struct Case {
    const char* what;
    std::string arguments;
    std::string refused;  // the file that stays as it was; empty: the run goes ahead
    std::string message;
  };
  const std::string in = input + " ";
  // The order matters. The refused cases come first, while n.mid does not exist yet, since a later
  // case writes it; other.wav is refused first and replaced only by the last case, with
  // --overwrite.
  const Case cases[] = {
      {"a recording as the MIDI file", in + Path("other.wav"), Path("other.wav"),
       "kelvane-convert: " + Path("other.wav") + ": is not a MIDI file; --overwrite replaces it"},
      {"a text as the events", "--events " + Path("notes.txt") + " " + in + Path("n.mid"),
       Path("notes.txt"),
       "kelvane-convert: " + Path("notes.txt") +
           ": is not an events text; --overwrite replaces it"},
      {"an older MIDI file", in + Path("old.mid"), "", ""},
      {"an older events text", "--events " + Path("old.txt") + " " + in + Path("n.mid"), "", ""},
      {"an empty file", in + Path("empty.mid"), "", ""},
      {"a recording, told to", "--overwrite " + in + Path("other.wav"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read before the run, because the check compares the contents, not just that the file is
    // still there.
    const std::vector<char> before = c.refused.empty() ? std::vector<char>{} : FileBytes(c.refused);
    Outcome o = RunConvertCli(c.arguments);
    if (c.refused.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.message + "\n");
    EXPECT_EQ(FileBytes(c.refused), before);
    EXPECT_FALSE(fs::exists(Path("n.mid")));
  }
  EXPECT_TRUE(IsMidiFile(Path("old.mid")));
  EXPECT_TRUE(IsMidiFile(Path("empty.mid")));
  // The last case has written over the copy; the recording it was copied from is compared on the
  // next line.
  EXPECT_TRUE(IsMidiFile(Path("other.wav")));
  EXPECT_EQ(FileBytes(input), recording);
}

// A signal before the recording's header has come (a stalled pipe, a FIFO whose writer sends
// nothing) ends the run as interrupted, as at any later stage: 130, nothing written.
TEST_F(ConvertTest, ASignalBeforeTheHeaderEndsTheRunAsInterrupted) {
  const std::string program = std::string(KELVANE_BIN_DIR) + "/kelvane-convert";
  const std::string fifo = Path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The child has its handler once /proc says it catches SIGINT; from then on a signal is
  // the run's to handle at whatever stage it finds it.
  auto catchesInterrupt = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) {
        // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGINT is 2, so a mask of
        // 4002 shifted right by one gives 2001, whose lowest bit is set: the signal is caught.
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
      }
    }
    // Also the answer while the process has no readable status, so the caller's loop just tries
    // again.
    return false;
  };
  for (const bool fromFifo : {false, true}) {
    SCOPED_TRACE(fromFifo ? "a FIFO" : "standard input");
    int ends[2];
    // Close-on-exec keeps the child from inheriting the pipe ends as such; it gets only the
    // reading end, as its standard input, when that is the case under test.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    testing::ChildOptions options;
    options.stderrPath = Path("err");
    if (!fromFifo) options.stdinFd = ends[0];
    testing::ChildProcess child(program, {"--no-config", fromFifo ? fifo : "-", Path("o.mid")},
                                options);
    ASSERT_TRUE(child.Started());
    // The writer end stays open and sends nothing.
    const int writer = fromFifo ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    // Waits 30 s at most. A signal sent before the handler is set would end the child by default,
    // without the exit status 130.
    for (int i = 0; i < 3000 && !catchesInterrupt(child.Pid()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.Signal(SIGINT);
    // The limit of 20 s turns a run that sits on in its read into a failure instead of a hanging
    // test.
    EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 130);
    const std::string err = testing::ReadText(Path("err"));
    // libsndfile's words for a file it cannot identify: they would mean that the broken-off read
    // had been taken for a bad recording.
    EXPECT_EQ(err.find("Format not recognised"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (writer >= 0) close(writer);
    // Both ends are held until the child has ended, since closing the writer sooner would give it
    // an end of input.
    close(ends[0]);
    close(ends[1]);
    fs::remove(Path("err"));
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"in.fifo"});
  }
}

// Past the file size limit a write fails like any other: one line, nothing left behind, no
// silent death by SIGXFSZ. For the converter and for the demo maker.
TEST_F(ConvertTest, AFileSizeLimitIsAFailedWriteNotASilentDeath) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  const std::string input = WriteRecording(44100);
  const std::string bin = std::string(KELVANE_BIN_DIR);
  const std::vector<std::string> commands[] = {
      {bin + "/kelvane-convert", "--no-config", "--events", Path("e.txt"), input, Path("o.mid")},
      {bin + "/kelvane-make-demo", Path("demo.wav")},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    // Standard error on a pipe, which no file size limit touches.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    testing::ChildOptions options;
    options.stderrFd = ends[1];
    // 20 bytes are fewer than the 22 of a MIDI file's two chunk headers or the 44 of a plain WAV
    // header, so each program runs into the limit. prlimit sets it and then becomes the given
    // command, whose exit status Wait therefore sees.
    std::vector<std::string> arguments{"--fsize=20"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    testing::ChildProcess child("/usr/bin/prlimit", arguments, options);
    // The parent's copy has to go, or the read below would not see the end of the pipe after the
    // child has ended.
    close(ends[1]);
    std::string text;
    char chunk[512];
    // Read to the end before waiting, so a child with much to say cannot block on a full pipe.
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    const int status = child.Wait();
    EXPECT_EQ(child.TermSignal(), 0);
    // Above 0, as Wait uses a negative number for a death by signal, which must not pass as a
    // failed write.
    EXPECT_GT(status, 0);
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"take.wav"});
  }
}

TEST_F(ConvertTest, HarmonicConversionTakesOnlyItsRates) {
  struct Case {
    int rate;
    int status;
    std::string message;
  };
  // Each limit is tried with the last rate inside and the first one outside it.
  const Case cases[] = {
      {22049, 2, "the harmonic analysis takes 22050 to 192000 Hz, not 22049 Hz"},
      {22050, 0, ""},
      {192000, 0, ""},
      {192001, 2, "the harmonic analysis takes 22050 to 192000 Hz, not 192001 Hz"},
  };
  for (const Case& c : cases) {
    const std::string input = Path("rate.wav");
    // Dividing before doubling keeps the size an even number in proportion to the rate: 22049
    // gives 8818 and 192000 gives 76800.
    WriteSquareWav(input, static_cast<uint32_t>(c.rate), static_cast<uint32_t>(c.rate / 5) * 2);
    Outcome o = RunConvertCli("--analysis harmonic " + input + " " + Path("rate.mid"));
    EXPECT_EQ(o.status, c.status) << c.rate << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(fs::exists(Path("rate.mid")), c.status == 0) << c.rate;
    // Removed so that a file from an accepted rate does not stand for the refused one that
    // follows.
    fs::remove(Path("rate.mid"));
  }
}

}  // namespace
}  // namespace kelvane
