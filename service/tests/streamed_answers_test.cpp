// The long row answers (employee list, punch list, audit list, reports) go out in pieces as
// they are read: their bytes must equal the whole answer as it is built in memory, an error
// before the first byte must still be a JSON error answer, and a client that leaves in the
// middle of an answer must cost the service nothing but that answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "attendance_fixture.h"
#include "build_config.h"
#include "db/row_json.h"
#include "db/rows_text.h"
#include "http/server.h"
#include "records/employees.h"
#include "records/punches.h"
#include "support/file_io.h"
#include "system/backup.h"

namespace mivak {
namespace {

class StreamedAnswers : public testing::AttendanceFixture {
 protected:
  void SetUp() override {
    std::int64_t shift = addShift("09:00", "17:00");
    exec("INSERT INTO devices(name, ip, model, serial_number, branch) VALUES('بوابة \"1\"', '127.0.0.21', 'M', 'S1', 'North')");
    e1 = addEmployee("E1", shift, 4500.5);
    e2 = addEmployee("E2", nullptr, 0, 1, "North");
    e3 = addEmployee("E3", shift, 0, 0);
    exec("UPDATE employees SET name_en='Line\nbreak \\ \"q\"', photo_thumb_data='data:image/png;base64,QUJD', "
         "job_title=char(8232) WHERE id=?",
         {e1});
    punch(e1, "2025-06-01 09:20:00");
    punch(e1, "2025-06-01 17:45:30");
    punch(e1, "2025-06-02 09:00:00");
    punch(e1, "2025-06-02 16:30:00", "smart_face_location");
    punch(e1, "2025-06-03 09:10:00", "manual");
    punch(e2, "2025-06-01 09:00:00", "manual");
    punch(e2, "2025-06-01 17:00:00");
    punch(e3, "2025-06-01 09:00:00", "smart_face");
    exec("UPDATE attendance SET device_id=1, face_verified=1, face_distance=0.4123, latitude=24.7136, "
         "longitude=46.6753, location_accuracy=12.5, location_address='الرياض', notes='a\tb', "
         "evidence_photo_data='x' WHERE attendance_method LIKE 'smart%'");
    exec("UPDATE attendance SET attendance_method='' WHERE employee_id=? AND punch_time LIKE '2025-06-01%'", {e2});
  }
  std::int64_t e1 = 0, e2 = 0, e3 = 0;

