// Terminal side of the simulator: what each SDK call does to the simulated terminal.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <chrono>

#include "zksim.h"
#include "zksim_session.h"

namespace zksim {
namespace {

// Reads a field as text whatever JSON type it came in, so an id sent as 57 and one sent as "57"
// find the same user. A missing key, a null, an array or an object gives the default.
std::string text(const json& j, const char* key, std::string def = "") {
  if (!j.is_object() || !j.contains(key)) return def;
  const json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return std::to_string(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return def;
}

// The numeric counterpart of text(): booleans read as 1 or 0, and text is parsed by its leading
// number, so "12" gives 12. Text that has no leading number or is too large for a long long gives
// the default instead of throwing.
long long number(const json& j, const char* key, long long def = 0) {
  if (!j.is_object() || !j.contains(key)) return def;
  const json& v = j[key];
  if (v.is_number()) return v.get<long long>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return def;
    }
  }
  return def;
}

// Empty text is not a number here, and a sign or a space disqualifies the text as well.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

// The legacy calls carry ids as numbers: a text id reads as its number, a letter id as 0.
long long idNumber(const std::string& id) {
  // Eighteen digits always fit a long long, so stoll cannot overflow after this check. "007" gives
  // 7, while "A12" and a 19-digit id both give 0, which findUserNumber treats as no user.
  if (!allDigits(id) || id.size() > 18) return 0;
  return std::stoll(id);
}

// Pads the fields without checking them, so a seeded month 13 prints as "2024-13-05 08:30:00" and
// survives a round trip through parseLog.
std::string timeText(int y, int mo, int d, int h, int mi, int s) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

json R(bool ok) { return json{{"r", ok}}; }

// A punch as seeded: "time" is read field by field, so impossible dates (month 13) stay.
bool parseLog(const json& l, LogEntry* e) {
  e->id = text(l, "id");
  std::string t = text(l, "time");
  // Five fields are enough: "2024-13-05 08:30" is accepted and leaves the second at the 0 it has
  // in a fresh LogEntry. A date without a time yields three fields and is rejected, and the
  // callers then skip that punch.
  if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &e->year, &e->month, &e->day, &e->hour, &e->minute, &e->second) < 5) return false;
  e->verify = static_cast<int>(number(l, "verify", 1));
  e->inout = static_cast<int>(number(l, "inout", 0));
  e->workCode = static_cast<int>(number(l, "workcode", 0));
  return true;
}

}  // namespace

// Replaces just what the request names: an absent key keeps its present value, while "users" and
// "logs" are each replaced as a whole list. Faults, the call log and the connection count stay as
// they are. It takes mu_ itself, so the caller must not hold it.
void Simulator::seed(const json& s) {
  std::lock_guard lk(mu_);
  if (!s.is_object()) return;
  if (s.contains("serial")) serial_ = text(s, "serial");
  if (s.contains("product")) product_ = text(s, "product");
  if (s.contains("firmware")) firmware_ = text(s, "firmware");
  if (s.contains("platform")) platform_ = text(s, "platform");
  if (s.contains("comm_key")) commKey_ = number(s, "comm_key");
  if (s.contains("clock_offset")) clockOffset_ = number(s, "clock_offset");
  if (s.contains("users")) {
    users_.clear();
    for (const auto& u : s["users"]) {
      User x;
      x.id = text(u, "id");
      x.name = text(u, "name");
      x.password = text(u, "password");
      x.privilege = static_cast<int>(number(u, "privilege"));
      x.enabled = !u.contains("enabled") || u["enabled"].get<bool>();
      x.card = text(u, "card");
      if (u.contains("lists") && u["lists"].is_array()) {
        // Once "lists" is given, membership must be named: ["ssr"] leaves the user out of the
        // legacy enumeration, and an empty array leaves the user out of both. Without the key both
        // flags keep their default of true.
        x.inLegacyList = x.inSsrList = false;
        for (const auto& l : u["lists"]) {
          x.inLegacyList = x.inLegacyList || l == "legacy";
          x.inSsrList = x.inSsrList || l == "ssr";
        }
      }
      x.counted = !u.contains("counted") || u["counted"].get<bool>();
      if (u.contains("fingers")) {
        const json& f = u["fingers"];
        if (f.is_array()) {
          // An array names just the finger indexes, and the template text is derived from the user
          // and finger: user "5" with [1, 6] gets "TPL-5-1" and "TPL-5-6". The id must therefore
          // be set before this point. The object form below carries the template texts itself.
          for (const auto& i : f) x.fingers[i.get<int>()] = "TPL-" + x.id + "-" + std::to_string(i.get<int>());
        } else if (f.is_object()) {
          for (auto it = f.begin(); it != f.end(); ++it) x.fingers[std::stoi(it.key())] = it.value().get<std::string>();
        }
      }
      users_.push_back(std::move(x));
    }
  }
  if (s.contains("logs")) {
    logs_.clear();
    for (const auto& l : s["logs"]) {
      LogEntry e;
      if (parseLog(l, &e)) logs_.push_back(e);
    }
  }
}

