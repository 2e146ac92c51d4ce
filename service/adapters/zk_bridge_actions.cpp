// The ordinary adapter: one function per action, each answering one JSON object.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "zk_actions.h"
#include "zk_values.h"

namespace zkhost {
namespace {

using Clock = std::chrono::steady_clock;

// A payload value as text, the way a loosely typed script reads it.
std::string ptext(const json& p, const char* k) {
  // A payload that is not an object, a missing key and a null all read as "", so callers test for
  // empty text instead of checking the shape of the payload first.
  if (!p.is_object() || !p.contains(k) || p[k].is_null()) return "";
  const json& v = p[k];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) {
    // Whole floats lose their fraction so that an id sent as 12.0 reads "12", the same as the
    // integer 12; 12.5 goes to dump() and stays "12.5".
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  // Arrays and objects come back as their JSON text rather than as an error.
  return v.dump();
}

// A payload value as an integer: missing reads 0; `bad` when it does not convert.
long long pint(const json& p, const char* k, bool* bad = nullptr) {
  // Missing and null do not set `bad`, so a caller that needs another default than 0 has to look
  // for the key itself, as actWaitCard does.
  if (!p.is_object() || !p.contains(k) || p[k].is_null()) return 0;
  const json& v = p[k];
  // Rounds to the nearest whole number with halves going away from zero: 2.5 + 0.5 truncates to 3,
  // and -2.5 - 0.5 to -3.
  if (v.is_number()) return static_cast<long long>(v.get<double>() + (v.get<double>() >= 0 ? 0.5 : -0.5));
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  std::string s = cleanText(ptext(p, k));
  try {
    size_t used = 0;
    long long n = std::stoll(s, &used);
    // The whole text has to be the number: for "12abc" stoll stops after 2 of 5 characters, so the
    // value is refused. Empty or overflowing text makes stoll throw and ends at the same refusal.
    if (used == s.size()) return n;
  } catch (...) {
  }
  // The flag is only ever set, not reset, so the caller starts it at false.
  if (bad) *bad = true;
  return 0;
}

// Reads a payload switch. Numbers are true unless 0. Text is true unless it is empty, "0" or
// "false" in any letter case, so "no" reads as true. Null, arrays and objects read as false.
bool pbool(const json& p, const char* k) {
  if (!p.is_object() || !p.contains(k)) return false;
  const json& v = p[k];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return !s.empty() && s != "false" && s != "0";
  }
  return false;
}

// Folds every privilege other than 0 into 3: 1 and 14 both become 3. Actions that take a privilege
// from the payload pass it through here before it is written or compared.
int normPrivilege(long long p) { return p != 0 ? 3 : 0; }

// Gives a user a name even when cleaning leaves nothing of the one sent: id 12 then becomes
// "Employee 12".
std::string safeName(const std::string& raw, const std::string& id) {
  std::string n = asciiName(cleanText(raw));
  return n.empty() ? "Employee " + id : n;
}

// The ids keep the payload's order and any duplicates, and are not checked here; callers that need
// numeric ids filter them. Anything but an array under the key gives an empty list.
std::vector<std::string> idList(const json& p) {
  std::vector<std::string> out;
  if (!p.is_object() || !p.contains("device_user_ids") || !p["device_user_ids"].is_array()) return out;
  for (const auto& v : p["device_user_ids"]) {
    // ptext reads a key of an object, so each element is wrapped in a one-key object to get the
    // same conversion: 12, 12.0 and "12" all reach cleanId as "12".
    json one = {{"v", v}};
    out.push_back(cleanId(ptext(one, "v")));
  }
  return out;
}

json rowsJson(const std::vector<UserRec>& rows) {
  json a = json::array();
  for (const auto& r : rows) a.push_back(r.toJson());
  return a;
}

json fingersJson(const std::vector<FingerRec>& f) {
  json a = json::array();
  for (const auto& r : f) a.push_back(r.toJson());
  return a;
}

// Sorting comes first because std::unique drops only neighbouring equals: {3, 1, 3} becomes {1, 3,
// 3} and then {1, 3}. The size of the result is what the answers give as a finger count.
std::vector<int> distinctSorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Takes the SDK getter as a member pointer so that one helper serves all the identity texts. A
// getter that fails gives "", which keeps one unreadable field from failing the whole action.
std::string identity(Terminal& t, bool (ZkSdk::*fn)(int, std::string&)) {
  std::string v;
  return (t.sdk.*fn)(t.machine, v) ? cleanText(v) : "";
}

// Compares ids as text and returns a copy, so the caller may change the record without touching
// the list it came from.
std::optional<UserRec> findRow(const std::vector<UserRec>& rows, const std::string& id) {
  for (const auto& r : rows) if (r.id == id) return r;
  return std::nullopt;
}

bool validDate(int y, int mo, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index into `days`.
  if (mo < 1 || mo > 12 || d < 1) return false;
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

// ---------------------------------------------------------------- actions

json actStatus(ActionContext& c) {
  auto start = Clock::now();
  Terminal& t = c.t;
  std::string serial = identity(t, &ZkSdk::GetSerialNumber);
  std::string product = identity(t, &ZkSdk::GetProductCode);
  std::string firmware = identity(t, &ZkSdk::GetFirmwareVersion);
  std::string platform = identity(t, &ZkSdk::GetPlatform);
  std::string deviceTime;
  int y, mo, d, h, mi, s;
  // The six fields are read only after a successful call; a clock that cannot be read leaves
  // device_time empty and the status still answers ok.
  if (t.sdk.GetDeviceTime(t.machine, y, mo, d, h, mi, s)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    deviceTime = buf;
  }
  long long users = deviceUserCount(t);
  long long fingers = statusNumber(t, 3);
  long long records = statusNumber(t, 6);
  // card_count is fixed at -1 because this action reads no cards; the counting of cards is done by
  // biometric-stats and biometrics-batch.
  return {{"ok", true}, {"serial_no", serial}, {"product", product}, {"firmware", firmware}, {"platform", platform},
          {"device_time", deviceTime}, {"ip", c.ip}, {"port", c.port}, {"machine_no", t.machine},
          {"user_count", users}, {"finger_count", fingers}, {"card_count", -1}, {"record_count", records},
          {"duration_ms", msSince(start)}, {"mode", "AC800_HIGH_RATE_STATUS"}};
}

json actSetTime(ActionContext& c) {
  json p = loadPayload(c, true);
  std::string target = cleanText(ptext(p, "target_time"));
  int y, mo, d, h, mi, s;
  char tail;
  // Exactly 19 characters with the separators in place, as in "2024-02-29 08:05:00".
  bool shape = target.size() == 19 && target[4] == '-' && target[7] == '-' && target[10] == ' ' && target[13] == ':' &&
               target[16] == ':';
  // The digit positions are checked one by one because sscanf's %d would also take a sign or
  // leading blanks, such as "+5" or " 5". The size test keeps a short text from being read past
  // its end.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (i < target.size() && (target[i] < '0' || target[i] > '9')) shape = false;
  }
  // The order of the tests matters: the date fields have no value until sscanf has filled all six,
  // and each || stops before they are read. "2023-02-29 10:00:00" has the right shape and gives
  // six numbers, but validDate refuses it because 29 is above 28.
  if (!shape || std::sscanf(target.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
      !validDate(y, mo, d) || h > 23 || mi > 59 || s > 59) {
    throw ActionError("TARGET_TIME_INVALID");
  }
  if (!c.t.sdk.SetDeviceTime2(c.t.machine, y, mo, d, h, mi, s)) throw ActionError("SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED");
  c.t.sdk.RefreshData(c.t.machine);
  // Answers the time that was asked for, not one read back from the terminal.
  return {{"ok", true}, {"device_time", ptext(p, "target_time")}};
}

json actUsersFast(ActionContext& c) {
  // The payload is optional: without one idList gives no ids and the fast read runs without hints.
  json p = loadPayload(c, false);
  auto res = readUsersFast(c.t, idList(p));
  long long named = std::count_if(res.rows.begin(), res.rows.end(), [](const UserRec& r) { return !cleanText(r.name).empty(); });
  return {{"ok", true}, {"rows", rowsJson(res.rows)}, {"count", res.rows.size()}, {"named_count", named},
          {"duration_ms", res.durationMs}, {"mode", res.mode}, {"device_reported_count", res.expected},
          {"strict_numeric", true}};
}

json actLogs(ActionContext& c) {
  auto start = Clock::now();
  Terminal& t = c.t;
  std::string serial = identity(t, &ZkSdk::GetSerialNumber);
  std::string product = identity(t, &ZkSdk::GetProductCode);
  auto legacy = readLogsLegacy(t);
  auto ssr = readLogsSSR(t);
  // The legacy read has no seconds: a legacy row of the same user and minute as an SSR row
  // is that same punch read twice, and the SSR row (with its seconds) is the one kept.
  std::set<std::string> ssrMinutes;
  // The first 16 characters of a time reach to the minute, so "2024-05-01 08:30:12" is entered as
  // "2024-05-01 08:30" behind the user id.
  for (const auto& p : ssr) ssrMinutes.insert(p.id + "|" + p.time.substr(0, 16));
  std::vector<PunchRec> rows;
  std::set<std::string> keys;
  // Keeps the first of several punches that agree in user, time, verify and inout. Two punches in
  // the same second with different inout values both stay.
  auto add = [&](const PunchRec& p) {
    std::string key = p.id + "|" + p.time + "|" + std::to_string(p.verify) + "|" + std::to_string(p.inout);
    if (keys.insert(key).second) rows.push_back(p);
  };
  // Legacy rows survive only where the SSR read has nothing for that user and minute, so a punch
  // that only one of the reads delivers is still reported.
  for (const auto& p : legacy) {
    if (!ssrMinutes.count(p.id + "|" + p.time.substr(0, 16))) add(p);
  }
  for (const auto& p : ssr) add(p);
  // Times compare as text, which is time order for fixed-width dates. Ids compare as text too, so
  // at the same time "10" comes before "9"; full ties keep the order in which they were added.
  std::stable_sort(rows.begin(), rows.end(), [](const PunchRec& a, const PunchRec& b) {
    return a.time != b.time ? a.time < b.time : a.id < b.id;
  });
  json out = json::array();
  for (const auto& r : rows) out.push_back(r.toJson());
  // count and record_count are both the number of merged rows, not the terminal's own record
  // counter. The sizes before merging are in the mode text.
  return {{"ok", true}, {"rows", out}, {"count", rows.size()}, {"record_count", rows.size()},
          {"user_count", deviceUserCount(t)}, {"serial_no", serial}, {"product", product},
          {"duration_ms", msSince(start)},
          {"mode", "AC800_HIGH_RATE_LOGS_MERGED LEGACY=" + std::to_string(legacy.size()) + " SSR=" +
                       std::to_string(ssr.size()) + " UNIQUE=" + std::to_string(rows.size())}};
}

// Works in three steps: read the users already there, write each payload entry, then read again
// and report as verified only the ids that came back. An accepted write alone does not make the
// answer ok.
json actUpsertUsers(ActionContext& c) {
  json p = loadPayload(c, true);
  auto start = Clock::now();
  Terminal& t = c.t;
  // This read comes before any write because the password, the enabled flag and, where none is
  // sent, the card of each existing user are carried over from it.
  auto before = readUsersFast(t);
  // Users by the id as the terminal keeps it: a numeric id is written as a number, so
  // "0012" is stored, and read back, as "12".
  std::map<std::string, UserRec> existing;
  for (const auto& r : before.rows) existing[terminalKey(r.id)] = r;
  std::vector<std::string> written, failed;
  int updated = 0;
  {
    KeypadLock lock(t);
    // A payload that is not an array counts as an empty list, so nothing is written.
    json list = p.is_array() ? p : json::array();
    for (const auto& e : list) {
      std::string id = cleanId(ptext(e, "device_user_id"));
      // The employee code stands in when the device id is not a good numeric one. If that fails as
      // well, it is the cleaned employee code that lands in `failed`, possibly as "".
      if (!goodNumericId(id)) id = cleanId(ptext(e, "employee_code"));
      if (!goodNumericId(id)) {
        failed.push_back(id);
        continue;
      }
      UserRec r;
      r.id = id;
      r.privilege = normPrivilege(pint(e, "privilege"));
      auto it = existing.find(terminalKey(id));
      // New users start with no password and enabled; known users keep what they had, since the
      // payload is not consulted for either.
      r.password = it != existing.end() ? it->second.password : "";
      r.enabled = it != existing.end() ? it->second.enabled : true;
      r.card = cleanCard(ptext(e, "card_no"));
      // An entry without a card keeps the card on the terminal, so this action cannot take a card
      // away; clear-card and clear-cards do that.
      if (r.card.empty() && it != existing.end()) r.card = cleanCard(it->second.card);
      r.name = safeName(ptext(e, "name"), id);
      // Noted before the write is tried, so `written` holds the attempted ids, duplicates and
      // refused ones included. `requested` in the answer is its size.
      written.push_back(id);
      if (setUserRecord(t, r)) ++updated;
      else failed.push_back(id);
    }
    lock.finish();
  }
  pause(100);
  auto after = readUsersFast(t, written);
  std::set<std::string> back;
  // Both sides are compared through terminalKey, otherwise an id sent as "0012" would be reported
  // missing when it is read back as "12".
  for (const auto& r : after.rows) back.insert(terminalKey(r.id));
  std::vector<std::string> verified;
  // An id whose write was refused can still be found here from earlier. It then appears as
  // verified and as failed, and the failed entry keeps the answer from being ok.
  for (const auto& id : written) {
    if (back.count(terminalKey(id))) {
      if (std::find(verified.begin(), verified.end(), id) == verified.end()) verified.push_back(id);
    } else {
      failed.push_back(id);
    }
  }
  // The same id can be added twice, once for a refused write and once for not being read back, so
  // the list is reduced to one entry each.
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  // Verified ids are distinct, so they are measured against the distinct written ids: for "5",
  // "5", "7" that is 2 against 2, not against 3.
  bool allBack = verified.size() == std::set<std::string>(written.begin(), written.end()).size();
  return {{"ok", failed.empty() && allBack}, {"updated", updated}, {"verified", verified.size()},
          {"verified_ids", verified}, {"failed", failed}, {"requested", written.size()},
          {"device_count", after.expected}, {"duration_ms", msSince(start)},
          {"browse_before_ms", before.durationMs}, {"browse_after_ms", after.durationMs},
          {"mode", "AC800_HIGH_RATE_UPLOAD_V510"}};
}

json actUserBiometrics(ActionContext& c) {
  json p = loadPayload(c, true);
  std::string id = cleanId(ptext(p, "device_user_id"));
  if (!goodNumericId(id)) throw ActionError("DEVICE_USER_ID_REQUIRED");
  auto start = Clock::now();
  Terminal& t = c.t;
  auto rec = findRow(readUsersFast(t, {id}).rows, id);
  bool created = false;
  // A missing user is created only when the payload asks for it; otherwise this action leaves the
  // terminal's users as they are.
  if (!rec && pbool(p, "create_if_missing")) {
    UserRec r;
    r.id = id;
    r.name = cleanText(ptext(p, "name"));
    r.privilege = normPrivilege(pint(p, "privilege"));
    bool ok;
    {
      KeypadLock lock(t);
      ok = setUserRecord(t, r);
      lock.finish();
    }
    if (ok) {
      pause(80);
      rec = findRow(readUsersFast(t, {id}).rows, id);
      // An accepted write is not enough: `created` becomes true only when the new user is read
      // back.
      created = rec.has_value();
    }
  }
  // An absent user is an ordinary answer, with ok true and found false and the other fields at
  // neutral values. Callers have to look at `found`, not at ok. A creation that did not take
  // effect ends here too.
  if (!rec) {
    return {{"ok", true}, {"found", false}, {"created", false}, {"device_user_id", id}, {"card_no", ""},
            {"card_found", false}, {"privilege", 0}, {"enabled", true}, {"fingers", json::array()},
            {"finger_indices", json::array()}, {"finger_count", 0}, {"duration_ms", msSince(start)},
            {"mode", "AC800_HIGH_RATE_USER"}};
  }
  // A negative status number is raised to 0 so that it does not reach the answer as a count.
  long long status = std::max(0LL, statusNumber(t, 3));
  std::vector<FingerRec> fingers;
  // If the templates cannot be loaded the answer still goes out as ok, with an empty finger list.
  if (t.sdk.ReadAllTemplate(t.machine)) fingers = readFingerTemplates(t, id);
  std::vector<int> idx;
  for (const auto& f : fingers) idx.push_back(f.index);
  idx = distinctSorted(idx);
  std::string card = cleanCard(rec->card);
  return {{"ok", true}, {"found", true}, {"created", created}, {"device_user_id", id}, {"name", rec->name},
          {"card_no", card}, {"card_found", !card.empty()}, {"privilege", rec->privilege}, {"enabled", rec->enabled},
          {"fingers", fingersJson(fingers)}, {"finger_indices", idx}, {"finger_count", idx.size()},
          {"device_finger_status", status}, {"algorithm_version", algorithmVersion(t)},
          {"duration_ms", msSince(start)}, {"mode", "AC800_HIGH_RATE_USER"}};
}

// The users of a snapshot: the fast read, or the thorough one when that finds more.
struct Snapshot {
  std::vector<UserRec> rows;
  // The count the terminal is expected to hold. At 0 or below, the callers use the number of rows
  // instead.
  long long reported = 0;
  // Stays the duration of the fast read even when the thorough read supplies the rows.
  long long browseMs = 0;
};

Snapshot snapshotUsers(ActionContext& c) {
  json p = loadPayload(c, false);
  std::vector<std::string> known;
  // Ids that are not good numeric ones are dropped before they are handed to the fast read as
  // hints.
  for (const auto& id : idList(p)) if (goodNumericId(id)) known.push_back(id);
  auto fast = readUsersFast(c.t, known);
  Snapshot s{fast.rows, fast.expected, fast.durationMs};
  // The second read runs only when the fast one falls short of a known count. With 40 rows of 50
  // expected, a thorough read of 48 replaces them, while one of 38 is ignored and the 40 stay.
  if (fast.expected > 0 && static_cast<long long>(fast.rows.size()) < fast.expected) {
    auto full = readUsers(c.t);
    if (full.rows.size() > fast.rows.size()) {
      s.rows = full.rows;
      s.reported = full.expected;
    }
  }
  return s;
}

json actBiometricsBatch(ActionContext& c) {
  auto start = Clock::now();
  Terminal& t = c.t;
  Snapshot snap = snapshotUsers(c);
  long long status = std::max(0LL, statusNumber(t, 3));
  // The result is remembered instead of ending the action: without templates, the finger indices
  // come from the index map alone and `fingers` stays empty in each row.
  bool loaded = t.sdk.ReadAllTemplate(t.machine);
  auto indexMap = readBiometricIndexMap(t);
  std::string version = algorithmVersion(t);
  json rows = json::array();
  long long cards = 0, mapped = 0;
  for (const auto& r : snap.rows) {
    std::vector<int> idx;
    // Indices from the map and from the templates are merged and then made distinct: {1, 6} and
    // {6, 7} give {1, 6, 7}, a count of 3.
    if (auto it = indexMap.find(r.id); it != indexMap.end()) idx = it->second;
    std::vector<FingerRec> fingers;
    if (loaded) {
      fingers = readFingerTemplates(t, r.id);
      for (const auto& f : fingers) idx.push_back(f.index);
    }
    idx = distinctSorted(idx);
    std::string card = cleanCard(r.card);
    // A row without a card costs one more read of that single user, since the list reads may have
    // come back without it. This makes the batch slower the more users have no card.
    if (card.empty()) {
      if (auto x = readExactUserRobust(t, r.id)) card = cleanCard(x->card);
    }
    if (!card.empty()) ++cards;
    mapped += static_cast<long long>(idx.size());
    rows.push_back({{"device_user_id", r.id}, {"name", r.name}, {"card_no", card}, {"privilege", r.privilege},
                    {"finger_indices", idx}, {"finger_count", idx.size()}, {"fingers", fingersJson(fingers)},
                    {"algorithm_version", version}});
  }
  long long records = std::max(0LL, statusNumber(t, 6));
  // The reported count wins over the rows, so `users` can be larger than the number of rows in the
  // answer.
  long long users = snap.reported > 0 ? snap.reported : static_cast<long long>(snap.rows.size());
  // `fingers` is the larger of the two counts: a status of 10 with 8 mapped gives 10. Both inputs
  // are in the answer as well, so a difference stays visible.
  return {{"ok", true}, {"rows", rows}, {"users", users}, {"cards", cards}, {"fingers", std::max(status, mapped)},
          {"mapped_fingers", mapped}, {"finger_status", status}, {"records", records},
          {"serial_no", identity(t, &ZkSdk::GetSerialNumber)}, {"product", identity(t, &ZkSdk::GetProductCode)},
          {"firmware", identity(t, &ZkSdk::GetFirmwareVersion)}, {"platform", identity(t, &ZkSdk::GetPlatform)},
          {"browse_duration_ms", snap.browseMs}, {"duration_ms", msSince(start)},
          {"mode", "AC800_HIGH_RATE_SNAPSHOT_V526_INDEXMAP_CARD_FALLBACK"}};
}

// Computes the totals of biometrics-batch without sending rows. Cards are counted from the
// snapshot alone, with no second read for users lacking one, so the figure can be lower than the
// batch gives.
json actBiometricStats(ActionContext& c) {
  auto start = Clock::now();
  Terminal& t = c.t;
  Snapshot snap = snapshotUsers(c);
  long long cards = std::count_if(snap.rows.begin(), snap.rows.end(), [](const UserRec& r) { return !cleanCard(r.card).empty(); });
  long long status = std::max(0LL, statusNumber(t, 3));
  bool loaded = t.sdk.ReadAllTemplate(t.machine);
  auto indexMap = readBiometricIndexMap(t);
  long long mapped = 0;
  for (const auto& r : snap.rows) {
    // Such a user is left out of the finger count only; the user and card totals still include it.
    if (!goodNumericId(r.id)) continue;
    std::vector<int> idx;
    if (auto it = indexMap.find(r.id); it != indexMap.end()) idx = it->second;
    if (loaded) for (const auto& f : readFingerTemplates(t, r.id)) idx.push_back(f.index);
    mapped += static_cast<long long>(distinctSorted(idx).size());
  }
  long long users = snap.reported > 0 ? snap.reported : static_cast<long long>(snap.rows.size());
  return {{"ok", true}, {"users", users}, {"fingers", std::max(status, mapped)}, {"mapped_fingers", mapped},
          {"finger_status", status}, {"cards", cards}, {"records", std::max(0LL, statusNumber(t, 6))},
          {"duration_ms", msSince(start)}, {"mode", "AC800_HIGH_RATE_STATS_V526_INDEXMAP"}};
}

// Waits up to `seconds` for a card: an event first, else the card register when it shows
// a card other than `before`. `event` tells which way the card could arrive.
std::string waitForCard(Terminal& t, int seconds, const std::string& before, std::string* event) {
  t.sdk.RegEvent(t.machine, 65535);
  bool hid = t.sdk.Subscribe("OnHIDNum");
  // The second event is tried only when the first cannot be subscribed. The loop takes no card
  // number from it: in that case, as with "POLL", the card is found through readCard below.
  bool att = !hid && t.sdk.Subscribe("OnAttTransactionEx");
  *event = hid ? "OnHIDNum" : att ? "OnAttTransactionEx" : "POLL";
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    for (const auto& [name, arg] : t.sdk.PollEvents()) {
      // A card from the event is accepted even when it equals `before`, because the event itself
      // shows a fresh scan.
      if (hid && name == "OnHIDNum") {
        std::string card = cleanCard(arg);
        if (!card.empty()) return card;
      }
    }
    std::string card = readCard(t);
    // The register can still hold the user's present card from an earlier scan, so only a
    // different one ends the wait.
    if (!card.empty() && card != before) return card;
    pause(120);
  }
  // An empty text means the time ran out; it is not an error, and each caller decides what to
  // answer.
  return "";
}

// Writes a new terminal user with no card and refreshes the terminal's tables.
UserRec addMissingUser(Terminal& t, const std::string& id, const json& p, int privilege) {
  UserRec r;
  r.id = id;
  r.name = cleanText(ptext(p, "name"));
  r.privilege = privilege;
  if (!setUserRecord(t, r)) throw ActionError("CREATE_DEVICE_USER_FAILED");
  t.sdk.RefreshData(t.machine);
  return r;
}

json actCaptureCard(ActionContext& c) {
  json p = loadPayload(c, true);
  auto start = Clock::now();
  // A missing or unreadable timeout reads as 0 and becomes 3 seconds; 100 becomes 30.
  int seconds = static_cast<int>(std::clamp(pint(p, "timeout_seconds"), 3LL, 30LL));
  std::string id = cleanId(ptext(p, "device_user_id"));
  if (!goodNumericId(id)) throw ActionError("DEVICE_USER_ID_REQUIRED");
  int privilege = normPrivilege(pint(p, "privilege"));
  Terminal& t = c.t;
  auto rec = findRow(readUsersFast(t, {id}).rows, id);
  // The user has to exist before a card can be assigned, so it is created before the wait and
  // remains on the terminal even if no card is shown.
  if (!rec) rec = addMissingUser(t, id, p, privilege);
  std::string before = cleanCard(rec->card);
  std::string event;
  std::string card = waitForCard(t, seconds, before, &event);
  if (!card.empty()) {
    // Works on a copy of the full record so that the name, password and enabled flag are written
    // back unchanged along with the new card.
    UserRec r = *rec;
    r.card = card;
    r.privilege = privilege;
    bool ok;
    {
      KeypadLock lock(t);
      ok = setUserRecord(t, r, card);
      lock.finish();
    }
    if (!ok) throw ActionError("CARD_ASSIGN_FAILED");
    pause(70);
    // The terminal's own reading of the card is preferred in the answer; when the user or the card
    // cannot be read back, the captured number stays.
    if (auto back = findRow(readUsersFast(t, {id}).rows, id); back && !cleanCard(back->card).empty()) card = cleanCard(back->card);
  }
  // A wait that ran out also answers ok, with captured and assigned false and an empty card_no.
  return {{"ok", true}, {"captured", !card.empty()}, {"assigned", !card.empty()}, {"card_no", card},
          {"device_user_id", id}, {"timeout_seconds", seconds}, {"event", event}, {"duration_ms", msSince(start)},
          {"mode", "AC800_HIGH_RATE_CARD_V510"}};
}

json actClearCard(ActionContext& c) {
  json p = loadPayload(c, true);
  std::string id = cleanId(ptext(p, "device_user_id"));
  // Tested with goodId, where the capture and enrolment actions ask for goodNumericId.
  if (!goodId(id)) throw ActionError("DEVICE_USER_ID_REQUIRED");
  Terminal& t = c.t;
  auto rec = readExactUserRobust(t, id);
  if (!rec) throw ActionError("DEVICE_USER_NOT_FOUND");
  bool ok;
  {
    KeypadLock lock(t);
    // The record just read is written back whole with an empty card, so everything else about the
    // user stays. Compare kKeepCard in actEnrollFinger, which leaves the card alone.
    ok = setUserRecord(t, *rec, "", rec->privilege);
    lock.finish();
  }
  pause(250);
  std::string left;
  // A user that cannot be read again leaves `left` empty and so counts as cleared; ok additionally
  // needs the write to have been accepted.
  if (auto again = readExactUserRobust(t, id)) left = cleanCard(again->card);
  return {{"ok", ok && left.empty()}, {"cleared", left.empty()}, {"device_user_id", id}, {"card_no", left}};
}

// CancelOperation and RefreshData on finish(), or at the latest when the guard goes.
class EnrollmentGuard {
 public:
  explicit EnrollmentGuard(Terminal& t) : t_(t) {}
  // Does its work only when finish() did not complete, which is the case when an exception leaves
  // the wait.
  ~EnrollmentGuard() {
    if (done_) return;
    try {
      // The wait may have ended because the time budget was spent, so a reserve is granted before
      // the cleaning-up calls are made.
      t_.sdk.grantReserve(kKeypadGrant);
      t_.sdk.CancelOperation();
      t_.sdk.EnableDevice(t_.machine, true);
    } catch (...) {
    }
  }
  void finish() {
    t_.sdk.CancelOperation();
    t_.sdk.RefreshData(t_.machine);
    // Set last on purpose: if one of the two calls above throws, the destructor still sees an
    // unfinished enrolment and tries to cancel it again.
    done_ = true;
  }

