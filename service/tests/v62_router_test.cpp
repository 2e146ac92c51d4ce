// The version-6.2 router: its order against the main table and its inline handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "build_config.h"
#include "db/convert.h"
#include "http/value_limits.h"
#include "support/accounts.h"
#include "support/fake_service.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::addUser;
using testing::FakeService;
using testing::TestServer;

// Sends requests to a TestServer and checks the answers along with the rows, settings, audit
// entries and sessions they leave. V62Test covers the router's order and its own handlers, signs
// in as the administrator when it is built and has a clock that a test can freeze. GeocodeTest
// points the place search at a local fake, whose answer has to be set before the search is sent.
// Member order matters in both fixtures: what the options callback uses is declared before the
// server, and the login comes after it.
class V62Test : public ::testing::Test {
 protected:
  // The App's clock: the computer's, until a test pins it (seconds since the epoch).
  std::atomic<std::int64_t> pinnedSeconds{0};
  TestServer srv{[this](AppOptions& o) {
    // The pin is looked up on every call, so a test can set it while the server is running. Zero
    // means not pinned. The value is loaded once, so that the test for zero and the time returned
    // agree even if it changes in between.
    o.now = [this] {
      std::int64_t p = pinnedSeconds.load();
      return p ? TimePoint(std::chrono::seconds(p)) : std::chrono::system_clock::now();
    };
  }};
  std::string admin = srv.login("admin", build::kDefaultAdminPassword);

  // Creates the account and signs in with the password addUser gives when none is named. User
  // names must differ within a test.
  std::string loginAs(const std::string& name, const std::string& role, const std::string& perms) {
    addUser(srv.app(), {.username = name, .role = role, .permissions = perms});
    return srv.login(name, "secret-1");
  }
  // A failed insert is recorded as a test failure and gives 0, but the test goes on: a fatal
  // assertion cannot be used in a function that returns a value.
  std::int64_t addEmployee(const std::string& code, bool active = true) {
    auto id = srv.app().db->Exec("INSERT INTO employees(employee_code,name_ar,is_active) VALUES(?,?,?)",
                                 {code, "موظف " + code, active});
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  // The marker tells a key that was never stored from one stored with an empty value.
  std::string setting(const std::string& key) {
    auto s = srv.app().getSettings();
    auto it = s.find(key);
    return it == s.end() ? "<absent>" : it->second;
  }
};

TEST_F(V62Test, PrefixRowsAndFallThrough) {
  // A main-table row under the calendar prefix is never reached: the version-6.2 prefix row
  // of the calendar answers every such path, unknown sub-paths with 404.
  auto tag = [](const char* name) {
    // The answer carries a "by" key, so its absence in the checks below proves that this handler
    // did not run.
    return [name](App&, Response& w, Request& r, const Session&) { writeOK(w, Json{{"by", name}, {"path", r.path}}); };
  };
  srv.app().routes.main.add("/api/calendar/x", Guard::anySession(), tag("main"));
  struct Case {
    const char* path;
    int status;
    const char* key;  // a key only the expected handler answers
  } cases[] = {
      {"/api/calendar", 200, "months"},
      {"/api/calendarX", 404, "error"},
      {"/api/calendar/x", 404, "error"},  // never reaches the main table
      {"/api/payroll", 200, "rows"},      // no version-6.2 row: the main table's
  };
  // The prefix is compared as plain text, with no slash needed after it: "/api/calendarX" also
  // lands on the calendar row and gets its 404. "/api/payroll" has longer paths in the version-6.2
  // table but no row of its own there, so it falls through to the main table.
  for (const auto& c : cases) {
    auto r = srv.get(c.path, admin);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_TRUE(r.json().contains(c.key)) << c.path << " " << r.body;
    EXPECT_FALSE(r.json().contains("by")) << c.path;
  }
  // Without a token even an unknown path gives 401, so a caller who is not signed in cannot tell
  // which paths exist.
  EXPECT_EQ(srv.get("/api/calendarX").status, 401) << "the session check comes first";
}

TEST_F(V62Test, AdminOnlyRoutesRefuseTheWildcardList) {
  // A plain user whose permission list is "*": enough for guards that ask for a permission, not
  // for those that ask for the admin role.
  std::string star = loginAs("star", "user", "*");
  for (const char* path : {"/api/users/meta", "/api/mobile/devices", "/api/smart/sites/branch"}) {
    auto r = srv.get(path, star);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.json()["error"], "admin_only") << path;
    EXPECT_EQ(srv.get(path, admin).status, 200) << path;
  }
  EXPECT_EQ(srv.get("/api/requests/balances", star).status, 200) << "but it passes permission guards";
}

