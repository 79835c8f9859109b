/*
 * Builds the header and samples in one string, lowest byte first, and writes it in one go.
 */
#include "tests/support/square_wav.h"

#include <fstream>

namespace kelvane {

void WriteSquareWav(const std::string& path, uint32_t rate, uint32_t dataBytes) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string h = "RIFF";
  // The 36 counts the header bytes after this field: 4 + 24 + 8.
  le(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, 1, 2);  // PCM
  le(h, 1, 2);  // mono
  le(h, rate, 4);
  le(h, rate * 2, 4);
  le(h, 2, 2);
  le(h, 16, 2);
  h += "data";
  le(h, dataBytes, 4);
  for (uint32_t i = 0; i < dataBytes / 2; ++i) le(h, (i / 4) % 2 ? 0x4000 : 0xC000, 2);
  std::ofstream(path, std::ios::binary) << h;
}

}  // namespace kelvane
