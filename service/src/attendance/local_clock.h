// The computer's own wall clock, read through the App's clock so tests can move it. The
// board's not-yet rule, the HR scan window and the assistant's periods use it; the
// dashboard and the board's default day use the business clock instead.
#pragma once

#include <chrono>

#include "app/app.h"
#include "attendance/work_rows.h"

namespace mivak {

inline std::chrono::local_seconds localWallNow(const App& app) {
  return std::chrono::floor<std::chrono::seconds>(LocalZone::computer().toWall(app.now()));
}

inline std::chrono::local_days localToday(const App& app) {
  return std::chrono::floor<std::chrono::days>(localWallNow(app));
}

}  // namespace mivak
