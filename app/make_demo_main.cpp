// Writes the demo recording: a plucked-string piece as a 16-bit mono WAV file at 44100 Hz.
#include <sndfile.h>

#include <cstdio>
#include <string>

#include "app/common/pluck_synth.h"

// Renders the demo piece to samples in memory, then writes them in one call to the file named by
// the sole argument.
int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "Usage: kelvane-make-demo OUTPUT.wav\n");
    // With one argument this is reached only for --help, hence status 0.
    return argc == 2 ? 0 : 2;
  }
  constexpr int kRate = 44100;
  std::vector<float> samples = kelvane::RenderPlucks(kelvane::DemoPiece(), kRate);
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    // No handle exists after a failed open, so the error is asked for with null.
    std::fprintf(stderr, "kelvane-make-demo: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 2;
  }
  sf_count_t written =
      sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  // With one channel a frame is one sample, so the counts compare directly.
  if (written != static_cast<sf_count_t>(samples.size())) {
    std::fprintf(stderr, "kelvane-make-demo: %s: write failed\n", argv[1]);
    return 2;
  }
  return 0;
}
