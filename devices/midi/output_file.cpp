/*
 * Resolves and checks an output path, then takes the file's bytes from a temporary name to the
 * final one. CheckOutputPath fills an OutputTarget, which PendingFile carries through Create,
 * Write and WriteAt, Finish, and then Commit or CommitNew. fd_, temp_ and committed_ record how
 * far that has got, and Discard reads them to decide what to close and which name to remove.
 * Failed system calls are reported as text built from errno, so that text is made before any
 * cleanup runs.
 */
#include "devices/midi/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kelvane {

namespace {

namespace fs = std::filesystem;

// As the kernel's own limit on following links.
constexpr int kMaxLinks = 40;
constexpr const char* kPatternTail = ".XXXXXX";
constexpr double kStaleSeconds = 24 * 60 * 60;

// Reads errno, so it must be called before anything else can change it.
std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  return "is not a regular file";
}

// Follows `path` through symbolic links to the name a write should replace.
std::optional<std::string> FollowLinks(std::string* path) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    // Ends the walk on success: nullopt means no error. A name that does not exist ends it too, so
    // a link to a missing file resolves to the name the new file will get.
    if (::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
    const ssize_t n = ::readlink(path->c_str(), link.data(), link.size() - 1);
    if (n < 0) return ErrnoText("cannot read the symbolic link");
    // readlink adds no terminating zero, so the length comes from n. A relative target counts from
    // the link's own folder: out/a.mid linking to b.mid becomes out/b.mid.
    const fs::path target(std::string(link.data(), static_cast<std::size_t>(n)));
    *path =
        target.is_absolute() ? target.string() : (fs::path(*path).parent_path() / target).string();
  }
  return "too many levels of symbolic links";
}

}  // namespace

std::string TemporaryNamePattern(const std::string& fileName) {
  // With a NAME_MAX of 255, the 9-character prefix and the 7-character tail leave 239 bytes for
  // the name. song.mid gives .kelvane-song.mid.XXXXXX.
  const std::size_t room = NAME_MAX - std::strlen(kTemporaryPrefix) - std::strlen(kPatternTail);
  return kTemporaryPrefix + fileName.substr(0, room) + kPatternTail;
}

void RemoveStaleTemporaryFiles(const std::string& folder, double ageSeconds) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::size_t prefix = std::strlen(kTemporaryPrefix);
  const std::size_t tail = std::strlen(kPatternTail);
  const double now = static_cast<double>(std::time(nullptr));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The dot must stand where kPatternTail puts it, seven characters from the end; the six after
    // it vary, since mkstemp replaces them.
    if (name.size() <= prefix + tail || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name[name.size() - tail] != '.') {
      continue;
    }
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a symbolic link is
    // judged as itself and then skipped as not a regular file.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - static_cast<double>(st.st_mtime) > ageSeconds) {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

mode_t NewFilePermissions() {
  // Read where the kernel shows it, since setting it to find it out would race with any
  // thread creating a file meanwhile.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "Umask:") == 0) {
      // The value is octal, and stoul skips the blank before it: 0022 leaves 0644.
      return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
  }
  // Reached when no Umask line could be read. The mask can only be learned by replacing it, so it
  // is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

std::optional<std::string> CheckOutputPath(const std::string& path, OutputTarget* target) {
  if (path.empty()) return "no file name";
  std::string resolved = path;
  if (auto error = FollowLinks(&resolved)) return error;
  const fs::path file(resolved);
  const std::string name = file.filename().string();
  // A path ending in a slash has an empty last part.
  if (name.empty() || name == "." || name == "..") return "is a folder, not a file";
  if (name.size() > NAME_MAX) return std::strerror(ENAMETOOLONG);

  fs::path folder = file.parent_path();
  // A bare file name has no parent part, and stat fails on an empty path.
  if (folder.empty()) folder = ".";
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) {
    return ErrnoText(("cannot reach the folder " + folder.string()).c_str());
  }
  if (!S_ISDIR(folderStat.st_mode)) return folder.string() + " is not a folder";

  // Filled here and copied out at the end, so a refusal leaves *target untouched.
  OutputTarget t;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return KindOf(st.st_mode);
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    // Keeps the permission bits and drops the file type, setuid and setgid: 02664 becomes 0664.
    t.permissions = st.st_mode & 07777 & ~(S_ISUID | S_ISGID);
  } else if (errno != ENOENT) {
    return ErrnoText("cannot reach the file");
  } else {
    t.permissions = NewFilePermissions();
  }
  // The finished file is renamed into the folder, so the folder itself must take new files.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return ErrnoText(("cannot write in the folder " + folder.string()).c_str());
  }
  std::error_code ec;
  // Gives different spellings of one folder the same text, which SameFile needs when it compares
  // paths. If this fails, the folder is used as it was given.
  const fs::path absolute = fs::weakly_canonical(folder, ec);
  t.path = ((ec ? folder : absolute) / name).string();
  *target = t;
  return std::nullopt;
}

