// The pieces the benchmark programs share: the size of the seed, the served App they
// measure, an administrator's session, the raw punch scan the attendance figures stand
// beside, and the process's memory figures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "support/test_app.h"
#include "system/result.h"

namespace mivak::bench {

// How many employees to seed: MIVAK_BENCH_EMPLOYEES when it is a positive number, else 5000.
int employeeCount();

// Adds shifts "s0", "s1", ... from the given start hours ("HH:00") to 17:00.
Status insertShifts(db::SQLiteConn& c, std::initializer_list<int> startHours);

// Calls fn with each Sunday to Thursday of the year as "YYYY-MM-DD", in order, and stops
// at the first failure.
Status eachWorkday(int year, const std::function<Status(const std::string& date)>& fn);

// Ends a seed written in one transaction: ANALYZE, then the write-ahead log folded into
// the file, so that reads measure the database and no request's write pays for a
// checkpoint of millions of rows.
void settleSeed(db::SQLiteDB& db);

// Writes a seed in one transaction and settles it; throws the error of a seed that fails.
void seedInOneTransaction(db::SQLiteDB& db, const std::function<Status(db::SQLiteConn&)>& fn);

// A session of the built-in administrator, made straight in the session store.
std::string adminToken(App& app);
// A session of a "user" account with every right, scoped to one branch.
std::string scopedToken(App& app, const std::string& branch);

// The App on a temporary root with TZ pinned to UTC, seeded before it is served on an
// ephemeral loopback port, so that the workers the server starts find the whole seed from
// their first run. Throws when the App cannot be made.
class SeededApp {
 public:
  SeededApp(const std::function<void(AppOptions&)>& tune, const std::function<void(App&)>& seed);
  ~SeededApp();
  SeededApp(const SeededApp&) = delete;
  SeededApp& operator=(const SeededApp&) = delete;

  App& app() { return *app_; }
  int port() const { return port_; }
  // An administrator's session on the App.
  const std::string& token() const { return token_; }

 private:
  std::string root_;
  std::unique_ptr<App> app_;
  std::thread server_;
  int port_ = 0;
  std::string token_;
  // Members, not locals of the constructor: the server thread touches them again when
  // the server stops at the end of the run.
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
};

// A test server seeded after it started, and an administrator's session on it.
struct SeededServer {
  std::unique_ptr<testing::TestServer> srv;
  std::string token;
};

// Starts the server and seeds it; a seed that fails stops the program with its error.
SeededServer seededServer(const std::function<Status(db::SQLiteDB&)>& seed);

// The seconds a raw SQLite scan takes to read the punch rows (employee, time, source,
// method) of the days from..to: the baseline of the attendance figures.
double rawPunchScanSeconds(App& app, const std::string& from, const std::string& to);

// Gives freed memory back to the system and resets the process's peak resident memory
// (Linux: clear_refs 5 resets VmHWM), where the kernel allows.
void resetPeakMemory();

// A memory figure of /proc/self/status ("VmHWM:", "VmRSS:") in MB; 0 when it is not there.
double statusMB(const char* field);

// Writes an answer to the file `name` in the folder MIVAK_BENCH_ANSWERS names, when it is
// set: the answers of two builds on one seed are then compared byte for byte.
void keepAnswer(const std::string& name, const std::string& body);

}  // namespace mivak::bench
