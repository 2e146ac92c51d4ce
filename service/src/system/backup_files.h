// File helpers shared by the backup and restore code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tempfile.h"
#include "system/clock.h"
#include "system/result.h"

namespace mivak {

// A fresh folder "<base>/<prefix><random>" (mode 0700), removed with its contents when
// the object goes away. While it exists it holds a lock on a file inside, which tells
// removeStaleScratchDirs that the folder is still wanted.
class ScratchDir {
 public:
  static Result<ScratchDir> make(const std::string& base, const std::string& prefix);
  ScratchDir(ScratchDir&& o) noexcept : path_(std::move(o.path_)), lock_(std::move(o.lock_)) { o.path_.clear(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  ScratchDir(std::string p, std::unique_ptr<platform::TempFileGuard> lock) : path_(std::move(p)), lock_(std::move(lock)) {}
  std::string path_;
  std::unique_ptr<platform::TempFileGuard> lock_;
};

// Removes this user's folders "<base>/<prefix>*" that were left by a process cut off
// while it used them (a backup's copy of the whole database): folders that a ScratchDir
// of some process still holds, and folders of the last few seconds, stay. Returns how
// many were removed.
int removeStaleScratchDirs(const std::string& base, const std::string& prefix);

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
