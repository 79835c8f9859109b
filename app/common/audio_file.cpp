/*
 * Moves whole recordings between files and memory through libsndfile, and converts their rate in
 * one soxr call. Reading averages the channels of each frame into one sample and keeps the file's
 * own rate, so a caller that needs another rate passes the result to Resample. The file functions
 * report failure through their return value and a text in `error`, which they leave untouched on
 * success.
 */
#include "app/common/audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <memory>

namespace kelvane {

bool CanReadAudio(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, libsndfile gives the reason for the last failed open when passed null.
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  sf_close(file);
  return true;
}

bool WriteMonoWav(const std::string& path, const std::vector<float>& samples, int rate,
                  std::string* error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_float(file, samples.data(), count) == count;
  // The reason belongs to the handle, so it has to be fetched before sf_close.
  if (!written) *error = sf_strerror(file);
  sf_close(file);
  return written;
}

std::optional<MonoAudio> ReadMonoAudio(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
  if (raw == nullptr) {
    *error = sf_strerror(nullptr);
    return std::nullopt;
  }
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(raw, sf_close);
  if (info.channels < 1 || info.samplerate < 1) {
    *error = "no audio in the file";
    return std::nullopt;
  }
  MonoAudio audio;
  audio.rate = info.samplerate;
  // The frame count only sizes the reservation; the loop below reads until nothing more comes.
  if (info.frames > 0) audio.samples.reserve(static_cast<std::size_t>(info.frames));
  std::vector<float> frame(static_cast<std::size_t>(info.channels) * 4096);
  for (;;) {
    sf_count_t got = sf_readf_float(file.get(), frame.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      // The mean, not the sum, keeps the result within the range of the channels: 0.5 and -0.25
      // give 0.125.
      double sum = 0.0;
      for (int c = 0; c < info.channels; ++c) sum += frame[i * info.channels + c];
      audio.samples.push_back(static_cast<float>(sum / info.channels));
    }
  }
  // The loop ends the same way at the end of the file and on a read error; only this check tells
  // them apart, and samples read before an error are discarded.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    *error = sf_strerror(file.get());
    return std::nullopt;
  }
  return audio;
}

std::vector<float> Resample(const std::vector<float>& samples, int fromRate, int toRate) {
  if (fromRate == toRate || samples.empty()) return samples;
  double ratio = static_cast<double>(toRate) / fromRate;
  // The 16 extra samples are room beyond the rounded-up ratio; resize then cuts the vector to what
  // soxr wrote.
  std::vector<float> out(static_cast<std::size_t>(std::ceil(samples.size() * ratio)) + 16);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  std::size_t done = 0;
  soxr_error_t err = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr,
                                  out.data(), out.size(), &done, &io, &quality, nullptr);
  // An empty result for non-empty input is the only sign of failure a caller gets.
  if (err != nullptr) return {};
  out.resize(done);
  return out;
}

}  // namespace kelvane