 private:
  // Not owned; the terminal has to outlive the guard.
  Terminal& t_;
  bool done_ = false;
};

json actEnrollFinger(ActionContext& c) {
  json p = loadPayload(c, true);
  auto start = Clock::now();
  bool bad = false;
  long long raw = pint(p, "timeout_seconds", &bad);
  // Text that is no number gives 45 seconds, while a missing value reads as 0 and is raised to 15.
  // A value of 90 is lowered to 60.
  int seconds = bad ? 45 : static_cast<int>(std::clamp(raw, 15LL, 60LL));
  std::string id = cleanId(ptext(p, "device_user_id"));
  if (!goodNumericId(id)) throw ActionError("DEVICE_USER_ID_REQUIRED");
  bool fbad = false;
  long long finger = pint(p, "finger_index", &fbad);
  // Indices run from 0 to 9. The separate flag is needed because text that does not convert reads
  // as 0, which would pass as a valid finger; a missing index does read as 0.
  if (fbad || finger < 0 || finger > 9) throw ActionError("FINGER_INDEX_INVALID");
  int privilege = normPrivilege(pint(p, "privilege"));
  Terminal& t = c.t;
  auto rec = findRow(readUsersFast(t, {id}).rows, id);
  // The user must be on the terminal with the requested privilege before the enrolment starts. An
  // existing user is rewritten only when the privilege differs, and kKeepCard preserves the card.
  if (!rec) {
    addMissingUser(t, id, p, privilege);
  } else if (rec->privilege != privilege) {
    setUserRecord(t, *rec, kKeepCard, privilege);
    t.sdk.RefreshData(t.machine);
  }
  int f = static_cast<int>(finger);
  // Ends whatever operation the terminal may still be in before a new enrolment is started.
  t.sdk.CancelOperation();
  t.sdk.RegEvent(t.machine, 65535);
  bool started = t.sdk.StartEnrollEx(id, f, 1);
  // Falls back to the call that takes the id as a number when the one taking it as text is
  // refused.
  if (!started && goodNumericId(id)) started = t.sdk.StartEnroll(idValue(id), f);
  if (!started) throw ActionError("FINGER_ENROLL_START_FAILED");
  bool got = false;
  {
    // A terminal left in enrolment mode waits for scans nobody makes: the enrolment is
    // cancelled on every way out of the wait, the spent budget included.
    EnrollmentGuard enrolling(t);
    t.sdk.EnableDevice(t.machine, true);
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!got && Clock::now() < end) {
      pause(300);
      // The templates are loaded anew in every round, so that one stored since the last look can
      // be found.
      t.sdk.ReadAllTemplate(t.machine);
      got = readOneFingerTemplate(t, id, f).has_value();
    }
    enrolling.finish();
  }
  // Thrown only after finish() has run, so a timeout also leaves the terminal out of enrolment
  // mode.
  if (!got) throw ActionError("FINGER_ENROLL_TIMEOUT");
  t.sdk.ReadAllTemplate(t.machine);
  auto fingers = readFingerTemplates(t, id);
  std::vector<int> idx;
  for (const auto& x : fingers) idx.push_back(x.index);
  // The enrolled finger is added by hand in case the list read misses it; distinctSorted removes
  // the double when it does not.
  idx.push_back(f);
  idx = distinctSorted(idx);
  return {{"ok", true}, {"enrolled", true}, {"device_user_id", id}, {"finger_index", f}, {"finger_indices", idx},
          {"finger_count", idx.size()}, {"fingers", fingersJson(fingers)}, {"privilege", privilege},
          {"duration_ms", msSince(start)}, {"required_scans", 3}, {"mode", "AC800_HIGH_RATE_ENROLL_V510"}};
}

