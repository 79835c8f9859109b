/*
 * Vets rates and paths, each check giving the reason for a refusal or nothing. CheckLiveFiles
 * joins the two halves: CheckRecording opens the input to learn its rate, then CheckRunOutputs
 * fills the output targets and compares them with each other and with the input. The first refusal
 * ends the checks, so a target after it may be left unfilled.
 */
#include "app/file_rules.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane {

namespace {

// Both numbers must match, as an inode number is unique only within its device. An output that
// does not exist yet has nothing to compare and cannot replace the input.
bool Replaces(const InputIdentity& input, const OutputTarget& output) {
  return input.known && output.exists && input.device == output.device &&
         input.inode == output.inode;
}

}  // namespace

std::optional<std::string> CheckHarmonicRate(int rate) {
  if (rate >= kLowestHarmonicRate && rate <= kHighestHarmonicRate) return std::nullopt;
  return "the harmonic analysis takes " + std::to_string(kLowestHarmonicRate) + " to " +
         std::to_string(kHighestHarmonicRate) + " Hz, not " + std::to_string(rate) + " Hz";
}

std::optional<std::string> CheckRecording(const std::string& path, bool harmonic) {
  struct stat st {};
  // A path that stat fails on is not refused here; it goes on to sf_open, which supplies the
  // reason.
  if (path == "-" ||
      (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
    return std::nullopt;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // There is no handle to ask after a failed open, so null fetches the library's own last error.
  if (file == nullptr) return std::string(sf_strerror(nullptr));
  sf_close(file);
  if (auto refusal = CheckInputRate(info.samplerate)) return refusal;
  return harmonic ? CheckHarmonicRate(info.samplerate) : std::nullopt;
}

InputIdentity IdentifyInput(const std::string& path) {
  struct stat st {};
  // With standard input redirected from a file, fstat gives that file's own device and inode; stat
  // follows a symbolic link to its target.
  const int found = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
  InputIdentity identity;
  // Only a regular file or a device can be named again as an output; a pipe cannot.
  if (found == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    identity.known = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
  }
  return identity;
}

std::optional<std::string> CheckRunOutputs(const std::string& input, RunOutputs* outputs) {
  if (outputs->midiPath == "-") {
    return "-: a MIDI file cannot go to standard output; name a file (./- for one named -)";
  }
  if (auto refusal = CheckOutputPath(outputs->midiPath, &outputs->midi)) {
    return outputs->midiPath + ": " + *refusal;
  }
  const bool eventsFile = !outputs->eventsPath.empty() && outputs->eventsPath != "-";
  if (eventsFile) {
    if (auto refusal = CheckOutputPath(outputs->eventsPath, &outputs->events)) {
      return outputs->eventsPath + ": " + *refusal;
    }
    if (SameFile(outputs->midi, outputs->events)) {
      return outputs->eventsPath + ": the events text and the MIDI file are the same file";
    }
  }
  // An output that exists may be the input under another name, a link, or standard input.
  const InputIdentity source = IdentifyInput(input);
  if (Replaces(source, outputs->midi)) {
    return outputs->midiPath + ": the MIDI file would replace the input";
  }
  if (eventsFile && Replaces(source, outputs->events)) {
    return outputs->eventsPath + ": the events text would replace the input";
  }
  return std::nullopt;
}

std::optional<std::string> CheckLiveFiles(const std::string& inputFile, const std::string& midiFile,
                                          bool harmonic) {
  if (!inputFile.empty()) {
    if (auto refusal = CheckRecording(inputFile, harmonic)) return inputFile + ": " + *refusal;
  }
  if (midiFile.empty()) return std::nullopt;
  RunOutputs outputs;
  outputs.midiPath = midiFile;
  // For a sound card `inputFile` is empty: stat fails on it, the identity stays unknown and no
  // output counts as replacing the input. The events path is empty too, so only the MIDI file is
  // checked.
  return CheckRunOutputs(inputFile, &outputs);
}

}  // namespace kelvane