TEST_F(V62Test, HRSettingsSaveKeepsOnlyHRKeysFromTheBody) {
  // The prefix and 58 letters make 61 characters, a length that is not stored; key60 is one
  // shorter.
  std::string key61 = "hr_" + std::string(58, 'k');
  std::string key60 = "hr_" + std::string(57, 'k');
  // Seven fields are sent and five are saved: currency is not an HR key and key61 is too long.
  // Both are skipped without failing the request, and the blanks around the value of hr_x are
  // trimmed.
  auto r = srv.post("/api/hr/settings/save",
                    {{"hr_x", " 1 "}, {"insurance_rate", "2"}, {"tax_free", "3"}, {"expected_work_days", "20"},
                     {"payroll_egypt_rules", "0"}, {"currency", "USD"}, {key61, "9"}},
                    admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["saved"], 5);
  EXPECT_EQ(setting("hr_x"), "1");
  EXPECT_EQ(setting("payroll_egypt_rules"), "0");
  EXPECT_EQ(setting("currency"), "EGP");
  EXPECT_EQ(setting(key61), "<absent>");

  // The body is empty, and hr_y has the same form as the hr_x accepted above, so only its place in
  // the query keeps it out.
  auto q = srv.post("/api/hr/settings/save?hr_y=5&" + key60 + "=1", {}, admin);
  EXPECT_EQ(q.json()["saved"], 0) << "query fields store nothing";
  EXPECT_EQ(setting("hr_y"), "<absent>");
  // Two entries, because a save that stored nothing is recorded too. The details hold the number
  // of saved keys, 5 for the first.
  auto audit = srv.app().db->Query("SELECT details FROM audit_logs WHERE action='HR_SETTINGS' ORDER BY id");
  ASSERT_TRUE(audit && audit->size() == 2);
  EXPECT_EQ(db::str((*audit)[0], "details"), "5");
}

// The penalty list takes only the shape the HR page writes: a JSON list of a name and a
// number of days; anything else is refused and the stored list stays.
TEST_F(V62Test, PenaltyListIsAListOfNamesAndDays) {
  const std::string good = R"([{"n":"غياب بدون إذن","d":1},{"n":"تأخير","d":0.25}])";
  // Some hundred rows stay within the list's bound; the bound itself is kept.
  std::string many = "[";
  // The raw strings are split around the running number, and every element but the first gets a
  // comma in front. For i = 1 the part added ends in 1","d":0.5}.
  for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + R"({"n":"مخالفة رقم )" + std::to_string(i) + R"(","d":0.5})";
  many += "]";
  // Filled until it reaches the bound and then closed with one more element, since the loop leaves
  // a trailing comma. The result is well-formed JSON, so its length is the only reason to refuse
  // it.
  std::string tooLong = "[";
  while (tooLong.size() < kMaxSettingList) tooLong += R"({"n":"xxxxxxxxxxxxxxxxxxxxxxxx","d":1},)";
  tooLong += R"({"n":"x","d":1}])";
  // The rows mark the edges of the rule: 366 days pass and 366.5 do not, a negative number or one
  // sent as text is refused, and so are an empty name, a missing or extra key and an escaped NUL.
  // An empty value is accepted just like an empty list.
  struct Case {
    std::string value;
    int status;
    std::string error;
  } cases[] = {
      {good, 200, ""},
      {"", 200, ""},
      {"[]", 200, ""},
      {many, 200, ""},
      {R"([{"n":"x","d":40}])", 200, ""},
      {R"([{"n":"x","d":366}])", 200, ""},
      {R"([{"n":"x","d":366.5}])", 400, "invalid_hr_penalties"},
      {"ab", 400, "invalid_hr_penalties"},
      {R"({"n":"x","d":1})", 400, "invalid_hr_penalties"},
      {R"([{"n":"x"}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"","d":1}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"x","d":"1"}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"x","d":-1}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"x","d":1e308}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"x","d":1,"js":"<script>"}])", 400, "invalid_hr_penalties"},
      {R"([{"n":"a\u0000b","d":1}])", 400, "invalid_hr_penalties"},
      {tooLong, 400, "text_too_long"},
  };
  // The last value that was accepted. After a refusal the stored setting must still equal it, so
  // the order of the cases matters: the refused ones at the end are all compared with the 366-day
  // list.
  std::string kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    auto r = srv.post("/api/hr/settings/save", {{"hr_penalties", c.value}}, admin);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 200) kept = c.value;
    else EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(setting("hr_penalties"), kept);
  }
}

