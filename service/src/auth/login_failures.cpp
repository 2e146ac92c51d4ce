#include "auth/login_failures.h"

#include "app/app.h"
#include "auth/audit_actions.h"
#include "auth/login_name.h"
#include "system/utf8.h"
#include "system/util.h"

namespace mivak {
namespace {

std::string detailsOf(std::int64_t failed, std::int64_t held, bool relayed, const std::string& client) {
  std::string d = std::to_string(failed) + " failed";
  if (held > 0) d += ", " + std::to_string(held) + " held back";
  d += relayed ? ", through the relay" : ", on this computer";
  if (!client.empty()) d += ", last from " + client;
  return d;
}

// Rewrites the hour's row, or inserts it when it is not there (the first attempt, or the
// database was restored since). The check names the row's action and account, so an id
// that a restore gave to another row is never overwritten.
Result<std::int64_t> writeRow(App& app, std::int64_t rowID, const FailedLogin& f, const std::string& name,
                              const std::string& details) {
  std::int64_t id = rowID;
  auto done = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    if (id > 0) {
      auto up = c.Exec("UPDATE audit_logs SET details=? WHERE id=? AND action=? AND entity_id=?",
                       {details, id, audit_action::kLoginFailed, name});
      if (!up) return fail(up.error());
      if (c.Changes() > 0) return {};
    }
    auto in = c.Exec("INSERT INTO audit_logs(user_id,username,action,entity,entity_id,details) VALUES(?,?,?,?,?,?)",
                     {f.userID, f.username, audit_action::kLoginFailed, audit_entity::kAuth, name, details});
    if (!in) return fail(in.error());
    id = *in;
    return {};
  });
  if (!done) return fail(done.error());
  return id;
}

}  // namespace

// One attempt at a time: two first failures of an account at once must not make two rows.
// The database's write lock is taken inside this one, never the other way round. A name
// of no account is written with its invisible characters shown, so that "E4" typed with a
// zero-width space does not pass for the account E4 in the trail.
void LoginFailureLog::note(App& app, const FailedLogin& f) {
  TimePoint now = app.now();
  std::int64_t hour = std::chrono::duration_cast<std::chrono::hours>(now.time_since_epoch()).count();
  std::lock_guard lk(mu_);
  if (hour != hour_) {
    // The counts of the hour that ended are written before its tallies go.
    for (auto& [k, t] : tallies_) {
      if (t.unwritten) writeLocked(app, t, now);
    }
    hour_ = hour;
    tallies_.clear();
    strangers_ = 0;
  }
  FailedLogin row = f;
  if (row.userID == 0) row.username = utf8::withInvisibleShown(row.username);
  std::string way = f.relayed ? "|relay" : "|local";
  std::string key = (f.userID > 0 ? "user:" + std::to_string(f.userID) : loginNameKey(f.username)) + way;
  if (f.userID == 0 && !tallies_.contains(key)) {
    if (strangers_ >= kMaxNamesPerHour) {
      row.username = "*";
      key = "*" + way;
    } else {
      ++strangers_;
    }
  }
  Tally& t = tallies_[key];
  // The row keeps the spelling of its first attempt.
  if (t.name.empty()) t.name = row.username;
  row.username = t.name;
  (f.held ? t.held : t.failed) += 1;
  if (!f.client.empty()) t.lastClient = f.client;
  t.last = row;
  t.unwritten = true;
  if (f.held && t.rowID > 0 && now - t.written < kHeldWriteGap) return;
  writeLocked(app, t, now);
}

void LoginFailureLog::writeLocked(App& app, Tally& t, TimePoint now) {
  t.written = now;
  auto id = writeRow(app, t.rowID, t.last, t.name, detailsOf(t.failed, t.held, t.last.relayed, t.lastClient));
  if (!id) {
    app.logger->Printf("failed logins of {} not recorded: {}", t.name, id.error());
    return;
  }
  t.rowID = *id;
  t.unwritten = false;
}

void LoginFailureLog::flush(App& app) {
  TimePoint now = app.now();
  std::lock_guard lk(mu_);
  for (auto& [k, t] : tallies_) {
    if (t.unwritten) writeLocked(app, t, now);
  }
}

}  // namespace mivak
