// How long each terminal conversation may take, by action and caller.
#pragma once

#include <chrono>

namespace mivak::bridge {

using std::chrono::seconds;

inline constexpr seconds kStatus{20};           // pretest and test
inline constexpr seconds kDiscoveryStatus{6};   // LAN discovery probe
inline constexpr seconds kSetTime{18};
inline constexpr seconds kUsersFast{75};
inline constexpr seconds kLogs{180};
inline constexpr seconds kUserBiometrics{55};
inline constexpr seconds kClearCard{30};
inline constexpr seconds kEnrollFinger{75};
inline constexpr seconds kBiometricsBatch{180};
inline constexpr seconds kBiometricStats{75};
inline constexpr seconds kClearCards{120};
inline constexpr seconds kDestructiveClear{120};  // clear-logs, clear-all

// "upsert-users": 35 s plus 1 s per employee of the chunk.
inline constexpr seconds upsertUsers(int employees) { return seconds(35 + employees); }
// "capture-card": the capture wait plus 20 s.
inline constexpr seconds captureCard(int waitSeconds) { return seconds(waitSeconds + 20); }

}  // namespace mivak::bridge
