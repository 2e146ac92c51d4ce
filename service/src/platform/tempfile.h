// Private temporary files: created with mode 0600 under a random name, removed by the owner.
#pragma once

#include <string>

#include "system/result.h"

namespace mivak::platform {

// A new empty file in `dir` named prefix + random part + suffix, mode 0600, closed.
Result<std::string> createTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix);

// Removes its file (when it names one) as it goes out of scope, on every way out. While
// it holds the file it keeps a shared lock on it, which tells a sweep of stale files
// (isTempFileInUse) that the file is still wanted.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::string path) { reset(std::move(path)); }
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  const std::string& path() const { return path_; }
  // Takes charge of `path` (the guard must hold none yet).
  void reset(std::string path);

 private:
  std::string path_;
  int lockFd_ = -1;
};

// True when a TempFileGuard of some process holds the file at `path`.
bool isTempFileInUse(const std::string& path);

}  // namespace mivak::platform