// Merges into the current faults: a key that is absent leaves its fault alone, so a fault is
// switched off by sending false. The id and event sets are replaced rather than extended, so an
// empty array clears one.
void Simulator::setFaults(const json& f) {
  std::lock_guard lk(mu_);
  auto flag = [&](const char* k, bool& v) { if (f.contains(k)) v = f[k].get<bool>(); };
  flag("refuse", faults_.refuse);
  flag("hang", faults_.hang);
  flag("garbage", faults_.garbage);
  flag("legacy_only", faults_.legacyOnly);
  flag("ssr_only", faults_.ssrOnly);
  flag("set_time_fails", faults_.setTimeFails);
  flag("clear_log_fails", faults_.clearLogFails);
  flag("refuse_delete_12", faults_.refuseDelete12);
  flag("refuse_deletes", faults_.refuseDeletes);
  flag("auto_enroll", faults_.autoEnroll);
  if (f.contains("stall_deletes_after")) {
    faults_.stallDeletesAfter = static_cast<int>(f["stall_deletes_after"].get<long long>());
    // Naming the key restarts the count even when the value is unchanged, so the limit applies to
    // deletions made after this request.
    deletes_ = 0;
  }
  if (f.contains("slow_ms")) {
    faults_.slowMs = static_cast<int>(f["slow_ms"].get<long long>());
    // The atomic copy must change together with the field, because sessions read the delay without
    // taking mu_.
    slowMs_ = faults_.slowMs;
  }
  if (f.contains("extra_count")) faults_.extraCount = static_cast<int>(f["extra_count"].get<long long>());
  if (f.contains("card_mode")) faults_.cardMode = f["card_mode"].get<std::string>();
  if (f.contains("hidden")) faults_.hidden = f["hidden"].get<std::set<std::string>>();
  if (f.contains("drop_writes")) faults_.dropWrites = f["drop_writes"].get<std::set<std::string>>();
  if (f.contains("subscribe_fails")) faults_.subscribeFails = f["subscribe_fails"].get<std::set<std::string>>();
  if (f.contains("status_item_fails")) faults_.statusItemFails = f["status_item_fails"].get<std::set<int>>();
  flag("read_all_user_id_fails", faults_.readAllUserIdFails);
  flag("read_log_fails", faults_.readLogFails);
  flag("read_all_template_fails", faults_.readAllTemplateFails);
}

// Takes no lock, so the caller must hold mu_. Finger indexes become text because JSON object keys
// are text, which is also the object form seed() reads. List membership and the counted flag are
// left out, so a user seeded back from this output gets the defaults for them.
json Simulator::userJson(const User& u) const {
  json fingers = json::object();
  for (const auto& [i, t] : u.fingers) fingers[std::to_string(i)] = t;
  return {{"id", u.id}, {"name", u.name}, {"password", u.password}, {"privilege", u.privilege},
          {"enabled", u.enabled}, {"card", u.card}, {"fingers", fingers}};
}