// Either of the two manage permissions is enough, while the matching view permissions are not.
// This guard answers "forbidden", unlike the single-permission guards with their
// "permission_denied".
TEST_F(V62Test, HRSettingsSaveNeedsEitherPermission) {
  struct Case {
    const char* perms;
    int status;
  } cases[] = {{"payroll.manage", 200}, {"settings.manage", 200}, {"payroll.view,settings.view", 403}, {"", 403}};
  int n = 0;
  for (const auto& c : cases) {
    std::string t = loginAs("hr" + std::to_string(n++), "user", c.perms);
    auto r = srv.post("/api/hr/settings/save", {{"hr_payday", "25"}}, t);
    EXPECT_EQ(r.status, c.status) << c.perms;
    if (c.status == 403) {
      EXPECT_EQ(r.json()["error"], "forbidden");
    }
  }
}

TEST_F(V62Test, RequestsCreateByHR) {
  std::int64_t emp = addEmployee("E1");
  // An employee id of 0 counts as a missing field, not as an unknown employee.
  auto bad = srv.post("/api/requests/create", {{"employee_id", "0"}, {"request_type", "leave"}}, admin);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "required_fields");
  EXPECT_EQ(srv.post("/api/requests/create", {{"employee_id", std::to_string(emp)}}, admin).status, 400);

  // The type is one of the request types and the days a number; a refusal stores nothing.
  for (const auto& [field, value, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"request_type", "vacation?", "invalid_request_type"}, {"days", "abc", "invalid_days"}}) {
    // Built anew for each case with valid values, and then one field is replaced or added, so the
    // refusal can only come from that field.
    std::map<std::string, std::string> form{
        {"employee_id", std::to_string(emp)}, {"request_type", "overtime"}, {"from_date", "2025-03-01"}};
    form[field] = value;
    auto refused = srv.post("/api/requests/create", form, admin);
    EXPECT_EQ(refused.status, 400) << field;
    EXPECT_EQ(refused.json()["error"], error);
  }
  // Covers the refusals before the loop as well: none of them may have left a row.
  EXPECT_EQ(srv.app().db->Query("SELECT id FROM employee_requests")->size(), 0u);

  // Neither days nor an end date is sent; the row must then hold 0 days and the start date as its
  // end.
  auto r = srv.post("/api/requests/create",
                    {{"employee_id", std::to_string(emp)}, {"request_type", "overtime"}, {"from_date", "2025-03-01"},
                     {"hours", "1.5"}, {"details", "family"}},
                    admin);
  ASSERT_EQ(r.status, 200) << r.body;
  auto rows = srv.app().db->Query("SELECT * FROM employee_requests WHERE id=?", {r.json()["id"].get<std::int64_t>()});
  ASSERT_TRUE(rows && rows->size() == 1);
  const auto& row = rows->front();
  EXPECT_EQ(db::str(row, "request_type"), "overtime");
  EXPECT_EQ(db::str(row, "to_date"), "2025-03-01") << "an empty end is the start";
  EXPECT_EQ(db::f64(row, "days"), 0);
  EXPECT_EQ(db::f64(row, "hours"), 1.5);
  // The handler puts a fixed Arabic note in front of the details to mark a request entered by HR.
  EXPECT_EQ(db::str(row, "details"), "بواسطة الموارد البشرية: family");
  EXPECT_EQ(db::str(row, "status"), "pending");

  // The form itself is complete and valid, so the check reaches the employee lookup and gives 404
  // rather than 400.
  auto missing = srv.post("/api/requests/create",
                          {{"employee_id", "999"}, {"request_type", "leave"}, {"from_date", "2025-03-01"}}, admin);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "employee_not_found");
}

