// Private temporary files: created with mode 0600 under a random name, removed by the owner.
#pragma once

#include <string>

#include "system/result.h"

namespace mivak::platform {

// A new empty file in `dir` named prefix + random part + suffix, mode 0600, closed.
Result<std::string> createTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix);

// Removes its file (when it names one) as it goes out of scope, on every way out.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  const std::string& path() const { return path_; }
  // Takes charge of `path` (the guard must hold none yet).
  void reset(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
};

}  // namespace mivak::platform