json Simulator::state() {
  std::lock_guard lk(mu_);
  json users = json::array();
  for (const auto& u : users_) users.push_back(userJson(u));
  json logs = json::array();
  for (const auto& l : logs_) {
    logs.push_back({{"id", l.id}, {"time", timeText(l.year, l.month, l.day, l.hour, l.minute, l.second)},
                    {"verify", l.verify}, {"inout", l.inout}, {"workcode", l.workCode}});
  }
  // The terminal clock is the computer clock plus an offset, so it keeps running between calls. It
  // is broken down as UTC, matching the timegm in SetDeviceTime2; using local time on one side
  // would shift the clock by the time zone.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + static_cast<std::time_t>(clockOffset_);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {{"serial", serial_}, {"product", product_}, {"firmware", firmware_}, {"platform", platform_},
          {"comm_key", commKey_}, {"users", users}, {"logs", logs}, {"enabled", enabled_},
          {"device_time", timeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)},
          {"connects", connects_}};
}

// Returns a copy made under the lock, so the caller can inspect it while sessions go on logging.
json Simulator::calls() {
  std::lock_guard lk(mu_);
  return callLog_;
}

// Branches that change state directly lock mu_ in their own scope, while state, calls, seed and
// setFaults lock it themselves. A single lock at the top would therefore be taken twice on those
// paths, which std::mutex does not allow.
json Simulator::control(const json& req) {
  std::string c = text(req, "ctl");
  if (c == "state") return state();
  if (c == "calls") return calls();
  if (c == "clear_calls") {
    std::lock_guard lk(mu_);
    callLog_ = json::array();
    return R(true);
  }
  if (c == "seed") {
    seed(req.value("data", json::object()));
    return R(true);
  }
  if (c == "faults") {
    setFaults(req.value("faults", json::object()));
    return R(true);
  }
  if (c == "add_logs") {
    std::lock_guard lk(mu_);
    int added = 0;
    for (const auto& l : req.value("logs", json::array())) {
      LogEntry e;
      // Unreadable punches are skipped without failing the request; the returned count shows how
      // many were stored.
      if (!parseLog(l, &e)) continue;
      logs_.push_back(e);
      ++added;
    }
    return {{"r", true}, {"added", added}};
  }
  if (c == "swipe") {
    // A card held to the reader: an event for subscribed sessions and/or the card register.
    std::lock_guard lk(mu_);
    std::string card = text(req, "card");
    // Any mode other than "poll" and "event" feeds both paths. Swipes queue up as events, but the
    // register holds one card, so a second swipe replaces the first there.
    if (faults_.cardMode != "poll") events_.push_back({{"name", "OnHIDNum"}, {"arg", card}});
    if (faults_.cardMode != "event") pendingCard_ = card;
    return R(true);
  }
  if (c == "enroll") {
    std::lock_guard lk(mu_);
    User* u = findUser(text(req, "id"));
    if (!u) return R(false);
    // A missing finger means index 0, and a missing template is generated in the same form as in
    // seed(). An existing template for that finger is overwritten, whether or not automatic
    // enrolment is on.
    int f = static_cast<int>(number(req, "finger"));
    u->fingers[f] = text(req, "template", "TPL-" + u->id + "-" + std::to_string(f));
    return R(true);
  }
  return {{"r", false}, {"error", "unknown control request"}};
}

// Matches the exact text, so "007" and "7" are different users. The pointer leads into users_ and
// is good only while mu_ is held and no user is added or removed.
User* Simulator::findUser(const std::string& id) {
  for (auto& u : users_) if (u.id == id) return &u;
  return nullptr;
}

User* Simulator::findUserNumber(long long n) {
  // Letter ids read as 0, so without this check a request for number 0 would match the first such
  // user. Number 7 finds "007", and where both "007" and "7" exist the earlier one in the list
  // wins.
  if (n <= 0) return nullptr;
  for (auto& u : users_) if (idNumber(u.id) == n) return &u;
  return nullptr;
}

// Expects mu_ to be held, as call() does around each use.
void Simulator::logCall(const json& req) { callLog_.push_back(req); }