TEST_F(V62Test, BalancesOfActiveEmployees) {
  std::int64_t plain = addEmployee("P1");
  std::int64_t withRow = addEmployee("R1");
  addEmployee("OFF", false);
  // The App's clock stands still from here, so the year the test expects and the year the
  // answer reads cannot differ at New Year.
  std::time_t frozen = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  pinnedSeconds = frozen;
  std::tm tm{};
  // The year is taken in local time, and tm_year counts from 1900.
  localtime_r(&frozen, &tm);
  int year = tm.tm_year + 1900;
  std::string y = std::to_string(year);
  auto& db = *srv.app().db;
  ASSERT_TRUE(db.Exec("INSERT INTO employee_leave_balances(employee_id,leave_year,entitled_days,carry_days) VALUES(?,?,30,2.5)",
                      {withRow, year}));
  // Only the first request counts as used: it is approved, a leave and of this year. The others
  // each miss one of these, being pending, a permission or from the year before. That gives 3 days
  // used and 30 + 2.5 - 3 = 29.5 remaining.
  for (auto [from, days, status, type] : {std::tuple{y + "-02-01", 3, "approved", "leave"},
                                           {y + "-05-01", 2, "pending", "leave"},
                                           {y + "-06-01", 4, "approved", "permission"},
                                           {std::to_string(year - 1) + "-12-30", 5, "approved", "leave"}}) {
    ASSERT_TRUE(db.Exec("INSERT INTO employee_requests(employee_id,request_type,from_date,days,status) VALUES(?,?,?,?,?)",
                        {withRow, type, from, days, status}));
  }

  // Finds the employee's row and returns after checking it, so the failure at the end is reached
  // only when there is none. The entitlement is passed as Json so that whole and fractional
  // numbers can both be compared.
  auto check = [&](const Json& j, std::int64_t id, const Json& entitled, double carry, double used, double remaining) {
    for (const auto& row : j["rows"]) {
      if (row["employee_id"] != id) continue;
      EXPECT_TRUE(row["entitled"].is_number()) << id << ": " << row.dump();
      EXPECT_EQ(row["entitled"], entitled) << id;
      EXPECT_EQ(row["carry"].get<double>(), carry) << id;
      EXPECT_EQ(row["used"].get<double>(), used) << id;
      EXPECT_EQ(row["remaining"].get<double>(), remaining) << id;
      return;
    }
    ADD_FAILURE() << "no row for " << id;
  };
  Json j = srv.get("/api/requests/balances", admin).json();
  EXPECT_EQ(j["year"], year);
  EXPECT_EQ(j["rows"].size(), 2u) << "inactive employees have no row";
  check(j, plain, 21, 0, 0, 21);  // a number like the stored ones
  check(j, withRow, 30, 2.5, 3, 29.5);

  // Zero, text and a negative number are unusable as yearly leave, and the entitlement falls back
  // to 21. This shows on the employee without a balance row, who depends on the setting.
  for (const char* bad : {"0", "abc", "-4"}) {
    ASSERT_TRUE(srv.app().setSettings({{"hr_leave_annual", bad}}));
    check(srv.get("/api/requests/balances", admin).json(), plain, 21, 0, 0, 21);
  }
  ASSERT_TRUE(srv.app().setSettings({{"hr_leave_annual", " 25.5 "}}));
  check(srv.get("/api/requests/balances", admin).json(), plain, 25.5, 0, 0, 25.5);
}

