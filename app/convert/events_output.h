// The converter's events text: every message as a line, written as the messages come, to
// standard output ("-") or to a file that appears only complete (devices/midi/output_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/midi/output_file.h"

namespace kelvane {

// One message as the events text writes it: "12.345678 90 2D 2D".
std::string EventLine(double seconds, uint32_t message);

class EventsOutput {
 public:
  // `target` is null for standard output.
  explicit EventsOutput(const OutputTarget* target);
  // Creates the temporary file; false with a one-line `error` when it cannot.
  bool Start(std::string* error);
  // Adds a line; a write error is kept for Finish to report.
  void Add(double seconds, uint32_t message);
  // Writes what is buffered and closes the text; false with a one-line `error` when any
  // write failed.
  bool Finish(std::string* error);
  // Puts the finished file into place.
  bool Commit(std::string* error);
  // Removes the temporary or committed file.
  void Discard();

 private:
  void Drain();

  const bool toStdout_;
  OutputTarget target_;
  PendingFile file_;
  std::string buffer_;
  std::string error_;
};

}  // namespace kelvane