// Holds mu_ for the whole call, so each SDK call is atomic towards other sessions and the control
// channel. Session faults and the protocol family are settled first, then the operation is matched
// by name. Besides ordinary answers it can return null or a marker value that stands for special
// behaviour on the connection.
json Simulator::call(Session& s, const json& req) {
  std::lock_guard lk(mu_);
  const std::string op = text(req, "op");
  if (!s.connected) {
    // Calls made before a successful Connect, or after Disconnect, answer false and leave no trace
    // in the call log.
    if (op != "Connect") return R(false);
    if (faults_.refuse) return nullptr;
    // One Connect line can stand for two SDK calls, so the key setting is logged as its own entry
    // ahead of the Connect.
    if (req.value("set_key", false)) logCall({{"op", "SetCommPassword"}, {"key", number(req, "key")}});
    logCall(req);
    if (faults_.hang) return "__HANG__";
    if (faults_.garbage) return "__GARBAGE__";
    // Checked after the hang and garbage faults, so those show even with a wrong key. A wrong key
    // leaves the session unconnected and uncounted, and it may try again.
    if (number(req, "key") != commKey_) return R(false);
    s.connected = true;
    ++connects_;
    return R(true);
  }
  logCall(req);
  if (faults_.hang) return "__HANG__";
  if (faults_.garbage) return "__GARBAGE__";
  // The prefix decides more than which faults apply: below, it selects text ids over numeric ones
  // and picks the matching list and cursor.
  bool ssr = op.rfind("SSR_", 0) == 0;
  if (ssr && faults_.legacyOnly) return R(false);
  // The calls the ssrOnly fault turns off. ReadAllUserID, ReadGeneralLogData and GetAllUserID are
  // absent, so they work under either family fault.
  static const std::set<std::string> legacyOps = {"GetAllUserInfo", "GetUserInfo", "GetGeneralLogData", "SetUserInfo",
                                                  "GetUserTmpExStr", "GetUserTmpStr", "DeleteEnrollData", "StartEnroll"};
  if (faults_.ssrOnly && legacyOps.count(op)) return R(false);

  auto visible = [&](const User& u) { return !faults_.hidden.count(u.id); };
  auto userOut = [&](const User& u) {
    // The answer carries no card. It is remembered here so that a following GetStrCardNumber or
    // GetCardNumber can return the card of this user.
    s.lastCard = u.card;
    return json{{"r", true}, {"name", u.name}, {"password", u.password}, {"privilege", u.privilege}, {"enabled", u.enabled}};
  };

  // Clears just the connected flag; lists, cursors and a staged card stay in the session.
  if (op == "Disconnect") { s.connected = false; return R(true); }
  if (op == "GetSerialNumber") return {{"r", true}, {"value", serial_}};
  if (op == "GetProductCode") return {{"r", true}, {"value", product_}};
  if (op == "GetFirmwareVersion") return {{"r", true}, {"value", firmware_}};
  if (op == "GetPlatform") return {{"r", true}, {"value", platform_}};
  if (op == "GetSysOption") {
    if (text(req, "option") == "~ZKFPVersion") return {{"r", true}, {"value", fpVersion_}};
    return R(false);
  }
  if (op == "GetDeviceTime") {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + static_cast<std::time_t>(clockOffset_);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {{"r", true}, {"year", tm.tm_year + 1900}, {"month", tm.tm_mon + 1}, {"day", tm.tm_mday},
            {"hour", tm.tm_hour}, {"minute", tm.tm_min}, {"second", tm.tm_sec}};
  }
  if (op == "SetDeviceTime2") {
    if (faults_.setTimeFails) return R(false);
    std::tm tm{};
    tm.tm_year = static_cast<int>(number(req, "year")) - 1900;
    tm.tm_mon = static_cast<int>(number(req, "month")) - 1;
    tm.tm_mday = static_cast<int>(number(req, "day"));
    tm.tm_hour = static_cast<int>(number(req, "hour"));
    tm.tm_min = static_cast<int>(number(req, "minute"));
    tm.tm_sec = static_cast<int>(number(req, "second"));
    // Stores the difference, not the time. Setting 12:00:00 while the computer reads 10:00:00 UTC
    // gives 7200, and three seconds later the terminal reads 12:00:03.
    clockOffset_ = static_cast<long long>(timegm(&tm)) -
                   std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return R(true);
  }
  if (op == "GetDeviceStatus") {
    long long item = number(req, "item");
    if (faults_.statusItemFails.count(static_cast<int>(item))) return R(false);
    // Item 1 counts the terminal's administrators, item 2 all its users.
    if (item == 1) {
      long long admins = std::count_if(users_.begin(), users_.end(), [](const User& u) { return u.counted && u.privilege == 3; });
      return {{"r", true}, {"value", admins}};
    }
    if (item == 2) {
      long long n = std::count_if(users_.begin(), users_.end(), [](const User& u) { return u.counted; });
      // Hidden users still count, and extraCount is added on top, so the total can disagree with
      // the enumerations: three counted users with an extra of 2 report 5.
      return {{"r", true}, {"value", n + faults_.extraCount}};
    }
    if (item == 3) {
      long long n = 0;
      for (const auto& u : users_) n += static_cast<long long>(u.fingers.size());
      return {{"r", true}, {"value", n}};
    }
    if (item == 6) return {{"r", true}, {"value", static_cast<long long>(logs_.size())}};
    return R(false);
  }
  if (op == "ReadAllUserID") {
    // Cleared before the fault is checked, so a failed read leaves nothing to enumerate from an
    // earlier one.
    s.legacyIds.clear();
    s.ssrIds.clear();
    s.enrollList.clear();
    if (faults_.readAllUserIdFails) return R(false);
    for (const auto& u : users_) {
      if (!visible(u)) continue;
      // Only ids are captured. The enumerating calls look each user up again, so they report
      // current fields and pass over users deleted since.
      if (u.inLegacyList) s.legacyIds.push_back(u.id);
      if (u.inSsrList) s.ssrIds.push_back(u.id);
      // A user without fingers still needs one entry to appear in GetAllUserID, and gets backup
      // number 11. Fingers 0 and 6 would give two entries instead. This list ignores the legacy
      // and SSR flags.
      if (u.fingers.empty()) s.enrollList.emplace_back(u.id, 11);
      for (const auto& [i, t] : u.fingers) s.enrollList.emplace_back(u.id, i);
    }
    s.legacyCursor = s.ssrCursor = s.enrollCursor = 0;
    return R(true);
  }
  if (op == "GetAllUserInfo" || op == "SSR_GetAllUserInfo") {
    // Each family has its own cursor, so the two enumerations can be interleaved without
    // disturbing each other.
    size_t& cur = ssr ? s.ssrCursor : s.legacyCursor;
    const auto& list = ssr ? s.ssrIds : s.legacyIds;
    while (cur < list.size()) {
      User* u = findUser(list[cur++]);
      if (!u) continue;
      json out = userOut(*u);
      if (ssr) out["id"] = u->id;
      else out["id"] = idNumber(u->id);
      return out;
    }
    // False marks the end of the list; it is also the answer when ReadAllUserID has not been
    // called.
    return R(false);
  }
  if (op == "GetAllUserID") {
    while (s.enrollCursor < s.enrollList.size()) {
      auto [id, backup] = s.enrollList[s.enrollCursor++];
      User* u = findUser(id);
      if (!u) continue;
      return {{"r", true}, {"id", id}, {"machine", 1}, {"backup", backup}, {"privilege", u->privilege}, {"enabled", u->enabled}};
    }
    return R(false);
  }
  if (op == "GetUserInfo" || op == "SSR_GetUserInfo") {
    User* u = ssr ? findUser(text(req, "id")) : findUserNumber(number(req, "id"));
    if (!u) return R(false);
    return userOut(*u);
  }
  // The card register: a card held to the reader while a session listens for events, else
  // the card of the user read last.
  auto cardRegister = [&]() -> std::string {
    // A swiped card wins and stays readable until a user write or RegEvent clears it. While events
    // are on and nothing was swiped the register is empty, so a polling host does not mistake the
    // card of the last user read for a new swipe.
    if (!pendingCard_.empty()) return pendingCard_;
    return s.eventsOn ? "" : s.lastCard;
  };
  if (op == "GetStrCardNumber") return {{"r", true}, {"value", cardRegister()}};
  if (op == "GetCardNumber") {
    std::string c = cardRegister();
    long long n = 0;
    // A card text that is not a number, or is too large for one, reads as 0, the same as no card.
    try { n = c.empty() ? 0 : std::stoll(c); } catch (...) { n = 0; }
    return {{"r", true}, {"value", n}};
  }
  if (op == "SetStrCardNumber") {
    // Nothing reaches a user yet; the next accepted user write of this session stores the card.
    // The flag is separate from the text because an empty staged card means removing the card,
    // while nothing staged means keeping it.
    s.stagedCard = text(req, "card");
    s.cardStaged = true;
    return R(true);
  }
  if (op == "SetCardNumber") {
    long long n = number(req, "card");
    s.stagedCard = n == 0 ? "" : std::to_string(n);
    s.cardStaged = true;
    return R(true);
  }
  if (op == "SetUserInfo" || op == "SSR_SetUserInfo") {
    std::string id = ssr ? text(req, "id") : std::to_string(number(req, "id"));
    // Returns before the staged card is consumed, so a write rejected for its id leaves that card
    // waiting for the next one.
    if (id.empty() || id == "0") return R(false);
    bool staged = s.cardStaged;
    // From here on the write counts as made, even if the fault below drops it: the staged card is
    // used up, the swiped card is cleared and event listening ends. Were this done after the drop
    // check, a dropped write would leak its card into the next user.
    pendingCard_.clear();
    s.eventsOn = false;
    std::string card = s.stagedCard;
    s.cardStaged = false;
    s.stagedCard.clear();
    if (faults_.dropWrites.count(id)) return R(true);
    // Looks up by number for the legacy call, so writing id 7 updates an existing "007"; a new
    // user "7" is created only when no id reads as 7.
    User* u = ssr ? findUser(id) : findUserNumber(number(req, "id"));
    if (!u) {
      users_.push_back(User{});
      // Taken after push_back, which may move the whole vector.
      u = &users_.back();
      u->id = id;
    }
    // Name, password and privilege are overwritten even when absent from the request, which
    // empties or zeroes them. Fingers are kept, and the card changes only if one was staged.
    u->name = text(req, "name");
    u->password = text(req, "password");
    u->privilege = static_cast<int>(number(req, "privilege"));
    u->enabled = req.value("enabled", true);
    if (staged) u->card = card;
    return R(true);
  }
  if (op == "EnableDevice") {
    enabled_ = req.value("on", true);
    return R(true);
  }
  if (op == "RefreshData" || op == "CancelOperation") return R(true);
  if (op == "ReadGeneralLogData") {
    if (faults_.readLogFails) {
      s.logsLoaded = false;
      return R(false);
    }
    s.logsLoaded = true;
    // Both cursors restart, so the log can be read again from the first punch by either family.
    s.legacyLogCursor = s.ssrLogCursor = 0;
    return R(true);
  }
  if (op == "GetGeneralLogData" || op == "SSR_GetGeneralLogData") {
    if (!s.logsLoaded) return R(false);
    size_t& cur = ssr ? s.ssrLogCursor : s.legacyLogCursor;
    // Punches are read from the live log, not from a copy: ones added after ReadGeneralLogData
    // still appear, and after ClearGLog the cursor can lie beyond the end, hence >= rather than
    // ==.
    if (cur >= logs_.size()) return R(false);
    const LogEntry& e = logs_[cur++];
    json out = {{"r", true}, {"verify", e.verify}, {"inout", e.inout}, {"year", e.year}, {"month", e.month},
                {"day", e.day}, {"hour", e.hour}, {"minute", e.minute}};
    if (ssr) {
      out["id"] = e.id;
      out["second"] = e.second;
      out["workcode"] = e.workCode;
    } else {
      // The legacy answer carries the id as a number and leaves out the second and the work code.
      out["id"] = idNumber(e.id);
      out["tmachine"] = 1;
      out["emachine"] = 1;
    }
    return out;
  }
  if (op == "ReadAllTemplate") {
    if (faults_.readAllTemplateFails) {
      s.templatesLoaded = false;
      return R(false);
    }
    s.templatesLoaded = true;
    return R(true);
  }
  if (op == "SSR_GetUserTmpStr" || op == "GetUserTmpExStr" || op == "GetUserTmpStr") {
    User* u = ssr ? findUser(text(req, "id")) : findUserNumber(number(req, "id"));
    // ReadAllTemplate only opens this gate; the template itself comes from the user as it is now.
    if (!u || !s.templatesLoaded) return R(false);
    auto it = u->fingers.find(static_cast<int>(number(req, "finger")));
    if (it == u->fingers.end()) return R(false);
    return {{"r", true}, {"template", it->second}, {"length", static_cast<long long>(it->second.size())}};
  }
  if (op == "RegEvent") {
    s.eventsOn = true;
    // A swipe made before registration must not arrive as a new one, so both the queue and the
    // register are emptied. The queue belongs to the terminal, not to the session.
    events_.clear();
    pendingCard_.clear();
    return R(true);
  }
  if (op == "Subscribe") {
    // Whether the host can receive this event; polling-only firmware raises none.
    if (faults_.subscribeFails.count(text(req, "event"))) return R(false);
    return R(faults_.cardMode != "poll");
  }
  if (op == "PollEvents") {
    json evs = json::array();
    // A session that is not listening gets an empty list and leaves the queue alone. Otherwise the
    // first listening session to poll takes all queued events.
    if (s.eventsOn) {
      for (auto& e : events_) evs.push_back(e);
      events_.clear();
    }
    return {{"r", true}, {"events", evs}};
  }
  if (op == "StartEnrollEx" || op == "StartEnroll") {
    // StartEnrollEx takes a text id although it lacks the SSR_ prefix, so it is named here
    // explicitly.
    User* u = ssr || op == "StartEnrollEx" ? findUser(text(req, "id")) : findUserNumber(number(req, "id"));
    if (!u) return R(false);
    int f = static_cast<int>(number(req, "finger"));
    if (f < 0 || f > 9) return R(false);
    // With automatic enrolment off the call still answers true but stores nothing; the control
    // request "enroll" can supply the template later.
    if (faults_.autoEnroll) u->fingers[f] = "TPL-" + u->id + "-" + std::to_string(f) + "-ENROLLED";
    return R(true);
  }
  if (op == "ClearGLog") {
    if (faults_.clearLogFails) return R(false);
    logs_.clear();
    return R(true);
  }
  if (op == "SSR_DeleteEnrollData" || op == "DeleteEnrollData") {
    json answer = deleteEnroll(req, ssr);
    // The deletion has already happened, and only its answer is wrapped for holding back. With a
    // limit of 2 the first two calls see counts 0 and 1 and answer normally, and the third sees 2
    // and stalls. Refused deletions count too, but nothing is counted while the limit is negative.
    if (faults_.stallDeletesAfter >= 0 && deletes_++ >= faults_.stallDeletesAfter) return json{{"__STALL__", answer}};
    return answer;
  }
  if (op == "SetDeviceIP" || op == "RestartDevice") return R(true);
  return R(false);
}