TEST_F(V62Test, MobileDevicesListAndRevoke) {
  std::int64_t emp = addEmployee("M1");
  auto& db = *srv.app().db;
  auto older = db.Exec("INSERT INTO employee_mobile_devices(employee_id,device_token,device_name,platform,last_seen_at)"
                       " VALUES(?,'h1','Phone A','android','2025-01-01 10:00:00')", {emp});
  auto newer = db.Exec("INSERT INTO employee_mobile_devices(employee_id,device_token,device_name,platform,last_seen_at)"
                       " VALUES(?,'h2','Phone B','ios','2025-02-01 10:00:00')", {emp});
  ASSERT_TRUE(older && newer);
  Json j = srv.get("/api/mobile/devices", admin).json();
  ASSERT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["rows"][0]["device_name"], "Phone B") << "newest first";
  EXPECT_EQ(j["rows"][0]["employee_code"], "M1");
  // The token identifies the device, so the list must not hand it out.
  EXPECT_FALSE(j["rows"][0].contains("device_token"));

  // A POST to the path that lists the devices revokes the one named by id; the list is read again
  // to see that only the other is left.
  auto r = srv.post("/api/mobile/devices", {{"id", std::to_string(*newer)}}, admin);
  EXPECT_EQ(r.json(), (Json{{"ok", true}}));
  j = srv.get("/api/mobile/devices", admin).json();
  ASSERT_EQ(j["rows"].size(), 1u);
  EXPECT_EQ(j["rows"][0]["device_name"], "Phone A");
  auto audit = db.Query("SELECT entity_id FROM audit_logs WHERE action='MOBILE_DEVICE_REVOKE'");
  ASSERT_TRUE(audit && audit->size() == 1);
  EXPECT_EQ(db::str(audit->front(), "entity_id"), std::to_string(*newer));
}

TEST_F(V62Test, UsersMetaAndSiteBranch) {
  std::int64_t id = addUser(srv.app(), {.username = "clerk"});
  std::string clerk = srv.login("clerk", "secret-1");
  auto r = srv.post("/api/users/meta", {{"id", std::to_string(id)}, {"branch_scope", "Cairo"}, {"role_preset", "hr"}},
                    admin);
  EXPECT_EQ(r.json(), (Json{{"ok", true}}));
  Json rows = srv.get("/api/users/meta", admin).json()["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(encodeJSON(rows[1]), encodeJSON(Json{{"id", id}, {"branch_scope", "Cairo"}, {"role_preset", "hr"}}));
  auto perms = srv.app().db->Query("SELECT permissions FROM users WHERE id=?", {id});
  EXPECT_EQ(db::str(perms->front(), "permissions"), "") << "a preset grants nothing";
  EXPECT_EQ(srv.get("/api/auth/me", clerk).status, 401) << "a new scope ends the account's sessions";
  EXPECT_EQ(srv.get("/api/auth/me", admin).status, 200);

  // The change of scope ended the earlier session, so a new one is needed to see whether the next
  // save keeps it.
  clerk = srv.login("clerk", "secret-1");
  // The blanks are trimmed before comparing, so " Cairo " equals the stored scope and only the
  // preset changes.
  EXPECT_EQ(srv.post("/api/users/meta", {{"id", std::to_string(id)}, {"branch_scope", " Cairo "}, {"role_preset", "branch"}},
                     admin)
                .json(),
            (Json{{"ok", true}}));
  EXPECT_EQ(srv.get("/api/auth/me", clerk).status, 200) << "the same scope and another preset keep them";

  auto site = srv.app().db->Exec(
      "INSERT INTO smart_attendance_sites(name,latitude,longitude) VALUES('Gate',30.0,31.2)");
  ASSERT_TRUE(site);
  EXPECT_EQ(srv.post("/api/smart/sites/branch", {{"id", std::to_string(*site)}, {"branch", "Giza"}}, admin).json(),
            (Json{{"ok", true}}));
  auto b = srv.app().db->Query("SELECT branch FROM smart_attendance_sites WHERE id=?", {*site});
  EXPECT_EQ(db::str(b->front(), "branch"), "Giza");
  // An id that matches no site is still answered with ok.
  EXPECT_EQ(srv.post("/api/smart/sites/branch", {{"id", "999"}, {"branch", "X"}}, admin).json()["ok"], true);
}

// The place search against a loopback fake of the search service.
class GeocodeTest : public ::testing::Test {
 protected:
  FakeService fake{nullptr};
  // The short limit lets the test with a silent service finish quickly.
  TestServer srv{[this](AppOptions& o) {
    o.outside.geocodeSearchURL = fake.url("/search");
    o.outside.geocodeLimit = std::chrono::milliseconds(400);
  }};
  std::string token = srv.login("admin", build::kDefaultAdminPassword);

  // The query goes into the URL as it is, so callers must percent-encode it themselves.
  testing::HttpResult search(const std::string& q) { return srv.get("/api/smart/geocode-search?q=" + q, token); }
  void answer(int status, std::string body) {
    // Status and body are captured by value because the handler runs later, when the arguments of
    // this call are gone.
    fake.setHandler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
};

TEST_F(GeocodeTest, PassesPlacesThrough) {
  // The second place lacks a longitude and a name: it is kept, with null for both. The display
  // name is passed on as "name", coordinates stay text and other fields such as osm_id are
  // dropped.
  answer(200, R"([{"display_name":"Tahrir, Cairo","lat":"30.04","lon":"31.23","osm_id":1},{"lat":"1"}])");
  auto r = search("Tahrir%20Square");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["rows"], Json::parse(R"([{"lat":"30.04","lon":"31.23","name":"Tahrir, Cairo"},
                                              {"lat":"1","lon":null,"name":null}])"));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/search");
  // The text reaches the service decoded, so it was encoded exactly once on the way out.
  EXPECT_EQ(seen[0].get_param_value("q"), "Tahrir Square");
  EXPECT_EQ(seen[0].get_param_value("format"), "jsonv2");
  EXPECT_EQ(seen[0].get_param_value("limit"), "6");
  EXPECT_EQ(seen[0].get_param_value("countrycodes"), "eg,sa,ae,kw,qa,jo");
  EXPECT_EQ(seen[0].get_header_value("User-Agent"),
            std::string("MIVAK-Time-Attendance/6.2 (") + build::kGeocoderContact + ")");
}

