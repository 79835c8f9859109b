// Writes the demo recording: a plucked-string piece as a 16-bit mono WAV file at 44100 Hz.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "Usage: kelvane-make-demo OUTPUT.wav\n");
    return argc == 2 ? 0 : 2;
  }
  // Past the file size limit a write fails with EFBIG and is reported like a full disk, the
  // temporary file removed, rather than the process killed with it left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  constexpr int kRate = 44100;
  std::string error;
  if (!kelvane::WriteMonoWav(argv[1], kelvane::RenderPlucks(kelvane::DemoPiece(), kRate), kRate,
                             &error)) {
    std::fprintf(stderr, "kelvane-make-demo: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  return 0;
}