bool SameFile(const OutputTarget& a, const OutputTarget& b) {
  // Comparing inodes also recognises two hard links to one file, whose paths differ.
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

PendingFile::~PendingFile() {
  if (!committed_) Discard();
}

bool PendingFile::Create(const OutputTarget& target, std::string* error) {
  // Only an uncommitted file is dropped when the object is used again: after a commit, Discard
  // would delete the delivered output.
  if (!committed_) Discard();
  committed_ = false;
  temp_.clear();
  const fs::path file(target.path);
  RemoveStaleTemporaryFiles(file.parent_path().string(), kStaleSeconds);
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  std::string temp = (file.parent_path() / TemporaryNamePattern(file.filename().string())).string();
  fd_ = ::mkstemp(temp.data());
  if (fd_ < 0) {
    *error = ErrnoText("cannot create a file in its folder");
    return false;
  }
  // Stored only once mkstemp has made the file, so Discard does not unlink a name that was not
  // created here.
  temp_ = temp;
  target_ = target.path;
  // mkstemp creates the file for its owner alone; fchmod sets the wanted bits exactly, without the
  // umask applied.
  if (::fchmod(fd_, target.permissions) != 0) {
    *error = ErrnoText("cannot set the file's permissions");
    Discard();
    return false;
  }
  return true;
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on from
// what is done. A result of 0 sets no errno, so ENOSPC is put there for the message.
bool PendingFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      *error = ErrnoText("cannot write");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PendingFile::WriteAt(uint64_t offset, const void* data, std::size_t size, std::string* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    // pwrite leaves the file position alone, so a later Write still continues where the last one
    // ended.
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      *error = ErrnoText("cannot write");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PendingFile::Finish(std::string* error) {
  // The data reaches the disk before the rename, so a crash should not leave the final name on a
  // half-written file.
  bool ok = ::fsync(fd_) == 0;
  if (!ok) *error = ErrnoText("cannot write");
  if (::close(fd_) != 0 && ok) {
    ok = false;
    *error = ErrnoText("cannot write");
  }
  // Reset even after a failure, so that Discard does not close a number that may by then belong to
  // another file.
  fd_ = -1;
  return ok;
}

bool PendingFile::Commit(std::string* error) {
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = ErrnoText("cannot rename the finished file into place");
    return false;
  }
  // From here the destructor leaves the file alone, and Discard removes target_ instead of temp_.
  committed_ = true;
  return true;
}

bool PendingFile::CommitNew(const std::string& path, bool* taken, std::string* error) {
  *taken = false;
  int result = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot rename without replacing: a hard link fails as well when the
    // name is taken.
    result = ::link(temp_.c_str(), path.c_str());
    if (result == 0) ::unlink(temp_.c_str());
  }
  if (result != 0) {
    *taken = errno == EEXIST;
    *error = ErrnoText("cannot rename the finished file into place");
    return false;
  }
  // Discard must now remove this name, not the target given to Create.
  target_ = path;
  committed_ = true;
  return true;
}

void PendingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (committed_) {
    if (!target_.empty()) ::unlink(target_.c_str());
  } else if (!temp_.empty()) {
    ::unlink(temp_.c_str());
  }
  // With both reset, a second Discard finds nothing to remove.
  temp_.clear();
  committed_ = false;
}

}  // namespace kelvane
