// Writes the demo recording: a plucked-string piece as a 16-bit mono WAV file at 44100 Hz.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "kelvane_version.h"

int main(int argc, char** argv) {
  const char* const usage =
      "Usage: kelvane-make-demo OUTPUT.wav\n"
      "Writes the demo recording, a plucked-string piece, as a WAV file.\n\n"
      "  --help             show this text\n"
      "  --version          show the version\n";
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::printf("kelvane-make-demo %s\n", kelvane::kVersion);
    return 0;
  }
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  // An option that is not one is a mistake, never the name of the file to write.
  if (first.size() > 1 && first[0] == '-') {
    std::fprintf(stderr,
                 "kelvane-make-demo: unknown option '%s' (a file whose name begins with '-' is "
                 "written as ./%s)\n",
                 first.c_str(), first.c_str());
    return 2;
  }
  // Past the file size limit a write fails with EFBIG and is reported like a full disk, the
  // temporary file removed, rather than the process killed with it left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  constexpr int kRate = 44100;
  std::string error;
  if (!kelvane::WriteMonoWav(first, kelvane::RenderPlucks(kelvane::DemoPiece(), kRate), kRate,
                             &error)) {
    std::fprintf(stderr, "kelvane-make-demo: %s: %s\n", first.c_str(), error.c_str());
    return 2;
  }
  return 0;
}
