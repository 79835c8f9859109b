/*
 * Formats messages as text lines and carries them to standard output or a pending file. Add
 * gathers lines in a buffer that is drained at 64 KiB and once more by Finish; the first write
 * error is kept until Finish returns it. Commit and Discard act only on a file.
 */
#include "app/convert/events_output.h"

#include <cerrno>
#include <cstring>

namespace kelvane {

namespace {

// Lines are gathered into writes of about this size.
constexpr std::size_t kFlushAt = 1 << 16;

}  // namespace

std::string EventLine(double seconds, uint32_t message) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%.6f", seconds);
  // The lowest byte comes first: 0x2D2D90 prints as 90 2D 2D.
  auto byte = [](uint32_t m, int i) { return static_cast<unsigned>((m >> (8 * i)) & 0xFF); };
  unsigned status = byte(message, 0);
  // A status of FF stands alone, without the two bytes after it.
  int count = status == 0xFF ? 1 : 3;
  for (int i = 0; i < count; ++i) {
    length += std::snprintf(text + length, sizeof text - length, " %02X", byte(message, i));
  }
  return text;
}

EventsOutput::EventsOutput(const OutputTarget* target) : toStdout_(target == nullptr) {
  if (target != nullptr) target_ = *target;
  buffer_.reserve(kFlushAt + 64);
}

bool EventsOutput::Start(std::string* error) {
  return toStdout_ || file_.Create(target_, error);
}

void EventsOutput::Add(double seconds, uint32_t message) {
  buffer_ += EventLine(seconds, message);
  buffer_ += '\n';
  if (buffer_.size() >= kFlushAt) Drain();
}

void EventsOutput::Drain() {
  // After a first error later lines are dropped, so the buffer stays small and the original error
  // survives.
  if (error_.empty() && !buffer_.empty()) {
    if (toStdout_) {
      if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
        error_ = std::string("cannot write: ") + std::strerror(errno);
      }
    } else {
      file_.Write(buffer_.data(), buffer_.size(), &error_);
    }
  }
  buffer_.clear();
}

bool EventsOutput::Finish(std::string* error) {
  Drain();
  if (toStdout_) {
    // Output that stdio has buffered may fail only here, so the flush must succeed too.
    if (error_.empty() && std::fflush(stdout) != 0) {
      error_ = std::string("cannot write: ") + std::strerror(errno);
    }
  } else if (error_.empty()) {
    file_.Finish(&error_);
  }
  *error = error_;
  return error_.empty();
}

bool EventsOutput::Commit(std::string* error) {
  return toStdout_ || file_.Commit(error);
}

void EventsOutput::Discard() {
  if (!toStdout_) file_.Discard();
}

}  // namespace kelvane
