// Files in folders that other accounts may write, reached through open folder descriptors:
// each step of the way is opened without following a link, so a link or a swapped folder
// planted by another account cannot send a write (a root one above all) anywhere else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// An open descriptor, closed with the value.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Who a file or folder made for someone else belongs to.
struct Owner {
  uid_t uid;
  gid_t gid;
};

// Writes all of `data` to the open descriptor, going on after an interrupted write; the
// error is the system's words for what stopped it.
Status writeAll(int fd, std::string_view data);

// Opens the folder `path` as it is named (a trusted place: the data root, a home folder);
// what lies beneath it is reached through openFolderBeneath.
Result<Fd> openFolderFd(const std::string& path);

// Opens the folder `rel` (one or more names joined by "/") inside `base`, never through a
// link. With `create`, missing folders are made with `mode` (and given to `owner` when one
// is named); `made`, when given, receives the path of each folder made, outermost first.
Result<Fd> openFolderBeneath(const Fd& base, const std::string& basePath, const std::string& rel, bool create,
                             mode_t mode, const std::optional<Owner>& owner = {}, std::vector<std::string>* made = nullptr);

// Replaces the file `name` in the folder in one step: a new file beside it, renamed over
// it (a link of that name is replaced, never followed). With `inPlace`, a file this
// account may not replace (a folder whose sticky bit keeps it to its owner) but may write
// is rewritten where it lies, when it is a plain file with one link.
Status writeFileAt(const Fd& dir, const std::string& name, std::string_view data, mode_t mode,
                   const std::optional<Owner>& owner = {}, bool inPlace = false);

// A plain file read through its folder without following a link and without waiting on a
// FIFO or a device: its text (at most `maxBytes`) and what fstat said of it.
struct FileRead {
  std::string text;
  struct ::stat st;
};
Result<FileRead> readFileAt(const Fd& dir, const std::string& name, size_t maxBytes);

// Opens the folder `path` of a data root: its parent is a trusted place (opened as named),
// the folder itself is opened without following a link and taken only when it is a folder
// of its parent's group that other accounts may not write. Anything else (a link planted
// by another member, a folder of another account's) fails "data_folder_unsafe: <path>".
Result<Fd> openDataFolder(const std::string& path);

// Opens the file `name` in the folder for appending, made with `mode` when missing. Only a
// plain file with one link is taken; a root process makes a file of another account its own
// before it writes into it.
Result<Fd> openForAppendAt(const Fd& dir, const std::string& name, mode_t mode);

}  // namespace mivak::platform