  // The answer of a route as one whole JSON value, built from the rows the binding reads.
  std::string listAnswer(const std::string& sql, const db::Args& args, bool withCount) {
    auto rows = app().db->Query(sql, args);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    Json j = {{"ok", true}, {"rows", db::rowsJSON(rows ? *rows : db::Rows{})}};
    if (withCount) j["count"] = rows ? rows->size() : 0;
    auto text = encodeJSON(j);
    EXPECT_TRUE(text);
    return (text ? *text : "") + "\n";
  }
};

TEST_F(StreamedAnswers, ListsEqualTheWholeAnswer) {
  std::string tok = token("employees.view,attendance.view,audit.view");
  exec("INSERT INTO audit_logs(username, action, entity, entity_id, details) VALUES('hr', 'x', 'y', '1', 'é\"')");
  auto everyone = records::employeeListQuery("");
  auto search = records::employeeListQuery("E");
  auto none = records::employeeListQuery("no such text");
  auto month = records::punchListQuery("2025-06-01", "2025-06-30", 0);
  auto one = records::punchListQuery("", "", e1);
  struct Case {
    std::string target, sql;
    db::Args args;
    bool count;
  };
  const std::vector<Case> cases = {
      {"/api/employees/list", everyone.sql, everyone.args, true},
      {"/api/employees/list?q=E", search.sql, search.args, true},
      {"/api/employees/list?q=no%20such%20text", none.sql, none.args, true},
      {"/api/attendance/list?from=2025-06-01&to=2025-06-30", month.sql, month.args, false},
      {"/api/attendance/list?employee_id=" + std::to_string(e1), one.sql, one.args, false},
      {"/api/audit/list",
       "SELECT id, username, action, entity, entity_id, details, created_at FROM audit_logs ORDER BY id DESC LIMIT 2000",
       {}, false},
  };
  for (const auto& c : cases) {
    std::string want = listAnswer(c.sql, c.args, c.count);
    auto got = server().get(c.target, tok);
    EXPECT_EQ(got.status, 200) << c.target;
    EXPECT_EQ(got.body, want) << c.target;
    EXPECT_EQ(got.headers["content-type"], "application/json; charset=utf-8") << c.target;
    EXPECT_EQ(got.headers["cache-control"], "no-store") << c.target;
  }
}

// A float that JSON cannot hold (stored by an older build or by hand) is null in the
// streamed lists, as in the whole answers, so that one row fails the list for no one.
TEST_F(StreamedAnswers, StoredNonFiniteFloatsAreNull) {
  std::string tok = token("employees.view,attendance.view,audit.view");
  exec("UPDATE employees SET base_salary = 1e308 * 10 WHERE id=?", {e1});
  // (The engine keeps no NaN: inf - inf is stored as NULL.)
  exec("UPDATE attendance SET latitude = -1e308 * 10, longitude = 1e308 * 10 WHERE attendance_method='smart_face'");
  // The audit columns keep text: the value comes back as the text the engine made of it.
  exec("INSERT INTO audit_logs(username, action, entity, entity_id) VALUES('hr', 'x', 'y', 1e308 * 10)");
  struct Case {
    std::string target, field;
    std::function<bool(const Json&)> isRow;
  };
  const std::vector<Case> cases = {
      {"/api/employees/list", "base_salary", [&](const Json& r) { return r["id"] == e1; }},
      {"/api/attendance/list?from=2025-06-01&to=2025-06-30", "latitude",
       [](const Json& r) { return r["attendance_method"] == "smart_face"; }},
      {"/api/attendance/list?from=2025-06-01&to=2025-06-30", "longitude",
       [](const Json& r) { return r["attendance_method"] == "smart_face"; }},
      {"/api/audit/list", "", nullptr},
  };
  for (const auto& c : cases) {
    auto got = server().get(c.target, tok);
    ASSERT_EQ(got.status, 200) << c.target << " " << got.body.substr(0, 200);
    Json j = got.json();
    ASSERT_TRUE(j["rows"].is_array()) << c.target;
    if (!c.isRow) continue;
    int seen = 0;
    for (const auto& r : j["rows"]) {
      if (!c.isRow(r)) continue;
      ++seen;
      EXPECT_TRUE(r.contains(c.field) && r[c.field].is_null()) << c.target << " " << c.field << " " << r.value(c.field, Json()).dump();
    }
    EXPECT_EQ(seen, 1) << c.target;
  }
}

// A list longer than what is read ahead before the head is counted apart from its rows
// (the whole list through the indexes, a search by a second read): the count and the bytes
// stay those of the whole answer, with a hidden placeholder beside the rows, and the rows'
// text crossing many pieces of the stream.
TEST_F(StreamedAnswers, LongListsCountedApartEqualTheWholeAnswer) {
  std::string tok = token("employees.view");
  const std::string picture = "data:image/png;base64," + std::string(60 * 1024, 'Q') + "<\"\u0645\u0648>";
  for (int i = 0; i < 40; ++i) {
    exec("INSERT INTO employees(employee_code, name_ar, photo_thumb_data, is_active) VALUES(?, ?, ?, ?)",
         {"L" + std::to_string(i), "موظف طويل " + std::to_string(i), picture, i % 3 ? 1 : 0});
  }
  // What the punch import makes for an unknown terminal user: hidden from the list only.
  exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, is_active, photo_thumb_data) "
       "VALUES('77', '77', 'موظف 77', 0, ?)",
       {picture});
  auto everyone = records::employeeListQuery("");
  auto search = records::employeeListQuery("موظف");
  auto all = records::employeeListQuery("L");
  ASSERT_FALSE(everyone.countSql.empty());
  for (const auto& [target, q] : std::vector<std::pair<std::string, records::EmployeeListQuery>>{
           {"/api/employees/list", everyone}, {"/api/employees/list?q=%D9%85%D9%88%D8%B8%D9%81", search}, {"/api/employees/list?q=L", all}}) {
    std::string want = listAnswer(q.sql, q.args, true);
    ASSERT_GT(want.size(), db::RowsCursor::kCountAhead) << target;
    auto got = server().get(target, tok);
    EXPECT_EQ(got.status, 200) << target;
    EXPECT_EQ(got.body, want) << target;
  }
  EXPECT_EQ(server().get("/api/employees/list", tok).json()["count"], 43) << "E1-E3 and the 40, not the placeholder";
}