// The backup number selects what goes: 0 to 9 a finger, 10 the password, 11 the card, 12 the whole
// user. A missing number reads as 0, which is a finger.
json Simulator::deleteEnroll(const json& req, bool ssr) {
  if (faults_.refuseDeletes) return R(false);
  long long backup = number(req, "backup");
  if (backup == 12 && faults_.refuseDelete12) return R(false);
  User* u = ssr ? findUser(text(req, "id")) : findUserNumber(number(req, "id"));
  if (!u) return R(false);
  if (backup == 12) {
    // Copied first, because u points into the vector that erase_if rearranges.
    std::string id = u->id;
    std::erase_if(users_, [&](const User& x) { return x.id == id; });
    return R(true);
  }
  // Tracks whether something was really removed, so deleting an absent finger answers false as
  // long as the user keeps other data.
  bool any = false;
  if (backup >= 0 && backup <= 9) any = u->fingers.erase(static_cast<int>(backup)) > 0;
  if (backup == 10 && !u->password.empty()) { u->password.clear(); any = true; }
  if (backup == 11 && !u->card.empty()) { u->card.clear(); any = true; }
  // A user whose every piece of enrolment data is gone is gone.
  if (u->fingers.empty() && u->password.empty() && u->card.empty()) {
    std::string id = u->id;
    std::erase_if(users_, [&](const User& x) { return x.id == id; });
    any = true;
  }
  return R(any);
}

}  // namespace zksim
