// File helpers shared by the backup and restore code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/clock.h"
#include "system/result.h"

namespace mivak {

// A fresh folder "<base>/<prefix><random>" (mode 0700), removed with its contents when
// the object goes away. It is made under a hidden name, locked, and only then given its
// name: a folder of that name whose lock no process holds is always a leftover, which
// removeStaleScratchDirs takes away at once.
class ScratchDir {
 public:
  static Result<ScratchDir> make(const std::string& base, const std::string& prefix);
  ScratchDir(ScratchDir&& o) noexcept : path_(std::move(o.path_)), lockFd_(o.lockFd_) {
    o.path_.clear();
    o.lockFd_ = -1;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::string& path() const { return path_; }
  // Leaves the folder where it is and lets go of its lock: the next start's sweep (see
  // removeStaleScratchDirs) then takes it as the leftover of a process that was cut off.
  void keep();

 private:
  ScratchDir(std::string p, int lockFd) : path_(std::move(p)), lockFd_(lockFd) {}
  std::string path_;
  int lockFd_ = -1;  // holds a shared lock on the folder's lock file while it is wanted
};

// Removes this user's folders "<base>/<prefix>*" that were left by a process cut off
// while it used them (a backup's copy of the whole database): every one whose lock no
// process holds, and the hidden ones a process was cut off while making, once they are a
// few seconds old. Returns how many were removed.
// `beforeRemove`, when set, sees each such folder first.
int removeStaleScratchDirs(const std::string& base, const std::string& prefix,
                           const std::function<void(const std::string& dir)>& beforeRemove = nullptr);

// One regular file of a folder (symbolic links are not followed).
struct FolderFile {
  std::string name;
  std::string path;
  std::int64_t size = 0;
  TimePoint mtime{};
};

// The regular files directly inside dir; an empty list when it cannot be listed.
std::vector<FolderFile> regularFiles(const std::string& dir);

// True when name ends in ".zip" in any letter case.
bool hasZipSuffix(std::string_view name);

// The message for the libzip error code zip_open hands back ("zip: " and libzip's text).
std::string zipOpenError(int code);

}  // namespace mivak
