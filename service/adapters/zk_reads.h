// How the adapters read and write terminal users, punches and templates through the SDK,
// with the fallbacks that awkward firmware needs.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zk_sdk.h"

namespace zkhost {

using json = nlohmann::json;

struct Terminal {
  ZkSdk& sdk;
  int machine = 1;
};

struct UserRec {
  std::string id, name, password;
  int privilege = 0;
  bool enabled = true;
  std::string card;
  std::string source;  // how an enumeration found it
  std::string mode;    // how an exact read found it
  json toJson() const;
};

struct PunchRec {
  std::string id, time;
  int verify = 0, inout = 0, workCode = 0;
  int terminalMachine = 0, enrollMachine = 0;
  bool legacy = false;
  json toJson() const;
};

struct FingerRec {
  int index = 0;
  std::string data;
  int length = 0;
  std::optional<std::string> algorithm;
  json toJson() const;
};

// Milliseconds since `start`.
long long msSince(std::chrono::steady_clock::time_point start);
void pause(int ms);

std::string readCard(Terminal& t);
long long deviceUserCount(Terminal& t);
long long statusNumber(Terminal& t, int item);

std::vector<UserRec> readUsersLegacy(Terminal& t);
std::vector<UserRec> readUsersSSR(Terminal& t);
std::vector<UserRec> readUsersByEnrollList(Terminal& t);
std::optional<UserRec> readExactUser(Terminal& t, const std::string& id);
std::optional<UserRec> readExactUserRobust(Terminal& t, const std::string& id);

struct FastRead {
  std::vector<UserRec> rows;
  long long expected = 0;
  long long durationMs = 0;
  std::string mode;
};
FastRead readUsersFast(Terminal& t, const std::vector<std::string>& knownIds = {});

struct ThoroughRead {
  std::vector<UserRec> rows;
  long long expected = 0;
  std::string mode;
  json counts;  // id_count, log_id_count, ... strict_numeric
};
ThoroughRead readUsers(Terminal& t);

std::vector<PunchRec> readLogsLegacy(Terminal& t);
std::vector<PunchRec> readLogsSSR(Terminal& t);

std::string algorithmVersion(Terminal& t);
std::vector<FingerRec> readFingerTemplates(Terminal& t, const std::string& id);
std::optional<FingerRec> readOneFingerTemplate(Terminal& t, const std::string& id, int finger);
std::map<std::string, std::vector<int>> readBiometricIndexMap(Terminal& t);

inline const std::string kKeepCard = "__KEEP__";
// Writes one user; false when the id is unusable or both write calls failed.
bool setUserRecord(Terminal& t, const UserRec& rec, const std::string& cardArg = kKeepCard, int privilegeArg = -999);

// EnableDevice(false) now; RefreshData and EnableDevice(true) on finish(), or at the latest
// when the guard goes, so a terminal is never left locked by a way out of an action.
class KeypadLock {
 public:
  explicit KeypadLock(Terminal& t);
  ~KeypadLock();
  void finish(bool refresh = true);

 private:
  Terminal& t_;
  bool open_ = true;
};

}  // namespace zkhost