// The answers of every report type over the fixture, as they were when each report was
// built whole in memory (data/report_answers.txt: "### <target>" and the body's lines).
TEST_F(StreamedAnswers, ReportsEqualTheirRecordedBytes) {
  std::string tok = token("reports.view");
  const std::vector<std::string> targets = {
      "type=daily&from=2025-06-01&to=2025-06-07",   "type=late&from=2025-06-01&to=2025-06-07",
      "type=early&from=2025-06-01&to=2025-06-07",   "type=overtime&from=2025-06-01&to=2025-06-07",
      "type=summary&from=2025-06-01&to=2025-06-07", "type=monthly&from=2025-06-01&to=2025-06-30",
      "type=absence&from=2025-06-01&to=2025-06-07", "type=movements&from=2025-06-01&to=2025-06-07",
      "type=movements&from=2025-06-01&to=2025-06-07&employee_id=1",
      "type=shifts",                                "type=devices",
      "type=employees",
      "type=nothing&from=2025-06-01&to=2025-06-07", "type=daily",
  };
  const std::string path = std::string(MIVAK_SOURCE_DIR) + "/service/tests/data/report_answers.txt";
  std::map<std::string, std::string> recorded;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str(), name;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (line.starts_with("### ")) name = line.substr(4, line.size() - 5);
      else recorded[name] += line;
    }
  }
  std::string record;
  for (const auto& t : targets) {
    auto got = server().get("/api/reports/run?" + t, tok);
    EXPECT_EQ(got.status, 200) << t;
    EXPECT_EQ(got.body, recorded[t]) << t;
    record += "### " + t + "\n" + got.body;
  }
  // Writes the answers of this build where the variable says, to record them anew.
  if (const char* out = std::getenv("MIVAK_RECORD_REPORT_ANSWERS")) std::ofstream(out, std::ios::binary) << record;
}

