// The terminal API: the routes under /api/devices/. The save rule (a terminal is saved
// only shortly after a successful pretest of the same address and serial), the merge of
// duplicate rows and the typed confirmations of the destructive clears live here.
#include <arpa/inet.h>

#include <chrono>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/branch_scope.h"
#include "db/comm_keys.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "db/settings.h"
#include "http/response.h"
#include "http/routes.h"
#include "system/secret_box.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/biometrics.h"
#include "terminals/clears.h"
#include "terminals/device_manager.h"
#include "terminals/device_test.h"
#include "terminals/discovery.h"
#include "terminals/import_logs.h"
#include "terminals/import_users.h"
#include "terminals/pretest.h"
#include "terminals/terminal_clock.h"
#include "terminals/outcome.h"
#include "terminals/terminal_scope.h"

namespace mivak {
namespace {

constexpr std::chrono::seconds kPretestWindow{300};
constexpr const char* kTransport = "ZKTeco SDK Direct";

void answer(Response& w, const Result<Json>& r) {
  if (!r) return writeError(w, 400, r.error());
  writeJSON(w, 200, *r);
}

// A value of an answer "written as text": "<nil>" when the key is missing.
std::string valueText(const Json& a, const char* key) {
  if (!a.is_object() || !a.contains(key)) return "<nil>";
  return answerText(a, key);
}

int portOf(Request& r) {
  std::int64_t p = formInt(r, "port");
  return p < 1 ? 4370 : static_cast<int>(std::min<std::int64_t>(p, 65535));
}

bool dottedIPv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// A communication key is a decimal number 0 to 999999; blank means 0.
bool commKeyValid(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() > 6) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

// A set communication key goes out as this mask, to every user: the key is sealed at rest
// and is opened only for the adapter. The edit dialog sends the mask back to keep the key.
constexpr const char* kMaskedKey = "******";

// A scoped account sees only the terminals of its branch.
void apiDevicesList(App& app, Response& w, Request&, const Session& s) {
  ScopeFilter scope = branchColumnFilter(s, "branch");
  db::Args args;
  scope.appendArgs(args);
  auto rows = app.db->Query("SELECT * FROM devices WHERE 1=1" + scope.sql + " ORDER BY branch, name, id", args);
  if (!rows) return writeError(w, 500, rows.error());
  Json list = rowsJSON(*rows);
  for (auto& row : list) {
    if (trimSpace(answerText(row, "communication_key")).empty()) {
      row["communication_key"] = "";
    } else {
      row["communication_key"] = kMaskedKey;
    }
  }
  writeJSON(w, 200, Json{{"ok", true}, {"rows", list}});
}

void apiDevicesLive(App& app, Response& w, Request&, const Session& s) {
  ScopeFilter scope = branchColumnFilter(s, "branch");
  db::Args args;
  scope.appendArgs(args);
  auto rows = app.db->Query(
      "SELECT id, status, device_time, device_user_count, device_finger_count, device_card_count, "
      "device_record_count, last_sync_at, last_error FROM devices WHERE 1=1" + scope.sql + " ORDER BY id",
      args);
  writeJSON(w, 200, Json{{"ok", true}, {"rows", rows ? rowsJSON(*rows) : Json::array()}});
}

// A scoped account learns nothing of another branch's terminals: a probe of one's address
// is refused before anything connects to it, as the save refuses a duplicate, without
// naming it. Another branch's terminal found by its serial after the probe stays unnamed.
// True when the probe was refused (or the lookup failed), with the answer written.
bool otherBranchTerminalAt(App& app, Response& w, const Session& s, const std::string& ip, int port,
                           std::int64_t editedID) {
  if (!s.Scoped()) return false;
  ScopeFilter outside = outsideBranchFilter(s, "branch");
  db::Args args{editedID, ip, port};
  outside.appendArgs(args);
  auto rows = app.db->Query("SELECT COUNT(*) AS n FROM devices WHERE id<>? AND ip=? AND port=?" + outside.sql, args);
  if (!rows) {
    writeError(w, 500, rows.error());
    return true;
  }
  if (noneOutside(rows).value_or(true)) return false;
  writeError(w, 400, "device_already_exists");
  return true;
}

void hideOtherBranchDuplicate(App& app, const Session& s, Json& answer) {
  if (!s.Scoped() || !answer.value("duplicate", false)) return;
  auto rows = app.db->Query("SELECT branch FROM devices WHERE id=?", {answerInt(answer, "existing_id")});
  if (rows && !rows->empty() && branchInScope(s, db::str(rows->front(), "branch"))) return;
  answer.erase("existing_id");
  answer.erase("existing_name");
}

void apiDevicePretest(App& app, Response& w, Request& r, const Session& s) {
  deviceConfig cfg;
  cfg.IP = formValue(r, "ip");
  cfg.Port = portOf(r);
  cfg.MachineNo = 1;
  std::int64_t id = formInt(r, "id");
  if (id > 0 && !requireTerminalInScope(app, w, s, id)) return;
  // The address and key go to the adapter's command: only what the save would store.
  if (!dottedIPv4(cfg.IP)) return writeError(w, 400, "invalid_ip");
  // The mask stands for the key stored for the edited terminal.
  bool storedKey = formValue(r, "communication_key") == kMaskedKey;
  if (!storedKey && !commKeyValid(formValue(r, "communication_key")))
    return writeError(w, 400, "invalid_communication_key");
  if (storedKey) {
    auto row = app.devices->loadDevice(id);
    if (!row) return writeError(w, 400, row.error());
    deviceConfig stored = configFromRow(*row);
    cfg.CommKey = stored.CommKey;
    cfg.SealedKey = stored.SealedKey;
  } else {
    cfg.CommKey = formInt(r, "communication_key");
  }
  if (otherBranchTerminalAt(app, w, s, cfg.IP, cfg.Port, id)) return;
  auto res = Pretest(app, cfg, id);
  if (!res) return writeError(w, 400, res.error());
  hideOtherBranchDuplicate(app, s, *res);
  if (storedKey) (*res)["communication_key"] = kMaskedKey;
  audit(app, s, "PRETEST_DEVICE", "device", std::to_string(id), answerText(*res, "serial_number"));
  writeJSON(w, 200, *res);
}

void apiDeviceSave(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::string ip = formValue(r, "ip");
  int port = portOf(r);
  std::string serial = formValue(r, "serial_number");
  std::string key = formValue(r, "communication_key");
  // A scoped account keeps its terminals in its branch: it can neither take one from
  // another branch nor give one away.
  if (id > 0 && !requireTerminalInScope(app, w, s, id)) return;
  if (!requireBranchInScope(w, s, formValue(r, "branch"))) return;
  if (!dottedIPv4(ip)) return writeError(w, 400, "invalid_ip");
  // The mask keeps the stored key of the edited terminal; anything else is a new key.
  bool keepKey = key == kMaskedKey && id > 0;
  if (!keepKey && !commKeyValid(key)) return writeError(w, 400, "invalid_communication_key");
  if (formValue(r, "tested") != "1" || serial.empty()) return writeError(w, 400, "device_test_required");
  TimePoint stamped;
  if (!app.pretests.get(pretestKey(ip, port, serial), &stamped) || app.now() - stamped > kPretestWindow) {
    return writeError(w, 400, "device_test_required");
  }
  auto dup = app.db->Query("SELECT id FROM devices WHERE id<>? AND (serial_number=? OR (ip=? AND port=?)) LIMIT 1",
                           {id, serial, ip, port});
  if (!dup) return writeError(w, 400, dup.error());
  if (!dup->empty()) return writeError(w, 400, "device_already_exists");

  std::int64_t machine = formInt(r, "machine_no");
  if (machine < 1) machine = 1;
  db::Arg storedKey;  // NULL: the UPDATE keeps the column
  if (!keepKey && parseIntText(key) == 0) {
    storedKey = std::string();
  } else if (!keepKey) {
    auto machineKey = loadMachineKey(machineKeyPath(app.paths));
    if (!machineKey) {
      app.logger->Printf("Terminal save refused: no machine key to seal its communication key: {}", machineKey.error());
      return writeError(w, 500, "machine_key_unavailable");
    }
    auto sealed = sealCommKey(*machineKey, parseIntText(key));
    if (!sealed) return writeError(w, 500, sealed.error());
    storedKey = *sealed;
  }
  db::Args values{formValue(r, "name"), ip,        port,
                  machine,              storedKey, formValue(r, "model"),
                  serial,               formValue(r, "firmware_version"), formValue(r, "platform_name"),
                  formValue(r, "branch"), formValue(r, "notes")};
  // The test time is written in local time, as the terminal test writes it (the list shows it
  // as stored).
  values.emplace_back(nowSQL(app.now()));
  if (id < 1) {
    auto made = app.db->Exec(
        "INSERT INTO devices(name, ip, port, machine_no, communication_key, model, serial_number, firmware_version, "
        "platform_name, branch, notes, transport, status, last_test_at) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,'ZKTeco SDK Direct','online',?)",
        values);
    if (!made) return writeError(w, 400, made.error());
    id = *made;
  } else {
    values.emplace_back(id);
    auto upd = app.db->Exec(
        "UPDATE devices SET name=?, ip=?, port=?, machine_no=?, communication_key=COALESCE(?, communication_key), "
        "model=?, serial_number=?, "
        "firmware_version=?, platform_name=?, branch=?, notes=?, transport='ZKTeco SDK Direct', status='online', "
        "last_test_at=?, updated_at=CURRENT_TIMESTAMP, last_error='' WHERE id=?",
        values);
    if (!upd) return writeError(w, 400, upd.error());
  }
  ensureBranch(*app.db, formValue(r, "branch"));
  audit(app, s, "SAVE_DEVICE", "device", std::to_string(id), serial);
  startStatsRefresh(app, id);
  writeJSON(w, 200, Json{{"ok", true}, {"id", id}, {"serial_number", serial}});
}

void apiDeviceTest(App& app, Response& w, Request& r, const Session&) {
  std::int64_t id = formInt(r, "id");
  auto res = Test(app, id);
  if (!res) return writeError(w, 400, res.error());
  if (res->value("ok", false)) startStatsRefresh(app, id);
  writeJSON(w, 200, *res);
}

// The terminal itself is not touched; its punches and templates stay without a terminal
// and its finger-state rows go with it (the schema's foreign keys).
void apiDeviceDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (auto d = app.db->Exec("DELETE FROM devices WHERE id=?", {id}); !d) return writeError(w, 500, d.error());
  audit(app, s, "DELETE_DEVICE", "device", std::to_string(id), "");
  writeJSON(w, 200, Json{{"ok", true}, {"deleted", true}});
}

// Merges rows that name the same terminal (same serial, or same address and port when
// the serial is blank) into the oldest. Moved punches get the kept terminal's key, so the
// next import recognises them; a moved punch whose new key exists already is the same
// punch stored twice and goes.
// A scoped account merges only among the terminals of its branch.
Status mergeDuplicates(db::SQLiteConn& c, const ScopeFilter& scope, int* removed) {
  db::Args args;
  scope.appendArgs(args);
  auto groups = c.Query(
      "SELECT MIN(id) kept, group_concat(id) ids FROM devices WHERE 1=1" + scope.sql +
          " GROUP BY CASE WHEN trim(serial_number)<>'' THEN 's:'||serial_number ELSE 'a:'||ip||':'||port END "
          "HAVING COUNT(*)>1",
      args);
  if (!groups) return std::unexpected(groups.error());
  for (const auto& g : *groups) {
    std::int64_t kept = db::i64(g, "kept");
    std::string ids = db::str(g, "ids");
    size_t pos = 0;
    while (pos <= ids.size()) {
      size_t comma = ids.find(',', pos);
      if (comma == std::string::npos) comma = ids.size();
      std::string piece = trimSpace(std::string_view(ids).substr(pos, comma - pos));
      pos = comma + 1;
      std::int64_t gone = parseIntText(piece);
      if (piece.empty() || gone == kept || std::to_string(gone) != piece) continue;
      std::string oldPrefix = "ZK|" + std::to_string(gone) + "|";
      std::string newPrefix = "ZK|" + std::to_string(kept) + "|";
      (void)c.Exec(
          "DELETE FROM attendance AS a WHERE a.device_id=?3 AND substr(a.device_log_key,1,length(?1))=?1 "
          "AND EXISTS (SELECT 1 FROM attendance b WHERE b.device_log_key=?2||substr(a.device_log_key, length(?1)+1))",
          {oldPrefix, newPrefix, gone});
      (void)c.Exec(
          "UPDATE attendance SET device_id=?3, device_log_key=CASE WHEN substr(device_log_key,1,length(?1))=?1 "
          "THEN ?2||substr(device_log_key, length(?1)+1) ELSE device_log_key END WHERE device_id=?4",
                   {oldPrefix, newPrefix, kept, gone});
      (void)c.Exec("UPDATE OR IGNORE fingerprint_templates SET device_id=? WHERE device_id=?", {kept, gone});
      if (auto d = c.Exec("DELETE FROM devices WHERE id=?", {gone}); d && c.Changes() > 0) ++*removed;
    }
  }
  return {};
}

void apiDeviceCleanup(App& app, Response& w, Request&, const Session& s) {
  int removed = 0;
  ScopeFilter scope = branchColumnFilter(s, "branch");
  Status st = app.db->Transaction([&](db::SQLiteConn& c) { return mergeDuplicates(c, scope, &removed); });
  if (!st) return writeError(w, 500, st.error());
  writeJSON(w, 200, Json{{"ok", true}, {"removed", removed}});
}

void apiPullUsers(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  auto res = PullUsers(app, id, &s);
  if (!res) return writeError(w, 400, res.error());
  audit(app, s, "PULL_DEVICE_EMPLOYEES", "device", std::to_string(id), valueText(*res, "returned_rows"));
  writeJSON(w, 200, *res);
}

void apiPullLogs(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  auto res = PullLogs(app, id);
  if (!res) return writeError(w, 400, res.error());
  audit(app, s, "PULL_DEVICE_LOGS", "device", std::to_string(id), valueText(*res, "inserted"));
  writeJSON(w, 200, *res);
}

void apiDeviceSync(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::int64_t added = 0, updated = 0, outside = 0;
  if (formValue(r, "mode") == "full") {
    auto users = PullUsers(app, id, &s);
    if (!users) return writeError(w, 400, users.error());
    added = answerInt(*users, "added");
    updated = answerInt(*users, "updated");
    outside = answerInt(*users, "outside_scope");
  }
  auto logs = PullLogs(app, id);
  if (!logs) return writeError(w, 400, logs.error());
  auto row = app.devices->loadDevice(id);
  db::Row dev = row ? *row : db::Row{};
  Json out = Json::object();
  out["ok"] = true;
  out["device_id"] = id;
  out["new_users"] = added;
  out["updated_users"] = updated;
  if (s.Scoped()) out["outside_scope"] = outside;
  out["new_movements"] = answerInt(*logs, "inserted");
  out["templates_saved"] = 0;
  out["users_on_device"] = db::i64(dev, "device_user_count");
  out["cards_on_device"] = db::i64(dev, "device_card_count");
  out["fingers_on_device"] = db::i64(dev, "device_finger_count");
  out["records_on_device"] = db::i64(dev, "device_record_count");
  out["attendance_local_total"] = answerInt(*logs, "local_total");
  out["attendance_source"] = "direct_device";
  out["transport"] = kTransport;
  writeJSON(w, 200, out);
}

// "Every terminal" of a scoped account is every terminal of its branch.
void apiDeviceSyncAll(App& app, Response& w, Request& r, const Session& s) {
  bool full = formValue(r, "mode") == "full";
  ScopeFilter scope = branchColumnFilter(s, "branch");
  db::Args args;
  scope.appendArgs(args);
  auto devices = app.db->Query("SELECT id, name FROM devices WHERE is_active=1" + scope.sql + " ORDER BY id", args);
  Json rows = Json::array();
  for (const auto& d : devices ? *devices : db::Rows{}) {
    std::int64_t id = db::i64(d, "id");
    Json row = Json::object();
    row["device_id"] = id;
    row["device"] = db::str(d, "name");
    if (full) {
      auto users = PullUsers(app, id, &s);
      if (!users) {
        row["ok"] = false;
        putError(row, users.error(), kTerminalError);
        rows.push_back(row);
        continue;
      }
      if (s.Scoped()) row["outside_scope"] = answerInt(*users, "outside_scope");
    }
    if (auto logs = PullLogs(app, id); !logs) {
      row["ok"] = false;
      putError(row, logs.error(), kTerminalError);
    } else {
      row["ok"] = true;
      row["new_movements"] = answerInt(*logs, "inserted");
    }
    rows.push_back(row);
  }
  writeJSON(w, 200, Json{{"ok", true}, {"rows", rows}});
}

void apiDeviceSyncTime(App& app, Response& w, Request& r, const Session&) { answer(w, SyncTime(app, formInt(r, "id"))); }

// A scoped account is shown the saved terminals of its branch only; a new terminal found
// on the network belongs to no branch yet.
void apiDeviceDiscover(App& app, Response& w, Request& r, const Session& s) {
  DiscoveryResult res = Discover(app, static_cast<int>(qInt(r, "port")), app.devices->discoveryHooks);
  if (s.Scoped()) {
    Json kept = Json::array();
    for (auto& row : res.rows)
      if (!row.value("saved", false) || branchInScope(s, row.value("branch", std::string()))) kept.push_back(std::move(row));
    res.rows = std::move(kept);
  }
  writeJSON(w, 200, Json{{"ok", true}, {"rows", res.rows}, {"prefixes", res.prefixes}});
}

void apiDeviceBiometricStats(App& app, Response& w, Request& r, const Session&) {
  answer(w, RefreshBiometricStats(app, formInt(r, "id")));
}

void apiDevicePullBiometrics(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  auto res = PullBiometrics(app, id, &s);
  if (!res) return writeError(w, 400, res.error());
  audit(app, s, "PULL_BIOMETRICS", "device", std::to_string(id),
        "users=" + std::to_string(answerInt(*res, "users")) + " fingers=" + std::to_string(answerInt(*res, "fingers")) +
            " cards=" + std::to_string(answerInt(*res, "cards")));
  writeJSON(w, 200, *res);
}

// The typed word of a destructive clear, compared after trimming and byte for byte; it
// is checked before anything else, and a wrong word touches nothing and leaves no trace.
bool confirmed(Request& r, Response& w, std::string_view word) {
  if (formValue(r, "confirmation") == word) return true;
  writeError(w, 400, "confirmation_required");
  return false;
}

void apiDeviceClearCards(App& app, Response& w, Request& r, const Session& s) {
  if (!confirmed(r, w, "CLEAR CARDS")) return;
  std::int64_t id = formInt(r, "id");
  Outcome res = ClearCards(app, id, &s);
  if (!res.answer) return writeError(w, 400, res.error);
  Json a = *res.answer;
  if (res.ok()) {
    audit(app, s, "CLEAR_DEVICE_CARDS", "device", std::to_string(id), valueText(a, "cleared"));
    return writeJSON(w, 200, a);
  }
  // Cleared in part: what did change is audited, and the answer says what is left.
  audit(app, s, "CLEAR_DEVICE_CARDS", "device", std::to_string(id),
        "cleared=" + valueText(a, "cleared") + " failed=" + std::to_string(answerList(a, "failed").size()));
  putError(a, res.error, kTerminalError);
  writeJSON(w, 400, a);
}

template <bool All>
void apiDeviceClear(App& app, Response& w, Request& r, const Session& s) {
  if (!confirmed(r, w, All ? "DELETE ALL DEVICE DATA" : "CLEAR LOGS")) return;
  std::int64_t id = formInt(r, "id");
  auto res = Clear(app, id, All);
  if (!res) return writeError(w, 400, res.error());
  audit(app, s, "CLEAR_DEVICE", "device", std::to_string(id), All ? "all=true" : "all=false");
  writeJSON(w, 200, *res);
}

}  // namespace

