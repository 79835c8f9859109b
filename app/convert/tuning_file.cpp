#include "app/convert/tuning_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvane {
namespace {

// What a tuning file holds: lines of printable text. A control byte (a NUL, an escape) means
// the file is something else, which must not reach the terminal in an error.
std::optional<std::size_t> LineOfControlByte(std::string_view text) {
  std::size_t line = 1;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') ++line;
    if ((byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7f) return line;
  }
  return std::nullopt;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadTuningFile(const std::string& path, TuningFile* file,
                                          const std::atomic<bool>* stop) {
  const std::string at = path + ": ";
  // O_NONBLOCK: a FIFO without a writer would hold the open; it is refused below unread.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return at + "cannot read the tuning file";
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return at + "cannot read the tuning file";
  if (S_ISDIR(st.st_mode)) return at + "is a folder, not a tuning file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return at + "is a device, not a tuning file";
  if (S_ISFIFO(st.st_mode)) return at + "is a FIFO, not a tuning file";
  if (!S_ISREG(st.st_mode)) return at + "is not a regular file";
  const std::string limit =
      "is larger than " + std::to_string(kMaxTuningBytes / 1024) + " KiB, which no tuning file is";
  if (st.st_size > static_cast<off_t>(kMaxTuningBytes)) return at + limit;

  // The size is read again as it comes: the file may grow after the look at it.
  std::string text(kMaxTuningBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    if (stop != nullptr && stop->load()) return at + "interrupted";
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return at + "cannot read the tuning file: " + std::strerror(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxTuningBytes) return at + limit;
  text.resize(got);
  if (const auto line = LineOfControlByte(text)) {
    return at + "line " + std::to_string(*line) + ": holds control bytes; a tuning file is text";
  }
  if (auto refusal = ReadTuningText(text, file)) return at + *refusal;
  return std::nullopt;
}

}  // namespace kelvane