TEST_F(GeocodeTest, UnusableAnswersGiveNoRows) {
  // A service that answers, however badly, gives 200 with an empty list. One element that is not
  // an object, like the 7, discards the whole list, including the good entry before it.
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {500, R"({"error":"Internal"})"},
      {200, "<html>busy</html>"},
      {200, R"([{"display_name":"cut off)"},
      {200, R"([{"display_name":"a"}, 7])"},
      {200, "[" + std::string(600000, ' ') + "]"},  // beyond the 512 KiB read
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = search("x");
    EXPECT_EQ(r.status, 200) << c.body.substr(0, 40);
    EXPECT_EQ(r.json()["rows"], Json::array()) << c.body.substr(0, 40);
  }
}

TEST_F(GeocodeTest, SilentOrMissingServiceIs502) {
  // The fake takes the request but does not answer, so the time limit has to end the wait. No
  // answer at all is a 502, unlike an unusable one, which gives an empty list.
  fake.setHandler([this](const httplib::Request&, httplib::Response&) { fake.hang(); });
  auto r = search("x");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json()["error"], "geocoder_unavailable");

  // Changed while the server is running, which works because the address is read for each search.
  srv.app().outside.geocodeSearchURL = "http://127.0.0.1:1/search";  // nothing listens there
  EXPECT_EQ(search("x").json()["error"], "geocoder_unavailable");
}

TEST_F(GeocodeTest, QueryLengthAndSource) {
  answer(200, "[]");
  EXPECT_EQ(search(std::string(200, 'a')).status, 200);
  // 200 characters are accepted and 201 are refused, with the same code as a missing query.
  auto r = search(std::string(201, 'a'));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "required_fields");
  // Two encoded blanks are trimmed to nothing and count as a missing query.
  EXPECT_EQ(search("%20%20").status, 400);
  EXPECT_EQ(srv.post("/api/smart/geocode-search", {{"q", "Cairo"}}, token).status, 400) << "q is read from the query only";
  // Only the search with 200 characters went out; the refused ones must be stopped before the
  // service is called.
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace mivak
