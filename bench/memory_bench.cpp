// The service's resident memory under load and after it. 40 clients at once (one request
// per connection, as the browser's fetches) mix reads and writes over 300 employees with a
// month of punches: the employee list, reports, the payroll, the board, the dashboard,
// punch lists, manual punches and employee saves, while a side task makes backups and
// workbook exports. The clients run in a second process, so that only the service's
// memory is counted. Three rounds of load, then 10 s idle. It prints the resident memory
// (VmRSS) when idle before the load, after each round and after the idle time, the
// requests of each round and the failed answers (any status but 200, which must stay 0),
// beside the goals: after the idle time at most 250 MB above idle, and at most 50 MB more
// than after round 2.
//
// `memory_bench --heavy` measures the heavy reads alone: 40 clients over the board, the
// daily report of the month, the payroll, the analytics, the punch list of the month and the
// employee list of 5,000 employees (with their thumbnails) and a month of punches. It runs
// twice, each time in a process of its own: with every heavy request let in at once, as
// the service did before it bounded them, and with the service's own bound; it prints both
// side by side: the resident memory when idle, its peak under the load and after the idle
// time, and the requests answered in the same time. Goals: the bounded peak at most 400 MB
// above idle, and at least as many requests answered as without the bound.
//
// The program is built once per allocator: memory_bench links the allocator the service
// links (cmake/Allocator.cmake); memory_bench_glibc, memory_bench_jemalloc and
// memory_bench_mimalloc link one each. `memory_bench --compare` runs the three one after
// another, each in a process of its own, and prints their figures side by side.
// Run by hand:
//   build/bin/memory_bench [--compare | --heavy]   (MIVAK_MEMORY_SECONDS sets the length of a round,
//                                         40 s; MIVAK_MEMORY_IDLE_SECONDS the idle time, 10 s;
//                                         MIVAK_MEMORY_CLIENTS the heavy clients, 40)
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/bench_app.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 40;
constexpr int kEmployees = 300;
constexpr int kRounds = 3;
constexpr double kAboveIdleGoalMB = 250, kAfterRound2GoalMB = 50;
constexpr int kHeavyEmployees = 5000;
constexpr double kHeavyPeakGoalMB = 400;

// A positive number from the environment, else the fallback.
int positiveFrom(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace
}  // namespace mivak

// Entry points only one allocator has; weak, so that each is null unless it was linked in.
extern "C" int mallctl(const char*, void*, std::size_t*, void*, std::size_t) __attribute__((weak));
extern "C" int mi_version() __attribute__((weak));

