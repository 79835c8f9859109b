// Putting a finished output file into place without ever destroying or half-writing anything:
// the MIDI file writer and the converter's events text both go through here.
//
// An output is written beside its target under a temporary name and renamed over it once
// complete, so the target is either the old file or the whole new one. That is only sound
// for a regular file or a new name: a device, FIFO or folder is refused, and a symbolic link
// is followed to the file it names rather than replaced.
//
// A new file gets the permission bits the umask leaves of 0666; a replaced one keeps its own,
// less setuid and setgid, which a file of notes has no use for and must not pick up from what
// it replaces. Temporary names start with kTemporaryPrefix, so that one left by a run that was
// killed is recognised and removed by a later run in the same folder once it is a day old.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

struct OutputTarget {
  // Where the finished file goes: symbolic links resolved, the folder made absolute.
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t permissions = 0644;  // the finished file's bits (see above)
};

// The start of every temporary file's name.
inline constexpr const char* kTemporaryPrefix = ".kelvane-";

// Resolves `path` and checks that a finished file can be put there: an existing regular file
// or a new name, in a folder that exists and may be written. On refusal returns the reason in
// one line, without the path.
std::optional<std::string> CheckOutputPath(const std::string& path, OutputTarget* target);

// Whether two targets are the same file: by device and inode where both exist, else by path.
bool SameFile(const OutputTarget& a, const OutputTarget& b);

// The temporary file of one output. Removed on destruction unless committed.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file beside `target` with the target's permission bits, after
  // removing this program's temporary files in that folder that are more than a day old.
  bool Create(const OutputTarget& target, std::string* error);
  bool Write(const void* data, std::size_t size, std::string* error);
  // Overwrites bytes written before, at `offset` from the start.
  bool WriteAt(uint64_t offset, const void* data, std::size_t size, std::string* error);
  // Flushes the data to the disk and closes the file.
  bool Finish(std::string* error);
  // Renames the finished file over the target.
  bool Commit(std::string* error);
  // Puts the finished file in at `path`, in the target's folder, only where nothing is: when
  // something is there already, false with `*taken` set and the file still pending.
  bool CommitNew(const std::string& path, bool* taken, std::string* error);
  // Removes the temporary file (or, after Commit, the committed one).
  void Discard();

  const std::string& TargetPath() const { return target_; }
  // The open temporary file, between Create and Finish; -1 otherwise.
  int Descriptor() const { return fd_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// A temporary name for `fileName` that fits the file system's name limit however long
// `fileName` is: kTemporaryPrefix, as much of the name as fits, and mkstemp's six-character
// pattern.
std::string TemporaryNamePattern(const std::string& fileName);

// Removes the files in `folder` named like this program's temporary files, owned by this user
// and last changed more than `ageSeconds` ago. Errors are ignored: this is tidying up.
void RemoveStaleTemporaryFiles(const std::string& folder, double ageSeconds);

// The bits a new file gets under the process's umask.
mode_t NewFilePermissions();

}  // namespace kelvane
