/*
 * Reads users, cards, punches and fingerprint templates from a terminal through its SDK, and
 * writes user records back. A list is read by one preparing call and then a fetch call repeated
 * until it returns false, so two list reads must not be interleaved. Cards travel apart from the
 * user record, through calls that name no user: a card is read right after its user and set right
 * before the write. The two combined user reads merge several lists under the cleaned id, then
 * look up single ids to fill what the lists left out. KeypadLock keeps the terminal disabled for
 * as long as a caller holds it.
 */
#include "zk_reads.h"

#include <algorithm>
#include <set>
#include <thread>

#include "zk_values.h"

namespace zkhost {

json UserRec::toJson() const {
  json j = {{"device_user_id", id}, {"name", name}, {"password", password},
            {"privilege", privilege}, {"enabled", enabled}, {"card_no", card}};
  // Source and mode appear in the answer only when set, so a reader must treat a missing key as
  // normal.
  if (!source.empty()) j["source"] = source;
  if (!mode.empty()) j["mode"] = mode;
  return j;
}

json PunchRec::toJson() const {
  json j = {{"device_user_id", id}, {"punch_time", time}, {"verify_mode", verify},
            {"inout_mode", inout}, {"work_code", workCode}};
  if (legacy) {
    j["terminal_machine"] = terminalMachine;
    j["enroll_machine"] = enrollMachine;
    j["legacy"] = true;
  }
  return j;
}

json FingerRec::toJson() const {
  json j = {{"finger_index", index}, {"template_data", data}, {"template_length", length}};
  // Tests whether a version was recorded, not whether it has text: an empty version string is
  // still written.
  if (algorithm) j["algorithm_version"] = *algorithm;
  return j;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Takes no user id, so it must directly follow the successful read of the user whose card is
// wanted. The numeric call is the fallback for when the string call fails or its text cleans to
// nothing.
std::string readCard(Terminal& t) {
  std::string s;
  std::string card;
  if (t.sdk.GetStrCardNumber(s)) card = cleanCard(s);
  if (card.empty()) {
    long long n = 0;
    if (t.sdk.GetCardNumber(n)) card = cleanCard(std::to_string(n));
  }
  return card;
}

// Returns the first positive count of the two status items, or 0 when neither gives one. Callers
// take 0 as "size unknown" and then skip the recovery steps that need a target.
long long deviceUserCount(Terminal& t) {
  for (int item : {2, 1}) {
    long long v = 0;
    if (t.sdk.GetDeviceStatus(t.machine, item, v) && v > 0) return v;
  }
  return 0;
}

// Gives -1 for a failed call, so that a real 0 stays distinguishable.
long long statusNumber(Terminal& t, int item) {
  long long v = 0;
  return t.sdk.GetDeviceStatus(t.machine, item, v) ? v : -1;
}

namespace {

// These caps bound the fetch loops, so a terminal that never signals the end of its list cannot
// hold a read forever. They count rows fetched, including those skipped.
constexpr int kUserEnumLimit = 4000;
constexpr int kEnrollListLimit = 30000;
constexpr int kIndexMapLimit = 50000;

// Shared loop of the two plain user lists. The callback fetches one row, fills the raw id and the
// record, and returns false at the end of the list. Rows whose id is not a good numeric one are
// dropped.
template <class Next>
std::vector<UserRec> enumerate(Terminal& t, const char* source, Next next) {
  std::vector<UserRec> out;
  if (!t.sdk.ReadAllUserID(t.machine)) return out;
  for (int i = 0; i < kUserEnumLimit; ++i) {
    UserRec r;
    std::string rawId;
    if (!next(rawId, r)) break;
    r.id = cleanId(rawId);
    if (!goodNumericId(r.id)) continue;
    r.name = cleanText(r.name);
    // Must come before the next fetch, since the card call refers to no particular user.
    r.card = readCard(t);
    r.source = source;
    out.push_back(std::move(r));
  }
  return out;
}

// Compares by value, so 9 sorts before 10; the string keys of the maps would put "10" first.
// Expects ids that passed goodNumericId.
bool numericLess(const UserRec& a, const UserRec& b) { return idValue(a.id) < idValue(b.id); }

// Adds r under its id, or fills what the record already there lacks (name, card) and
// keeps the higher privilege of the two.
void mergeUser(std::map<std::string, UserRec>& byId, const UserRec& r) {
  auto it = byId.find(r.id);
  if (it == byId.end()) {
    byId[r.id] = r;
    return;
  }
  // Password, enabled flag, source and mode stay those of the record merged first, so the order in
  // which lists are merged decides them.
  if (it->second.name.empty()) it->second.name = r.name;
  if (it->second.card.empty()) it->second.card = r.card;
  it->second.privilege = std::max(it->second.privilege, r.privilege);
}

}  // namespace

std::vector<UserRec> readUsersLegacy(Terminal& t) {
  return enumerate(t, "GetAllUserInfo", [&](std::string& id, UserRec& r) {
    long long n = 0;
    if (!t.sdk.GetAllUserInfo(t.machine, n, r.name, r.password, r.privilege, r.enabled)) return false;
    id = std::to_string(n);
    return true;
  });
}

std::vector<UserRec> readUsersSSR(Terminal& t) {
  return enumerate(t, "SSR_GetAllUserInfo", [&](std::string& id, UserRec& r) {
    return t.sdk.SSR_GetAllUserInfo(t.machine, id, r.name, r.password, r.privilege, r.enabled);
  });
}

// Works in two passes. The enroll list can name a user in several rows, so the first pass folds
// them into one entry per id, in order of first appearance. The lookups wait for the second pass
// because readExactUserRobust may call ReadAllUserID itself, which would disturb a list still
// being walked.
std::vector<UserRec> readUsersByEnrollList(Terminal& t) {
  std::vector<UserRec> out;
  if (!t.sdk.ReadAllUserID(t.machine)) return out;
  std::vector<std::string> order;
  std::map<std::string, std::pair<int, bool>> seen;  // id -> (highest privilege, enabled)
  for (int i = 0; i < kEnrollListLimit; ++i) {
    std::string raw;
    int machine = 0, backup = 0, privilege = 0;
    bool enabled = true;
    if (!t.sdk.GetAllUserID(t.machine, raw, machine, backup, privilege, enabled)) break;
    std::string id = cleanId(raw);
    if (!goodId(id)) continue;
    auto it = seen.find(id);
    if (it == seen.end()) {
      order.push_back(id);
      seen[id] = {privilege, enabled};
    } else {
      // Only the privilege is raised by later rows; the enabled flag remains that of the first
      // row.
      it->second.first = std::max(it->second.first, privilege);
    }
  }
  for (const auto& id : order) {
    UserRec r;
    if (auto found = readExactUserRobust(t, id)) {
      r = *found;
      r.mode.clear();
    } else {
      // The user was listed but could not be read: keep the id with what the list told, leaving
      // name and card empty.
      r.id = id;
      r.privilege = seen[id].first;
      r.enabled = seen[id].second;
    }
    r.source = "GetAllUserID";
    out.push_back(std::move(r));
  }
  return out;
}

// Tries the numeric call first when the id allows it, then the SSR call, which takes the id as
// text. Mode records which one answered.
std::optional<UserRec> readExactUser(Terminal& t, const std::string& rawId) {
  UserRec r;
  r.id = cleanId(rawId);
  bool found = false;
  if (goodNumericId(r.id) && t.sdk.GetUserInfo(t.machine, idValue(r.id), r.name, r.password, r.privilege, r.enabled)) {
    r.mode = "LEGACY";
    found = true;
  } else if (!r.id.empty() && t.sdk.SSR_GetUserInfo(t.machine, r.id, r.name, r.password, r.privilege, r.enabled)) {
    r.mode = "SSR";
    found = true;
  }
  // Leave before the card is read: without a successful lookup there is no user the card could
  // belong to.
  if (!found) return std::nullopt;
  r.name = cleanText(r.name);
  r.card = readCard(t);
  return r;
}

// Falls back to walking whole lists, legacy before SSR, with a card read per row, so a miss is far
// slower than a hit. The lists drop non-numeric ids, so such an id can be found only by the direct
// lookup.
std::optional<UserRec> readExactUserRobust(Terminal& t, const std::string& rawId) {
  if (auto r = readExactUser(t, rawId)) return r;
  std::string id = cleanId(rawId);
  for (auto* read : {&readUsersLegacy, &readUsersSSR}) {
    for (auto& r : read(t)) {
      if (r.id != id) continue;
      r.password.clear();
      // The source moves into the mode, for example "ENUM_GetAllUserInfo", and is then cleared.
      r.mode = "ENUM_" + r.source;
      r.source.clear();
      return r;
    }
  }
  return std::nullopt;
}

FastRead readUsersFast(Terminal& t, const std::vector<std::string>& knownIds) {
  auto start = std::chrono::steady_clock::now();
  FastRead res;
  res.expected = deviceUserCount(t);
  std::map<std::string, UserRec> byId;
  auto legacy = readUsersLegacy(t);
  for (auto& r : legacy) byId[r.id] = r;
  auto ssr = readUsersSSR(t);
  // With a device count of 120, an SSR list of 120 rows is whole and one of 118 is merged with the
  // legacy rows. When the count is unknown (0), a non-empty SSR list is accepted as whole.
  bool ssrWhole = !ssr.empty() && (res.expected == 0 || static_cast<long long>(ssr.size()) >= res.expected);
  if (ssrWhole) {
    // The SSR list is complete: it alone is the result, with cards the older read saw.
    std::map<std::string, UserRec> only;
    for (auto& r : ssr) {
      if (r.card.empty()) {
        auto it = byId.find(r.id);
        if (it != byId.end()) r.card = it->second.card;
      }
      only[r.id] = r;
    }
    byId = std::move(only);
  } else {
    for (auto& r : ssr) mergeUser(byId, r);
  }
  for (auto& [id, r] : byId) {
    // Only rows without a name cost an extra lookup, and the lookup fills gaps without replacing a
    // card already present.
    if (!r.name.empty()) continue;
    if (auto x = readExactUser(t, id)) {
      if (!x->name.empty()) r.name = x->name;
      if (r.card.empty()) r.card = x->card;
    }
  }
  int recovered = 0;
  if (res.expected > 0) {
    for (const auto& raw : knownIds) {
      // Stops as soon as the device count is reached, so known ids are looked up only while users
      // are still missing.
      if (static_cast<long long>(byId.size()) >= res.expected) break;
      std::string id = cleanId(raw);
      if (!goodNumericId(id) || byId.count(id)) continue;
      if (auto x = readExactUser(t, id)) {
        byId[id] = *x;
        ++recovered;
      }
    }
  }
  for (auto& [id, r] : byId) res.rows.push_back(r);
  std::sort(res.rows.begin(), res.rows.end(), numericLess);
  res.durationMs = msSince(start);
  res.mode = "AC800_HIGH_RATE_BROWSE LEGACY=" + std::to_string(legacy.size()) + " SSR=" + std::to_string(ssr.size()) +
             " RECOVERED=" + std::to_string(recovered) + " FOUND=" + std::to_string(res.rows.size()) +
             " DEVICE=" + std::to_string(res.expected);
  return res;
}

// Goes from cheap to expensive: three lists, then ids seen in the punch log, then a scan of number
// ranges. The two later stages run only when the device count is known and not yet reached.
ThoroughRead readUsers(Terminal& t) {
  ThoroughRead res;
  res.expected = deviceUserCount(t);
  auto enrolled = readUsersByEnrollList(t);
  auto legacy = readUsersLegacy(t);
  auto ssr = readUsersSSR(t);
  std::map<std::string, UserRec> byId;
  // The enroll list goes first, so its password, enabled flag and source win over those of the
  // other lists.
  for (auto* list : {&enrolled, &legacy, &ssr}) {
    for (const auto& r : *list) {
      if (goodNumericId(r.id)) mergeUser(byId, r);
    }
  }
  auto enough = [&] { return static_cast<long long>(byId.size()) >= res.expected; };
  int logIds = 0;
  if (res.expected > 0 && !enough()) {
    auto logs = readLogsLegacy(t);
    if (logs.empty()) logs = readLogsSSR(t);
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& p : logs) {
      // The insert into seen succeeds once per id, so a user with hundreds of punches is looked up
      // a single time.
      if (goodNumericId(p.id) && seen.insert(p.id).second) ids.push_back(p.id);
    }
    logIds = static_cast<int>(ids.size());
    for (const auto& id : ids) {
      if (byId.count(id)) continue;
      if (auto x = readExactUser(t, id)) {
        x->source = "LOG_ID_RECOVERY";
        x->mode.clear();
        byId[id] = *x;
      }
    }
  }
  int scanFound = 0, scanAttempted = 0, scanMax = 0;
  if (res.expected > 0 && !enough()) {
    std::vector<std::pair<int, int>> ranges = {{1, 2500}, {9000, 16000}, {2501, 8999}, {16001, 25000}};
    long long highest = 0;
    for (const auto& [id, r] : byId) highest = std::max(highest, idValue(id));
    // Adds a window around the highest known id: 30000 gives 27000 to 35000, beyond the fixed
    // ranges. The upper end is capped at 50000.
    if (highest > 16000) {
      ranges.emplace_back(static_cast<int>(std::max(1LL, highest - 3000)), static_cast<int>(std::min(50000LL, highest + 5000)));
    }
    std::set<long long> tried;
    for (auto [a, b] : ranges) {
      // Holds the upper end of the ranges entered, not the last number tried.
      scanMax = std::max(scanMax, b);
      for (int n = a; n <= b && !enough(); ++n) {
        std::string id = std::to_string(n);
        // The added window can overlap the fixed ranges; remembering tried numbers avoids asking
        // again for an id that already failed. The attempt count therefore covers real lookups
        // only.
        if (byId.count(id) || !tried.insert(n).second) continue;
        ++scanAttempted;
        if (auto x = readExactUser(t, id)) {
          x->source = "NUMERIC_SCAN";
          x->mode.clear();
          byId[id] = *x;
          ++scanFound;
        }
      }
      // The inner loop's test ends just one range; this ends the scan.
      if (enough()) break;
    }
  }
  for (auto& [id, r] : byId) res.rows.push_back(r);
  std::sort(res.rows.begin(), res.rows.end(), numericLess);
  res.mode = "AC800 SAFE NUMERIC IDs=" + std::to_string(enrolled.size()) + " LEGACY=" + std::to_string(legacy.size()) +
             " SSR=" + std::to_string(ssr.size()) + " LOGIDS=" + std::to_string(logIds) + " SCANFOUND=" +
             std::to_string(scanFound) + " SCANMAX=" + std::to_string(scanMax) + " DEVICE=" + std::to_string(res.expected);
  res.counts = {{"id_count", enrolled.size()}, {"log_id_count", logIds}, {"ssr_count", ssr.size()},
                {"legacy_count", legacy.size()}, {"device_count", res.expected}, {"scan_found", scanFound},
                {"scan_attempted", scanAttempted}, {"scan_max", scanMax}, {"strict_numeric", true}};
  return res;
}

namespace {

std::string punchTime(int y, int mo, int d, int h, int mi, int s) {
  char buf[64];
  // Zero padding makes text order equal time order.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// A coarse filter for corrupt rows: the day limit is 31 whatever the month.
bool plausibleDate(int y, int mo, int d) { return y >= 2000 && y <= 2100 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31; }

}  // namespace

// This call delivers no seconds, so times end in ":00". The legacy flag makes toJson add the two
// machine numbers. The loop has no cap and ends when the fetch returns false.
std::vector<PunchRec> readLogsLegacy(Terminal& t) {
  std::vector<PunchRec> out;
  if (!t.sdk.ReadGeneralLogData(t.machine)) return out;
  for (;;) {
    PunchRec p;
    long long n = 0;
    int y, mo, d, h, mi;
    if (!t.sdk.GetGeneralLogData(t.machine, p.terminalMachine, n, p.enrollMachine, p.verify, p.inout, y, mo, d, h, mi)) break;
    p.id = cleanId(std::to_string(n));
    if (!goodNumericId(p.id) || !plausibleDate(y, mo, d)) continue;
    p.time = punchTime(y, mo, d, h, mi, 0);
    p.legacy = true;
    out.push_back(std::move(p));
  }
  return out;
}

// Same walk as the legacy read, but with seconds and a work code, and without the machine numbers.
std::vector<PunchRec> readLogsSSR(Terminal& t) {
  std::vector<PunchRec> out;
  if (!t.sdk.ReadGeneralLogData(t.machine)) return out;
  for (;;) {
    PunchRec p;
    std::string raw;
    int y, mo, d, h, mi, s;
    if (!t.sdk.SSR_GetGeneralLogData(t.machine, raw, p.verify, p.inout, y, mo, d, h, mi, s, p.workCode)) break;
    p.id = cleanId(raw);
    if (!goodNumericId(p.id) || !plausibleDate(y, mo, d)) continue;
    p.time = punchTime(y, mo, d, h, mi, s);
    out.push_back(std::move(p));
  }
  return out;
}

std::string algorithmVersion(Terminal& t) {
  std::string v;
  if (!t.sdk.GetSysOption(t.machine, "~ZKFPVersion", v)) return "";
  return cleanText(v);
}

// Tries the SSR call, then for numeric ids the two older ones, stopping at the first success. The
// algorithm version is left unset for the caller to fill.
std::optional<FingerRec> readOneFingerTemplate(Terminal& t, const std::string& id, int finger) {
  std::string tpl;
  int len = 0;
  bool ok = t.sdk.SSR_GetUserTmpStr(t.machine, id, finger, tpl, len);
  if (!ok && goodNumericId(id)) {
    ok = t.sdk.GetUserTmpExStr(t.machine, idValue(id), finger, tpl, len) ||
         t.sdk.GetUserTmpStr(t.machine, idValue(id), finger, tpl, len);
  }
  // A call that succeeds with a blank template counts as no finger. The cleaned text serves only
  // for this test; the template is returned as received.
  if (!ok || cleanText(tpl).empty()) return std::nullopt;
  return FingerRec{finger, tpl, len, std::nullopt};
}

// The version is read once and stamped on each template found, sparing a call per finger.
std::vector<FingerRec> readFingerTemplates(Terminal& t, const std::string& id) {
  std::string version = algorithmVersion(t);
  std::vector<FingerRec> out;
  for (int f = 0; f <= 9; ++f) {
    if (auto r = readOneFingerTemplate(t, id, f)) {
      r->algorithm = version;
      out.push_back(*r);
    }
  }
  return out;
}

// Learns which finger slots are in use from the enroll list alone, without fetching templates.
// Rows with a backup number outside 0 to 9 are ignored, and a repeated slot is kept once.
std::map<std::string, std::vector<int>> readBiometricIndexMap(Terminal& t) {
  std::map<std::string, std::vector<int>> out;
  if (!t.sdk.ReadAllUserID(t.machine)) return out;
  for (int i = 0; i < kIndexMapLimit; ++i) {
    std::string raw;
    int machine = 0, backup = 0, privilege = 0;
    bool enabled = true;
    if (!t.sdk.GetAllUserID(t.machine, raw, machine, backup, privilege, enabled)) break;
    std::string id = cleanId(raw);
    if (!goodNumericId(id) || backup < 0 || backup > 9) continue;
    auto& v = out[id];
    if (std::find(v.begin(), v.end(), backup) == v.end()) v.push_back(backup);
  }
  return out;
}

bool setUserRecord(Terminal& t, const UserRec& rec, const std::string& cardArg, int privilegeArg) {
  std::string id = cleanId(rec.id);
  if (!goodId(id)) return false;
  int privilege = privilegeArg != -999 ? privilegeArg : rec.privilege;
  // Only two levels are written: 0 stays 0, and 1, 2 or another non-zero value becomes 3.
  if (privilege != 0) privilege = 3;
  // The card must be set before the user write, which has no card argument. An argument that
  // cleans to empty means "remove the card", unlike kKeepCard.
  if (cardArg != kKeepCard) {
    std::string card = cleanCard(cardArg);
    if (!card.empty()) {
      t.sdk.SetStrCardNumber(card);
    } else {
      t.sdk.SetStrCardNumber("");
      t.sdk.SetCardNumber(0);
    }
  } else if (std::string card = cleanCard(rec.card); !card.empty()) {
    // A user whose card was not read keeps the card the terminal holds.
    t.sdk.SetStrCardNumber(card);
  }
  // Falls through to the SSR write when the id is not numeric or the older call refuses; the card
  // set above serves either one.
  if (goodNumericId(id) && t.sdk.SetUserInfo(t.machine, idValue(id), rec.name, rec.password, privilege, rec.enabled)) return true;
  return t.sdk.SSR_SetUserInfo(t.machine, id, rec.name, rec.password, privilege, rec.enabled);
}

KeypadLock::KeypadLock(Terminal& t) : t_(t) { t_.sdk.EnableDevice(t_.machine, false); }

// Does nothing on a second call. Should the refresh throw, the lock is still marked open and the
// destructor releases the keypad.
void KeypadLock::finish(bool refresh) {
  if (!open_) return;
  if (refresh) t_.sdk.RefreshData(t_.machine);
  // Cleared before the release, so that a throwing EnableDevice is not followed by a second try in
  // the destructor.
  open_ = false;
  t_.sdk.EnableDevice(t_.machine, true);
}

// May run while another exception unwinds the stack, so errors from the release are swallowed: one
// escaping here would end the process.
KeypadLock::~KeypadLock() {
  if (!open_) return;
  open_ = false;
  // Reached on a way out that skipped finish(): give the release a moment of its own.
  try {
    t_.sdk.grantReserve(kKeypadGrant);
    t_.sdk.EnableDevice(t_.machine, true);
  } catch (...) {
  }
}

}  // namespace zkhost
