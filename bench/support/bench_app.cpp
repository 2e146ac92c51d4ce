/*
 * Prepares seeded data and running servers for the benchmarks, and reads the process's peak memory
 * and a raw scan time for comparison. A seed runs before the first request, in one transaction
 * where the helper here is used, and then the database is settled so that timings start from the
 * same state. Session tokens are made straight in the app's session store, without a login
 * request. The in-process server shares its port and ready flag with the constructing thread under
 * one mutex.
 */
#include "support/bench_app.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "system/paths.h"

namespace mivak::bench {

int employeeCount() {
  // Unset, non-numeric, zero and negative values all end at 5000, since atoi gives 0 for text
  // without a leading number.
  const char* v = std::getenv("MIVAK_BENCH_EMPLOYEES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5000;
}

// Start hours {7, 9} give s0 from 07:00 and s1 from 09:00, both ending at 17:00.
Status insertShifts(db::SQLiteConn& c, std::initializer_list<int> startHours) {
  int s = 0;
  for (int hour : startHours) {
    char start[8];
    std::snprintf(start, sizeof start, "%02d:00", hour);
    if (auto r = c.Exec("INSERT INTO shifts(name, start_time, end_time) VALUES(?, ?, '17:00')",
                        {"s" + std::to_string(s++), std::string(start)});
        !r)
      return std::unexpected(r.error());
  }
  return {};
}

Status eachWorkday(int year, const std::function<Status(const std::string& date)>& fn) {
  for (auto d = std::chrono::sys_days(std::chrono::year(year) / 1 / 1);
       d <= std::chrono::sys_days(std::chrono::year(year) / 12 / 31); d += std::chrono::days(1)) {
    // c_encoding counts from Sunday as 0, so this skips Friday (5) and Saturday (6).
    if (std::chrono::weekday(d).c_encoding() > 4) continue;
    std::chrono::year_month_day ymd{d};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    if (auto st = fn(date); !st) return st;
  }
  return {};
}

// Must run after the seed has committed: ANALYZE gives the query planner statistics on the seeded
// rows, and the checkpoint moves the log into the database file and cuts it to zero bytes.
void settleSeed(db::SQLiteDB& db) {
  (void)db.Exec("ANALYZE");
  (void)db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void seedInOneTransaction(db::SQLiteDB& db, const std::function<Status(db::SQLiteConn&)>& fn) {
  if (auto st = db.Transaction(fn); !st) throw std::runtime_error(st.error());
  settleSeed(db);
}

std::string adminToken(App& app) {
  db::Row admin{{"id", std::int64_t{1}}, {"employee_id", std::int64_t{0}}, {"username", "admin"},
                {"display_name", "Admin"}, {"role", "admin"},              {"permissions", "*"}};
  return app.sessions->New(admin).Token;
}

std::string scopedToken(App& app, const std::string& branch) {
  db::Row manager{{"id", std::int64_t{2}},   {"employee_id", std::int64_t{0}}, {"username", "manager"},
                  {"display_name", "Manager"}, {"role", "user"},              {"permissions", "*"},
                  {"branch_scope", branch}};
  return app.sessions->New(manager).Token;
}

// Order matters: tune changes the options before the app is built, and the seed finishes before
// the server thread starts, so no request meets half-filled tables.
SeededApp::SeededApp(const std::function<void(AppOptions&)>& tune, const std::function<void(App&)>& seed) {
  ::setenv("TZ", "UTC", 1);
  std::string tmpl = (std::filesystem::temp_directory_path() / "mivak-bench-XXXXXX").string();
  root_ = mkdtemp(tmpl.data());
  AppOptions opts;
  opts.paths = pathsUnder(root_ + "/MIVAK");
  if (tune) tune(opts);
  auto made = newApp(std::move(opts));
  if (!made) throw std::runtime_error(made.error());
  app_ = std::move(*made);
  seed(*app_);
  token_ = adminToken(*app_);
  server_ = std::thread([&] {
    (void)runServer(*app_, false, "127.0.0.1", 0, [&](int p) {
      std::lock_guard lk(mu_);
      port_ = p;
      ready_ = true;
      cv_.notify_all();
    });
    // Reached when runServer returns, even if it never reported a port; without this the
    // constructor would wait forever.
    std::lock_guard lk(mu_);
    ready_ = true;
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return ready_; });
}

SeededApp::~SeededApp() {
  app_->cancel();
  // The thread uses the app and its files, so it has to end before the folder is removed.
  if (server_.joinable()) server_.join();
  std::filesystem::remove_all(root_);
}

SeededServer seededServer(const std::function<Status(db::SQLiteDB&)>& seed) {
  SeededServer s;
  s.srv = std::make_unique<testing::TestServer>();
  if (auto st = seed(*s.srv->app().db); !st) {
    std::fprintf(stderr, "seed failed: %s\n", st.error().c_str());
    std::abort();
  }
  s.token = adminToken(s.srv->app());
  return s;
}

// Both end days count in full. The time covers getting the connection and preparing the statement
// as well as stepping it.
double rawPunchScanSeconds(App& app, const std::string& from, const std::string& to) {
  auto t0 = std::chrono::steady_clock::now();
  long bytes = 0;
  (void)app.db->withConn([&](db::SQLiteConn& c) -> Status {
    auto st = c.Prepare(
        "SELECT employee_id, punch_time, source, attendance_method FROM attendance "
        "WHERE punch_time >= ? AND punch_time <= ?");
    if (!st) return std::unexpected(st.error());
    (void)st->Bind({from + " 00:00:00", to + " 23:59:59"});
    while (sqlite3_step(st->handle()) == SQLITE_ROW) {
      bytes += sqlite3_column_int64(st->handle(), 0) + sqlite3_column_bytes(st->handle(), 1) +
               sqlite3_column_bytes(st->handle(), 2) + sqlite3_column_bytes(st->handle(), 3);
    }
    return {};
  });
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void resetPeakMemory() {
  // Memory freed by earlier work goes back to the system first: pages the allocator kept
  // would otherwise be reused unseen, and a peak would read lower than it is.
  ::malloc_trim(0);
  // Writing 5 resets the kernel's peak resident size (VmHWM) to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
}

double statusMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field must include its colon, or atof would stop at it and give 0. The kernel reports
    // kB, so 20480 becomes 20.
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  }
  return 0;
}

void keepAnswer(const std::string& name, const std::string& body) {
  const char* dir = std::getenv("MIVAK_BENCH_ANSWERS");
  if (!dir || !*dir) return;
  std::ofstream(std::filesystem::path(dir) / name, std::ios::binary | std::ios::trunc) << body;
}

}  // namespace mivak::bench