namespace mivak {
namespace {

// The allocator that answers malloc in this process.
const char* allocatorInUse() {
  if (mallctl) return "jemalloc";
  if (mi_version) return "mimalloc";
  return "glibc";
}

// 3 shifts; `employees` active employees in 6 departments and 3 branches, each with a
// thumbnail of `thumbBytes` (none when 0); four punches on each Sunday to Thursday of
// November 2026.
void seedCompany(App& app, int employees, std::size_t thumbBytes) {
  const std::string thumb = thumbBytes ? "data:image/jpeg;base64," + std::string(thumbBytes, 'A') : std::string();
  bench::seedInOneTransaction(*app.db, [&](db::SQLiteConn& c) -> Status {
    if (auto r = bench::insertShifts(c, {7, 8, 9}); !r) return r;
    auto emp = c.Prepare(
        "INSERT INTO employees(employee_code, biometric_user_id, name_ar, name_en, department, branch, job_title, "
        "shift_id, base_salary, photo_thumb_data, is_active) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
    if (!emp) return std::unexpected(emp.error());
    for (int i = 1; i <= employees; ++i) {
      emp->Reset();
      (void)emp->Bind({"E" + std::to_string(1000 + i), std::to_string(i), "موظف رقم " + std::to_string(i),
                       "Employee " + std::to_string(i), "قسم " + std::to_string(i % 6),
                       "Branch " + std::to_string(i % 3), "محاسب", 1 + i % 3, 5000.0 + i * 10, thumb});
      if (auto r = emp->StepDone(); !r) return r;
    }
    auto ins = c.Prepare(
        "INSERT INTO attendance(employee_id, punch_time, source, attendance_method, device_log_key) "
        "VALUES(?, ?, 'device', 'fingerprint', ?)");
    if (!ins) return std::unexpected(ins.error());
    for (int day = 1; day <= 30; ++day) {
      // 2026-11-01 is a Sunday: days 6, 7, 13, 14, ... are Fridays and Saturdays.
      int weekday = (day - 1) % 7;
      if (weekday == 5 || weekday == 6) continue;
      for (int i = 1; i <= employees; ++i) {
        const int at[] = {7 * 60 + 40 + i % 50, 12 * 60 + i % 20, 13 * 60 + i % 25, 16 * 60 + 30 + i % 60};
        for (int k = 0; k < 4; ++k) {
          char when[64];
          std::snprintf(when, sizeof when, "2026-11-%02d %02d:%02d:%02d", day, at[k] / 60, at[k] % 60, (i + k) % 60);
          ins->Reset();
          (void)ins->Bind({i, std::string(when), std::to_string(i) + "|" + when});
          if (auto r = ins->StepDone(); !r) return r;
        }
      }
    }
    return {};
  });
}

void seed(App& app) { seedCompany(app, kEmployees, 0); }
void seedHeavy(App& app) { seedCompany(app, kHeavyEmployees, 2000); }

// One request of the mix, chosen by the client's turn; the writes are about one in five.
struct Call {
  std::string method, target, body;
};

Call callFor(std::size_t turn, int client) {
  int emp = 1 + static_cast<int>((turn * 7 + client * 13) % kEmployees);
  int day = 1 + static_cast<int>(turn % 28);
  char date[32];
  std::snprintf(date, sizeof date, "2026-11-%02d", day);
  switch (turn % 15) {
    case 0: return {"GET", "/api/employees/list", ""};
    case 1: return {"GET", "/api/reports/run?type=daily&from=2026-11-01&to=2026-11-30", ""};
    case 2: return {"GET", "/api/reports/run?type=absence&from=2026-11-01&to=2026-11-30", ""};
    case 3: return {"GET", "/api/payroll?month=2026-11", ""};
    case 4: return {"POST", "/api/attendance/manual",
                    "employee_id=" + std::to_string(emp) + "&punch_time=" + date + "+10%3A" +
                        std::to_string(10 + client % 50) + "&reason=load"};
    case 5: return {"GET", "/api/attendance/board", ""};
    case 6: return {"GET", "/api/dashboard", ""};
    case 7: return {"GET", "/api/reports/run?type=monthly&from=2026-11-01&to=2026-11-30", ""};
    case 8: return {"POST", "/api/employees/save",
                    "id=" + std::to_string(emp) + "&employee_code=E" + std::to_string(1000 + emp) +
                        "&biometric_user_id=" + std::to_string(emp) + "&name_ar=%D9%85%D9%88%D8%B8%D9%81+" +
                        std::to_string(turn % 1000) + "&is_active=1"};
    case 9: return {"GET", "/api/attendance/list?from=2026-11-01&to=2026-11-30", ""};
    case 10: return {"GET", "/api/reports/run?type=late&from=2026-11-01&to=2026-11-30", ""};
    case 11: return {"GET", "/api/dashboard/analytics", ""};
    case 12: return {"POST", "/api/attendance/manual",
                     "employee_id=" + std::to_string(emp) + "&punch_time=" + date + "+18%3A0" +
                         std::to_string(client % 10) + "&reason=load"};
    case 13: return {"GET", "/api/reports/run?type=movements&from=2026-11-01&to=2026-11-30", ""};
    default: return {"GET", "/api/branches/overview", ""};
  }
}

// One request of the heavy mix: each a read over the whole company. MIVAK_MEMORY_ROUTE
// (1-6, in the order below) keeps one of them alone, to see what each one costs.
Call heavyCallFor(std::size_t turn) {
  static const int only = positiveFrom("MIVAK_MEMORY_ROUTE", 0);
  switch (only > 0 ? (only - 1) % 6 : turn % 6) {
    case 0: return {"GET", "/api/attendance/board", ""};
    case 1: return {"GET", "/api/reports/run?type=daily&from=2026-11-01&to=2026-11-30", ""};
    case 2: return {"GET", "/api/payroll?month=2026-11", ""};
    case 3: return {"GET", "/api/dashboard/analytics", ""};
    case 4: return {"GET", "/api/attendance/list?from=2026-11-01&to=2026-11-30", ""};
    default: return {"GET", "/api/employees/list", ""};
  }
}

struct Round {
  long requests = 0, failed = 0;
  double rssMB = 0;
};

// The clients' side of a round, run in a process of its own (`--clients`), so that the
// answers they read and the memory their threads keep are not counted as the service's.
// Prints "DONE <requests> <failed>". The heavy clients send the heavy mix alone, with no
// side task.
int runClients(int port, const std::string& token, std::chrono::seconds length, bool heavy) {
  std::atomic<long> requests{0}, failed{0};
  std::atomic<bool> stop{false};
  auto until = Clock::now() + length;
  const httplib::Headers session{{"X-MIVAK-SESSION", token}};
  auto send = [&](const Call& call) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(std::chrono::seconds(300));
    httplib::Result r = call.method == "GET"
                            ? cli.Get(call.target, session, [](const char*, std::size_t) { return true; })
                            : cli.Post(call.target, session, call.body, "application/x-www-form-urlencoded");
    ++requests;
    if ((!r || r->status != 200) && failed++ < 5)
      std::fprintf(stderr, "%s %s answered %d\n", call.method.c_str(), call.target.c_str(), r ? r->status : -1);
  };
  std::vector<std::thread> clients;
  // MIVAK_MEMORY_CLIENTS sets fewer (or more) heavy clients: one alone shows what one
  // request holds.
  const int clientCount = heavy ? positiveFrom("MIVAK_MEMORY_CLIENTS", kClients) : kClients;
  for (int c = 0; c < clientCount; ++c) {
    clients.emplace_back([&, c] {
      for (std::size_t turn = static_cast<std::size_t>(c); Clock::now() < until; ++turn)
        send(heavy ? heavyCallFor(turn) : callFor(turn, c));
    });
  }
  // Beside the clients: a backup and a workbook export in turn, one at a time.
  std::thread side([&] {
    for (std::size_t turn = 0; !stop && !heavy; ++turn) {
      send(turn % 2 ? Call{"GET", "/api/employees/export", ""} : Call{"POST", "/api/backup/now", ""});
    }
  });
  for (auto& t : clients) t.join();
  stop = true;
  side.join();
  std::printf("DONE %ld %ld\n", requests.load(), failed.load());
  return 0;
}

Round loadRound(bench::SeededApp& served, const std::string& self, std::chrono::seconds length, bool heavy = false) {
  ::setenv("MIVAK_MEMORY_TOKEN", served.token().c_str(), 1);
  std::string cmd = "'" + self + "' " + (heavy ? "--heavy-clients " : "--clients ") + std::to_string(served.port()) +
                    " " + std::to_string(length.count());
  Round round;
  round.failed = 1;  // unless the clients say otherwise
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) std::sscanf(line, "DONE %ld %ld", &round.requests, &round.failed);
    if (::pclose(p) != 0) round.failed = std::max(round.failed, 1L);
  }
  ::unsetenv("MIVAK_MEMORY_TOKEN");
  round.rssMB = bench::statusMB("VmRSS:");
  return round;
}

