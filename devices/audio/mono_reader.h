// Reading a recording piece by piece, mixed to mono: any format libsndfile reads, from a file
// or ("-") from standard input. Memory stays the same whatever the recording's length, and
// nothing is sized from what the file's header claims.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace kelvane {

class MonoReader {
 public:
  MonoReader() = default;
  ~MonoReader();
  MonoReader(const MonoReader&) = delete;
  MonoReader& operator=(const MonoReader&) = delete;

  // On failure returns false and sets `error` to the reason in one line. A file of no bytes at
  // all opens as a recording without audio (Empty()).
  bool Open(const std::string& path, std::string* error);
  bool Empty() const { return file_ == nullptr; }
  int Rate() const { return rate_; }
  // What the header says, for showing progress only; 0 when unknown.
  int64_t ClaimedFrames() const { return claimedFrames_; }

  // Writes up to `capacity` mono samples into `out`; 0 at the end of the input or on a read
  // error (then Error() is not empty).
  std::size_t Read(float* out, std::size_t capacity);
  const std::string& Error() const { return error_; }
  // From now on Read ends the input early once `*stop` is set (a signal), with Error() saying so.
  void StopOn(const std::atomic<bool>* stop) { stop_ = stop; }
  // Keeps `*slot` set to the descriptor the input is read from while it is open (-1 before
  // and after), for a signal handler that must cut a waiting read short: libsndfile retries a
  // read that a signal interrupted, so the handler puts /dev/null in the input's place
  // (dup2), and the retried read finds the end. Call before Open.
  void PublishDescriptor(std::atomic<int>* slot) { slot_ = slot; }
  bool Stopped() const { return stopped_; }
  // Whether `*stop` is set now; if so, from now on Stopped() and Error() say so.
  bool StopRequested();
  // Mono samples read so far.
  uint64_t SamplesRead() const { return read_; }

 private:
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  std::atomic<int>* slot_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  int64_t claimedFrames_ = 0;
  uint64_t read_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool stopped_ = false;
  std::vector<float> frames_;
  std::string error_;
};

}  // namespace kelvane