// A loopback connection that sends one request and reads what comes back until the server
// ends the connection (or `keep` bytes have come, when it is given).
struct RawGet {
  int fd = -1;
  std::string got;
  // `receiveBuffer` > 0 makes the client's socket take that little before it stops the
  // service's sends (set before the connection, so that the window stays that small).
  RawGet(int port, const std::string& target, const std::string& token, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nX-MIVAK-SESSION: " + token +
                      "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  }
  ~RawGet() {
    if (fd >= 0) ::close(fd);
  }
  void read(std::size_t keep = std::string::npos) {
    char buf[16384];
    while (got.size() < keep) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return 0;
}

// A failure before the first row is the route's JSON error; one after the head went out
// ends the connection before the body's last chunk, so that no client can take the rows
// it got for the whole list.
TEST_F(StreamedAnswers, FailuresBeforeAndAfterTheFirstRow) {
  std::string tok = token("employees.view,attendance.view,reports.view");
  const std::string movements = "/api/reports/run?type=movements&from=2025-06-01&to=2025-06-07";
  // A terminal whose name the engine cannot read stands for a row that fails as it is read:
  // in the newest punch it fails before anything went out, in an older one after the first
  // rows did. The devices table is put behind a view whose name column runs json() over
  // that terminal's name, which is not JSON.
  const std::int64_t broken = 2;
  exec("INSERT INTO devices(id, name, ip, model, serial_number) VALUES(?, 'not json', '127.0.0.22', 'M', 'S2')",
       {broken});
  exec("UPDATE attendance SET device_id=? WHERE punch_time='2025-06-01 09:00:00' AND employee_id=?", {broken, e3});
  exec("ALTER TABLE devices RENAME TO devices_kept");
  exec("CREATE VIEW devices AS SELECT id, CASE WHEN id = " + std::to_string(broken) +
       " THEN json(name) ELSE name END AS name FROM devices_kept");
  RawGet late(server().port(), movements, tok);
  late.read();
  EXPECT_TRUE(late.got.starts_with("HTTP/1.1 200")) << late.got.substr(0, 200);
  EXPECT_NE(late.got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_FALSE(late.got.ends_with("0\r\n\r\n")) << "a cut answer ended as if whole";
  EXPECT_EQ(server().get(movements, tok).status, 0);  // a client sees a broken answer

  exec("UPDATE attendance SET device_id=? WHERE punch_time='2025-06-03 09:10:00'", {broken});
  Json early = getJSON(movements, tok, 500);
  EXPECT_EQ(early["error"], "internal_error");
  EXPECT_EQ(early["detail"], "malformed JSON");

  exec("ALTER TABLE employees RENAME TO employees_gone");
  struct Case {
    std::string target, error;
  };
  const std::vector<Case> cases = {
      {"/api/employees/list", "employee_list_failed"},
      {"/api/attendance/list", ""},
      {movements, ""},
  };
  for (const auto& c : cases) {
    Json j = getJSON(c.target, tok, 500);
    EXPECT_EQ(j["ok"], false) << c.target;
    EXPECT_TRUE(j["error"].is_string()) << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(j["error"], c.error) << c.target;
    }
  }
}

// A client that leaves in the middle of a long answer ends only its own connection: the
// worker that served it ends, and the next client gets the whole list.
TEST_F(StreamedAnswers, ClientLeavingMidAnswer) {
  std::string tok = token("employees.view");
  exec("UPDATE employees SET photo_thumb_data=? WHERE id=?", {std::string(8 << 20, 'A'), e1});
  const std::string want = server().get("/api/employees/list", tok).body;
  ASSERT_GT(want.size(), 8u << 20);
  const int before = threadCount();
  for (int i = 0; i < 3; ++i) {
    RawGet gone(server().port(), "/api/employees/list", tok);
    gone.read(64 * 1024);
    EXPECT_GE(gone.got.size(), 64u * 1024);
  }
  EXPECT_TRUE(testing::waitFor([&] { return threadCount() <= before; })) << threadCount() << " > " << before;
  EXPECT_EQ(server().get("/api/employees/list", tok).body, want);
}

// A client that stops reading does not keep the rows' read transaction open: the rest of
// a list of some megabytes is read ahead of it, so that a full checkpoint of what is
// written meanwhile does not wait for the client; the client still gets the whole answer.
TEST_F(StreamedAnswers, SlowClientHoldsNoSnapshot) {
  std::string tok = token("employees.view");
  for (int i = 0; i < 40; ++i) {
    exec("INSERT INTO employees(employee_code, name_ar, photo_thumb_data) VALUES(?, 'x', ?)",
         {"P" + std::to_string(i), std::string(300 * 1024, 'A')});
  }
  const std::string want = server().get("/api/employees/list", tok).body;
  RawGet slow(server().port(), "/api/employees/list", tok);
  slow.read(64 * 1024);
  exec("UPDATE employees SET name_en='later' WHERE id=?", {e1});
  EXPECT_TRUE(testing::waitFor([&] {
    auto ck = app().db->Query("PRAGMA wal_checkpoint(TRUNCATE)");
    return ck && !ck->empty() && std::get<std::int64_t>(ck->front().at("busy")) == 0;
  }));
  slow.read();
  EXPECT_TRUE(slow.got.ends_with("\r\n0\r\n\r\n"));
  EXPECT_GT(slow.got.size(), want.size());
  EXPECT_EQ(slow.got.find("later"), std::string::npos);  // the rows of the snapshot it began with
}

// A client that has stopped reading a list far longer than what is read ahead of it (a
// small receive buffer, then nothing) holds neither a restore nor the logins behind it:
// once the restore waits for the read connections, the answer gives its own back within a
// slice of its wait (here it is cut and its connection closed), so the restore and the logins
// sent meanwhile answer in seconds, not after the minute the stall limit allows. The cut
// answer never ends as if whole.
TEST(StreamedAnswerRestore, AStalledAnswerHoldsNeitherTheRestoreNorTheLogins) {
  testing::TestServer server;
  App& app = server.app();
  auto archive = createBackup(app.store(), "MANUAL");
  ASSERT_TRUE(archive) << archive.error();
  auto filled = app.db->Transaction([](db::SQLiteConn& c) -> Status {
    auto emp = c.Exec("INSERT INTO employees(employee_code, name_ar) VALUES('P1', 'x')");
    if (!emp) return std::unexpected(emp.error());
    for (int i = 0; i < 20000; ++i) {
      auto r = c.Exec("INSERT INTO attendance(employee_id, punch_time, notes, device_log_key) VALUES(?, ?, ?, ?)",
                      {*emp, fmt::format("2026-11-{:02} {:02}:{:02}:{:02}", i % 28 + 1, i / 3600 % 24, i / 60 % 60, i % 60),
                       std::string(2000, 'n'), fmt::format("k{}", i)});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
  ASSERT_TRUE(filled) << filled.error();
  auto session = [&] {
    return app.sessions
        ->New({{"id", std::int64_t{1}}, {"username", std::string("admin")}, {"role", std::string("admin")},
               {"permissions", std::string("*")}})
        .Token;
  };
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  RawGet stalled(server.port(), "/api/attendance/list", session(), 4096);
  stalled.read(64 * 1024);
  ASSERT_TRUE(stalled.got.starts_with("HTTP/1.1 200")) << stalled.got.substr(0, 200);
  // The service fills what the sockets hold and the read-ahead, then waits for the client.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::atomic<bool> restoring{true};
  testing::HttpResult restored;
  double restoreTook = 0;
  std::thread restore([&] {
    auto t0 = Clock::now();
    restored = server.post("/api/backup/restore-file", {{"name", std::filesystem::path(*archive).filename().string()}}, session());
    restoreTook = seconds(Clock::now() - t0);
    restoring = false;
  });
  std::vector<std::pair<int, double>> logins;
  while (restoring) {
    auto t0 = Clock::now();
    auto r = server.post("/api/auth/login", {{"username", "admin"}, {"password", build::kDefaultAdminPassword}});
    logins.emplace_back(r.status, seconds(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  restore.join();
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_LT(restoreTook, 30) << "the stall limit is 60 s";
  ASSERT_FALSE(logins.empty());
  for (const auto& [status, took] : logins) {
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 30);
  }
  auto left = app.db->Query("SELECT COUNT(*) AS n FROM attendance");
  ASSERT_TRUE(left);
  EXPECT_EQ(std::get<std::int64_t>(left->front().at("n")), 0) << "the archive's database is in place";
  stalled.read();
  EXPECT_FALSE(stalled.got.ends_with("\r\n0\r\n\r\n")) << "a cut answer ended as if whole";
  EXPECT_NE(testing::readFile(app.logger->path()).find("is being replaced and the client takes nothing"),
            std::string::npos);
}

}  // namespace
}  // namespace mivak