json actClearCards(ActionContext& c) {
  loadPayload(c, false);  // the id list is accepted and not used: every card goes
  Terminal& t = c.t;
  auto users = readUsers(t);
  std::vector<std::string> cleared, failed, verified;
  {
    KeypadLock lock(t);
    for (const auto& r : users.rows) {
      // Users without a card are skipped, which spares them a read and a write.
      if (cleanCard(r.card).empty()) continue;
      // The record is read again one by one, and that fresh copy is written back, so the other
      // fields do not depend on the list read.
      auto rec = readExactUserRobust(t, r.id);
      if (!rec) {
        failed.push_back(r.id);
        continue;
      }
      if (setUserRecord(t, *rec, "", rec->privilege)) cleared.push_back(r.id);
      else failed.push_back(r.id);
    }
    lock.finish();
  }
  pause(200);
  // Every accepted write is checked by another read. A card still there moves the id to `failed`;
  // a user no longer found counts as cleared.
  for (const auto& id : cleared) {
    auto again = readExactUserRobust(t, id);
    if (!again || cleanCard(again->card).empty()) verified.push_back(id);
    else failed.push_back(id);
  }
  // The terminal's own user count beside the users read: the reads take numeric ids only,
  // so a user with a letter id (and any card of theirs) is not among those scanned.
  return {{"ok", failed.empty()}, {"cleared", verified.size()}, {"cleared_ids", verified}, {"failed", failed},
          {"users_scanned", users.rows.size()}, {"users_on_terminal", users.expected}};
}