void registerDeviceRoutes(ApiRoutes& routes) {
  RouteTable& t = routes.main;
  t.add("/api/devices/list", Guard::perm("devices.view"), apiDevicesList);
  t.add("/api/devices/live", Guard::perm("devices.view"), apiDevicesLive);
  t.add("/api/devices/pretest", Guard::perm("devices.manage"), apiDevicePretest);
  t.add("/api/devices/save", Guard::perm("devices.manage"), apiDeviceSave);
  t.add("/api/devices/test", Guard::perm("devices.manage"), terminalScoped(apiDeviceTest));
  t.add("/api/devices/take-control", Guard::perm("devices.manage"), terminalScoped(apiDeviceTest));
  t.add("/api/devices/delete", Guard::perm("devices.manage"), terminalScoped(apiDeviceDelete));
  t.add("/api/devices/cleanup-duplicates", Guard::perm("devices.manage"), apiDeviceCleanup);
  t.add("/api/devices/pull-users", Guard::perm("devices.view"), terminalScoped(apiPullUsers));
  t.add("/api/devices/pull-users-direct", Guard::perm("devices.view"), terminalScoped(apiPullUsers));
  t.add("/api/devices/pull-logs-direct", Guard::perm("devices.view"), terminalScoped(apiPullLogs));
  t.add("/api/devices/sync", Guard::perm("devices.view"), terminalScoped(apiDeviceSync));
  t.add("/api/devices/sync-all", Guard::perm("devices.view"), apiDeviceSyncAll);
  t.add("/api/devices/sync-time", Guard::perm("devices.manage"), terminalScoped(apiDeviceSyncTime));
  t.add("/api/devices/discover", Guard::perm("devices.manage"), apiDeviceDiscover);
  t.add("/api/devices/refresh-biometric-stats", Guard::perm("devices.view"), terminalScoped(apiDeviceBiometricStats));
  t.add("/api/devices/pull-biometrics", Guard::perm("devices.view"), terminalScoped(apiDevicePullBiometrics));
  t.add("/api/devices/clear-cards", Guard::perm("devices.manage"), terminalScoped(apiDeviceClearCards));
  t.add("/api/devices/clear-attendance", Guard::perm("devices.manage"), terminalScoped(apiDeviceClear<false>));
  t.add("/api/devices/clear-all", Guard::perm("devices.manage"), terminalScoped(apiDeviceClear<true>));
}

}  // namespace mivak