struct Figures {
  double idleMB = 0, afterIdleMB = 0;
  std::vector<Round> rounds;
  long failed() const {
    long n = 0;
    for (const auto& r : rounds) n += r.failed;
    return n;
  }
};

Figures measure(const std::string& self) {
  bench::SeededApp served(
      [](AppOptions& opts) {
        opts.now = [] { return std::chrono::sys_days(std::chrono::year(2026) / 11 / 30) + std::chrono::hours(10); };
      },
      seed);
  auto round = std::chrono::seconds(positiveFrom("MIVAK_MEMORY_SECONDS", 40));
  auto idle = std::chrono::seconds(positiveFrom("MIVAK_MEMORY_IDLE_SECONDS", 10));
  // The served App settles first: its workers' first runs are part of idle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Figures f;
  f.idleMB = bench::statusMB("VmRSS:");
  for (int i = 0; i < kRounds; ++i) {
    f.rounds.push_back(loadRound(served, self, round));
    std::printf("  round %d: %ld requests (%.0f/s), %ld failed, %.0f MB resident\n", i + 1, f.rounds.back().requests,
                f.rounds.back().requests / static_cast<double>(round.count()), f.rounds.back().failed,
                f.rounds.back().rssMB);
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(idle);
  f.afterIdleMB = bench::statusMB("VmRSS:");
  return f;
}

// The line --compare reads back from each child.
void printFiguresLine(const char* allocator, const Figures& f) {
  std::printf("FIGURES %s %.1f %.1f %.1f %.1f %.1f %ld %ld %ld %ld\n", allocator, f.idleMB, f.rounds[0].rssMB,
              f.rounds[1].rssMB, f.rounds[2].rssMB, f.afterIdleMB, f.rounds[0].requests, f.rounds[1].requests,
              f.rounds[2].requests, f.failed());
}

int runOne(const std::string& self) {
  const char* allocator = allocatorInUse();
  std::printf("memory under load, allocator %s, %d clients, %d rounds:\n", allocator, kClients, kRounds);
  std::fflush(stdout);
  Figures f = measure(self);
  double aboveIdle = f.afterIdleMB - f.idleMB, overRound2 = f.afterIdleMB - f.rounds[1].rssMB;
  std::printf("  idle before the load %.0f MB; after %d s idle %.0f MB\n", f.idleMB,
              positiveFrom("MIVAK_MEMORY_IDLE_SECONDS", 10), f.afterIdleMB);
  std::printf("  above idle: %.0f MB (goal <= %.0f) %s\n", aboveIdle, kAboveIdleGoalMB,
              aboveIdle <= kAboveIdleGoalMB ? "ok" : "OVER");
  std::printf("  more than after round 2: %.0f MB (goal <= %.0f) %s\n", overRound2, kAfterRound2GoalMB,
              overRound2 <= kAfterRound2GoalMB ? "ok" : "OVER");
  printFiguresLine(allocator, f);
  return f.failed() == 0 ? 0 : 1;
}

// Runs each allocator's program and prints their figures side by side.
int compare(const std::string& self) {
  std::string dir = std::filesystem::path(self).parent_path().string();
  std::vector<std::vector<std::string>> rows;
  int rc = 0;
  for (const char* name : {"glibc", "jemalloc", "mimalloc"}) {
    std::string program = dir + "/memory_bench_" + name;
    std::printf("running %s\n", program.c_str());
    std::fflush(stdout);
    FILE* p = ::popen(("'" + program + "'").c_str(), "r");
    if (!p) return 1;
    char line[512];
    std::vector<std::string> row;
    while (std::fgets(line, sizeof line, p)) {
      std::fputs(line, stdout);
      std::fflush(stdout);
      std::string l(line);
      if (l.rfind("FIGURES ", 0) != 0) continue;
      row.clear();
      std::size_t at = 8;
      while (at < l.size()) {
        std::size_t end = l.find_first_of(" \n", at);
        if (end == std::string::npos) end = l.size();
        if (end > at) row.push_back(l.substr(at, end - at));
        at = end + 1;
      }
    }
    if (::pclose(p) != 0) rc = 1;
    if (row.size() == 10) rows.push_back(row);
  }
  std::printf("\n%-9s %8s %8s %8s %8s %9s %10s %10s %10s %6s\n", "allocator", "idle MB", "round 1", "round 2",
              "round 3", "idle 10s", "req r1", "req r2", "req r3", "failed");
  for (const auto& r : rows) {
    std::printf("%-9s %8s %8s %8s %8s %9s %10s %10s %10s %6s\n", r[0].c_str(), r[1].c_str(), r[2].c_str(),
                r[3].c_str(), r[4].c_str(), r[5].c_str(), r[6].c_str(), r[7].c_str(), r[8].c_str(), r[9].c_str());
  }
  return rc;
}


// One run of the heavy load in this process: the service with `slots` heavy requests at
// once (0: no bound, as before the bound; "default": the service's own), one round, then
// the idle time. Prints "HEAVY <idle> <peak> <after idle> <requests> <failed> <slots>".
int runHeavyOne(const std::string& self, const std::string& slots) {
  bench::SeededApp served(
      [&](AppOptions& opts) {
        opts.now = [] { return std::chrono::sys_days(std::chrono::year(2026) / 11 / 30) + std::chrono::hours(10); };
        if (slots != "default") opts.heavyRequests = static_cast<std::size_t>(std::atoi(slots.c_str()));
      },
      seedHeavy);
  auto length = std::chrono::seconds(positiveFrom("MIVAK_MEMORY_SECONDS", 40));
  auto idle = std::chrono::seconds(positiveFrom("MIVAK_MEMORY_IDLE_SECONDS", 10));
  // MIVAK_MEMORY_DUMP names a folder for the answer of each heavy route, to compare builds.
  if (const char* dump = std::getenv("MIVAK_MEMORY_DUMP")) {
    httplib::Client cli("127.0.0.1", served.port());
    cli.set_read_timeout(std::chrono::seconds(300));
    for (std::size_t i = 0; i < 6; ++i) {
      auto r = cli.Get(heavyCallFor(i).target, {{"X-MIVAK-SESSION", served.token()}});
      std::ofstream(std::string(dump) + "/heavy" + std::to_string(i + 1) + ".json", std::ios::binary)
          << (r ? r->body : std::string("no answer"));
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idleMB = bench::statusMB("VmRSS:");
  bench::resetPeakMemory();
  Round r = loadRound(served, self, length, true);
  const double peakMB = bench::statusMB("VmHWM:");
  std::this_thread::sleep_for(idle);
  std::printf("HEAVY %.1f %.1f %.1f %ld %ld %zu\n", idleMB, peakMB, bench::statusMB("VmRSS:"), r.requests, r.failed,
              served.app().heavyGate->slots());
  return r.failed == 0 ? 0 : 1;
}

// Runs the heavy load without the bound and with it, each in a process of its own, and
// prints the two side by side.
int compareHeavy(const std::string& self) {
  struct Side {
    const char* label;
    const char* slots;
    double idle = 0, peak = 0, after = 0;
    long requests = 0, failed = -1;
    std::size_t bound = 0;
  };
  Side sides[] = {{"unbounded", "0"}, {"bounded", "default"}};
  int rc = 0;
  for (Side& s : sides) {
    std::printf("heavy reads, %s: %d clients, %d employees, a month of punches\n", s.label, kClients,
                kHeavyEmployees);
    std::fflush(stdout);
    FILE* p = ::popen(("'" + self + "' --heavy-one " + s.slots).c_str(), "r");
    if (!p) return 1;
    char line[512];
    while (std::fgets(line, sizeof line, p))
      std::sscanf(line, "HEAVY %lf %lf %lf %ld %ld %zu", &s.idle, &s.peak, &s.after, &s.requests, &s.failed, &s.bound);
    if (::pclose(p) != 0 || s.failed != 0) rc = 1;
  }
  const int seconds = positiveFrom("MIVAK_MEMORY_SECONDS", 40);
  std::printf("\n%-10s %6s %8s %8s %10s %10s %10s %7s\n", "heavy", "bound", "idle MB", "peak MB", "above idle",
              "idle after", "requests", "failed");
  for (const Side& s : sides) {
    std::printf("%-10s %6zu %8.0f %8.0f %10.0f %10.0f %10ld %7ld\n", s.label, s.bound, s.idle, s.peak, s.peak - s.idle,
                s.after, s.requests, s.failed);
  }
  const Side &before = sides[0], &after = sides[1];
  std::printf("  bounded peak above idle: %.0f MB (goal <= %.0f) %s\n", after.peak - after.idle, kHeavyPeakGoalMB,
              after.peak - after.idle <= kHeavyPeakGoalMB ? "ok" : "OVER");
  std::printf("  requests in %d s: %ld bounded, %ld unbounded (goal: at least as many) %s\n", seconds,
              after.requests, before.requests, after.requests >= before.requests ? "ok" : "FEWER");
  return rc;
}

}  // namespace
}  // namespace mivak

int main(int argc, char** argv) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string self = ec ? std::string(argv[0]) : exe.string();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--compare") return mivak::compare(self);
  if (mode == "--heavy") return mivak::compareHeavy(self);
  if (argc > 2 && mode == "--heavy-one") return mivak::runHeavyOne(self, argv[2]);
  if (argc > 3 && (mode == "--clients" || mode == "--heavy-clients")) {
    const char* token = std::getenv("MIVAK_MEMORY_TOKEN");
    return mivak::runClients(std::atoi(argv[2]), token ? token : "", std::chrono::seconds(std::atoi(argv[3])),
                             mode == "--heavy-clients");
  }
  return mivak::runOne(self);
}