// ------------------------------------------------- actions the service does not call

json actGetTime(ActionContext& c) {
  int y, mo, d, h, mi, s;
  // Here an unreadable clock is an error, unlike in actStatus, because the time is all this action
  // answers.
  if (!c.t.sdk.GetDeviceTime(c.t.machine, y, mo, d, h, mi, s)) throw ActionError("GET_DEVICE_TIME_FAILED");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return {{"ok", true}, {"device_time", buf}};
}

json actSetIp(ActionContext& c) {
  json p = loadPayload(c, true);
  std::string ip = cleanText(ptext(p, "new_ip"));
  // Only an empty address is refused here; any other text is passed on to the terminal.
  if (ip.empty()) throw ActionError("NEW_IP_REQUIRED");
  if (!c.t.sdk.SetDeviceIP(c.t.machine, ip)) throw ActionError("SET_DEVICE_IP_FAILED_OR_NOT_SUPPORTED");
  return {{"ok", true}, {"new_ip", ip}, {"reconnect_required", true}};
}

json actRestart(ActionContext& c) {
  if (!c.t.sdk.RestartDevice(c.t.machine)) throw ActionError("RESTART_DEVICE_FAILED");
  return {{"ok", true}, {"restarting", true}};
}

json actUsers(ActionContext& c) {
  auto res = readUsers(c.t);
  json out = {{"ok", true}, {"rows", rowsJson(res.rows)}, {"count", res.rows.size()}, {"mode", res.mode},
              {"device_reported_count", res.expected}};
  // The counts of the read are laid over the answer as top-level fields; one with the same key as
  // a field above would replace it.
  for (auto it = res.counts.begin(); it != res.counts.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Gathers users from several sources into one map by id: first the ids the caller knows, then
// three list reads, then the ids found in the punch logs. The first source to deliver a user sets
// the record.
json actUsersSeeded(ActionContext& c) {
  json p = loadPayload(c, false);
  Terminal& t = c.t;
  long long expected = deviceUserCount(t);
  std::map<std::string, UserRec> byId;
  int known = 0;
  for (const auto& id : idList(p)) {
    // Skipping ids already found also keeps a duplicate in the payload from being read and counted
    // twice.
    if (!goodNumericId(id) || byId.count(id)) continue;
    if (auto x = readExactUser(t, id)) {
      x->source = "KNOWN_ID_DIRECT";
      byId[id] = *x;
      ++known;
    }
  }
  for (auto* read : {&readUsersByEnrollList, &readUsersLegacy, &readUsersSSR}) {
    for (auto& r : read(t)) {
      if (!goodNumericId(r.id)) continue;
      auto it = byId.find(r.id);
      if (it == byId.end()) byId[r.id] = r;
      else {
        // Later reads only fill in an empty name or card; they do not replace what an earlier
        // source gave.
        if (it->second.name.empty()) it->second.name = r.name;
        if (it->second.card.empty()) it->second.card = r.card;
      }
    }
  }
  auto logs = readLogsLegacy(t);
  // The SSR log is read only when the legacy one gives nothing, as the logs serve here just to
  // find further ids.
  if (logs.empty()) logs = readLogsSSR(t);
  for (const auto& l : logs) {
    if (byId.count(l.id)) continue;
    if (auto x = readExactUser(t, l.id)) {
      x->source = "LOG_ID_DIRECT";
      byId[l.id] = *x;
    }
  }
  std::vector<UserRec> rows;
  for (auto& [id, r] : byId) rows.push_back(r);
  // The map orders ids as text, with "10" before "9", so the rows are sorted again by their
  // numeric value.
  std::sort(rows.begin(), rows.end(), [](const UserRec& a, const UserRec& b) { return idValue(a.id) < idValue(b.id); });
  return {{"ok", true}, {"rows", rowsJson(rows)}, {"count", rows.size()},
          {"mode", "AC800 SEEDED DIRECT KNOWN=" + std::to_string(known) + " FOUND=" + std::to_string(rows.size()) +
                       " DEVICE=" + std::to_string(expected)},
          {"device_reported_count", expected}, {"strict_numeric", true}};
}

json actWaitCard(ActionContext& c) {
  json p = loadPayload(c, false);
  bool bad = false;
  // A missing timeout means 15 seconds here, as does text that does not convert. Given numbers are
  // held between 3 and 30, so 2 becomes 3.
  long long raw = p.is_object() && p.contains("timeout_seconds") ? pint(p, "timeout_seconds", &bad) : 15;
  int seconds = bad ? 15 : static_cast<int>(std::clamp(raw, 3LL, 30LL));
  std::string id = cleanId(ptext(p, "device_user_id"));
  std::string before;
  // The id is optional. Without a usable one `before` stays empty, and the first card found in the
  // register ends the wait, even one left there earlier.
  if (goodNumericId(id)) {
    if (auto x = readExactUser(c.t, id)) before = x->card;
  }
  std::string event;
  std::string card = waitForCard(c.t, seconds, before, &event);
  return {{"ok", true}, {"captured", !card.empty()}, {"card_no", card}, {"device_user_id", id},
          {"timeout_seconds", seconds}, {"event", event}};
}

json actDeleteUser(ActionContext& c) {
  json p = loadPayload(c, true);
  std::string id = cleanId(ptext(p, "device_user_id"));
  if (!goodId(id)) throw ActionError("DEVICE_USER_ID_REQUIRED");
  Terminal& t = c.t;
  // Deleting a user who is not there is a success, so the same request can be repeated without
  // harm.
  if (!readExactUserRobust(t, id)) return {{"ok", true}, {"device_user_id", id}, {"already_absent", true}};
  bool numeric = goodNumericId(id);
  bool done = t.sdk.SSR_DeleteEnrollData(t.machine, id, 12) ||
              (numeric && t.sdk.DeleteEnrollData(t.machine, idValue(id), t.machine, 12));
  // Only when neither call for the whole user succeeds are the backup numbers 0 to 11 deleted one
  // at a time. Their results are ignored, because the read afterwards decides the answer.
  if (!done) {
    for (int b = 0; b <= 11; ++b) {
      t.sdk.SSR_DeleteEnrollData(t.machine, id, b);
      if (numeric) t.sdk.DeleteEnrollData(t.machine, idValue(id), t.machine, b);
    }
  }
  t.sdk.RefreshData(t.machine);
  pause(150);
  bool still = findRow(readUsers(t).rows, id).has_value();
  return {{"ok", !still}, {"device_user_id", id}, {"still_exists", still}};
}

}  // namespace

json loadPayload(const ActionContext& c, bool required) {
  struct stat st;
  // A file that cannot be found is treated the same as no file given.
  if (c.payloadFile.empty() || ::stat(c.payloadFile.c_str(), &st) != 0) {
    if (required) throw ActionError("PAYLOAD_MISSING");
    return nullptr;
  }
  std::ifstream in(c.payloadFile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // With exceptions switched off, broken JSON comes back as a discarded value, which is then
  // turned into the action's own error or into null.
  json p = json::parse(text, nullptr, false);
  if (p.is_discarded()) {
    if (required) throw ActionError("PAYLOAD_INVALID_JSON");
    // Null is a workable payload: ptext, pint, pbool and idList all treat a non-object as having
    // no keys.
    return nullptr;
  }
  return p;
}

json runBridgeAction(ActionContext& c) {
  using Fn = json (*)(ActionContext&);
  // Built once, on the first call. Names are matched exactly, so the action has to arrive in lower
  // case. "sync-time" stays listed so that it answers with its own error instead of
  // UNKNOWN_ACTION.
  static const std::map<std::string, Fn> actions = {
      {"status", actStatus},
      {"set-time", actSetTime},
      {"users-fast", actUsersFast},
      {"logs", actLogs},
      {"upsert-users", actUpsertUsers},
      {"user-biometrics", actUserBiometrics},
      {"biometrics-batch", actBiometricsBatch},
      {"biometric-stats", actBiometricStats},
      {"capture-card", actCaptureCard},
      {"clear-card", actClearCard},
      {"enroll-finger", actEnrollFinger},
      {"clear-cards", actClearCards},
      {"get-time", actGetTime},
      {"sync-time", [](ActionContext&) -> json { throw ActionError("SYNC_TIME_DISABLED_USE_SET_TIME"); }},
      {"set-ip", actSetIp},
      {"restart", actRestart},
      {"users", actUsers},
      {"users-seeded", actUsersSeeded},
      {"wait-card", actWaitCard},
      {"delete-user", actDeleteUser},
  };
  auto it = actions.find(c.action);
  if (it == actions.end()) throw ActionError("UNKNOWN_ACTION");
  return it->second(c);
}

}  // namespace zkhost
