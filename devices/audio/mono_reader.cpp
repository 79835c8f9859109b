#include "devices/audio/mono_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "devices/audio/mixdown.h"

namespace kelvane {

namespace {

// Interleaved samples read at a time, whatever the channel count.
constexpr std::size_t kReadSamples = 1 << 15;

}  // namespace

MonoReader::~MonoReader() {
  if (slot_ != nullptr) slot_->store(-1);
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

bool MonoReader::Open(const std::string& path, std::string* error) {
  SF_INFO info{};
  // Standard input ("-"), a FIFO or a device can keep a read waiting: those are read through a
  // descriptor of our own, which a stop can replace. A regular file is opened by name, so
  // that libsndfile may also go by its extension.
  struct stat named {};
  const bool mayWait = path == "-" || (::stat(path.c_str(), &named) == 0 &&
                                       !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode));
  if (!mayWait) {
    fd_ = -1;
  } else if (path == "-") {
    fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd_ >= 0) {
    if (slot_ != nullptr) slot_->store(fd_);
    // A signal from now on replaces the descriptor and ends the header's read; one before it
    // is seen here.
    if (!StopRequested()) file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
  } else if (mayWait && errno == EINTR && stop_ != nullptr && stop_->load()) {
    // A FIFO waits in open() for a writer.
    stopped_ = true;
    *error = "interrupted; nothing written";
    return false;
  } else {
    // libsndfile's own words for what is wrong with the path.
    file_ = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (file_ == nullptr && StopRequested()) {
    // The header never came: a stalled pipe, or a FIFO whose writer sent nothing.
    *error = error_;
    return false;
  }
  if (file_ == nullptr) {
    struct stat st {};
    if (path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
      return true;
    }
    *error = sf_strerror(nullptr);
    return false;
  }
  if (info.channels < 1) {
    *error = "no audio channels in the file";
    return false;
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  claimedFrames_ = info.frames > 0 && info.frames != SF_COUNT_MAX ? info.frames : 0;
  frames_.resize(std::max<std::size_t>(kReadSamples / static_cast<std::size_t>(channels_), 1) *
                 static_cast<std::size_t>(channels_));
  return true;
}

bool MonoReader::StopRequested() {
  if (stopped_) return true;
  if (stop_ == nullptr || !stop_->load(std::memory_order_relaxed)) return false;
  stopped_ = true;
  error_ = "interrupted; nothing written";
  return true;
}

std::size_t MonoReader::Read(float* out, std::size_t capacity) {
  if (file_ == nullptr) return 0;
  if (StopRequested()) return 0;
  const std::size_t channels = static_cast<std::size_t>(channels_);
  const std::size_t want = std::min(capacity, frames_.size() / channels);
  if (want == 0) return 0;
  // Mono needs no mixing: the samples go straight to the caller.
  float* frames = channels == 1 ? out : frames_.data();
  const sf_count_t got = sf_readf_float(file_, frames, static_cast<sf_count_t>(want));
  if (got <= 0) {
    // A signal that came while waiting for input ends the read, error or not.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return Read(out, capacity);
    if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = sf_strerror(file_);
    return 0;
  }
  read_ += static_cast<uint64_t>(got);
  if (channels == 1) return static_cast<std::size_t>(got);
  MixToMono(frames, static_cast<std::size_t>(got), channels_, out);
  return static_cast<std::size_t>(got);
}

}  // namespace kelvane
