// Hostile requests through the listening port: each is answered with its error, the
// service goes on answering, and nothing stored changes. What the front-end suites already
// send (path cleaning, gigabyte bodies, slow headers, foreign Host names, bad backup
// names) is not repeated here.
#include <gtest/gtest.h>

#include "build_config.h"
#include "db/convert.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::TestServer;

std::int64_t countOf(App& app, const std::string& sql) {
  auto rows = app.db->Query(sql);
  return rows && !rows->empty() ? db::asInt64(rows->front().begin()->second) : -1;
}

// A fingerprint of what the requests could have changed.
std::string storedState(App& app) {
  std::string s;
  for (const char* t : {"employees", "users", "settings", "branches", "departments"}) {
    s += t;
    s += '=' + std::to_string(countOf(app, std::string("SELECT COUNT(*) FROM ") + t)) + ';';
  }
  return s;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = server_.login("admin", build::kDefaultAdminPassword);
    ASSERT_NE(token_, "");
  }
  // The service still answers an ordinary request.
  void expectAlive() {
    auto r = server_.get("/api/system/info");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  TestServer server_;
  std::string token_;
};

TEST_F(HostileInput, StaticPathsNeverLeaveTheEmbeddedFiles) {
  const char* targets[] = {
      "/..%2f..%2f..%2f..%2fetc%2fpasswd",
      "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
      "/%252e%252e/%252e%252e/etc/passwd",
      "/..%5c..%5c..%5c..%5cetc%5cpasswd",
      "/web/..%c0%af..%c0%af..%c0%afetc/passwd",
      "/etc/passwd%00.js",
      "/employee/../../../../etc/passwd",
  };
  for (const char* t : targets) {
    auto r = testing::httpRequest(server_.port(), "GET", t);
    EXPECT_NE(r.status, 200) << t;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << t;
  }
  expectAlive();
}

TEST_F(HostileInput, OversizedHeadersAreRefused) {
  const std::string before = storedState(server_.app());
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"one header of 1 MB", {{"X-Filler", std::string(1 << 20, 'a')}}},
      {"a session header of 64 KB", {{"X-MIVAK-SESSION", std::string(64 << 10, 'f')}}},
      {"a cookie of 256 KB", {{"Cookie", "s=" + std::string(256 << 10, 'c')}}},
  };
  for (const auto& c : cases) {
    auto h = c.headers;
    h["X-MIVAK-SESSION"] = h.count("X-MIVAK-SESSION") ? h["X-MIVAK-SESSION"] : token_;
    auto r = testing::httpRequest(server_.port(), "POST", "/api/settings/save", "company_name=x", h);
    EXPECT_GE(r.status, 400) << c.what;
    EXPECT_LT(r.status, 500) << c.what << ": " << r.body;
  }
  EXPECT_EQ(storedState(server_.app()), before);
  expectAlive();
}

TEST_F(HostileInput, InvalidUtf8IsAnsweredWithoutBreakingLaterAnswers) {
  const std::string bad[] = {
      std::string("\xff\xfe\xfd"),            // never valid
      std::string("\xc3"),                    // a sequence cut short
      std::string("\xc0\xaf"),                // an overlong slash
      std::string("\xed\xa0\x80"),            // a UTF-16 surrogate
      std::string("A\x00" "B", 3),            // a NUL inside
  };
  for (const auto& b : bad) {
    // Text that is not UTF-8, or that holds a NUL, is refused before the login reads it.
    auto login = server_.post("/api/auth/login", {{"username", b}, {"password", b}});
    EXPECT_EQ(login.status, 400) << login.body;
    auto save = server_.post("/api/employees/save", {{"employee_code", "U" + std::to_string(&b - bad)},
                                                     {"name_ar", b}, {"branch", b}}, token_);
    EXPECT_LT(save.status, 500) << save.body;
  }
  // Whatever was kept is listed as valid JSON.
  for (const char* target : {"/api/employees/list", "/api/branches", "/api/audit/list"}) {
    auto r = server_.get(target, token_);
    EXPECT_LT(r.status, 500) << target << ": " << r.body;
    if (r.status == 200) {
      EXPECT_FALSE(r.json().is_null()) << target << " is not JSON";
    }
  }
  expectAlive();
}

}  // namespace
}  // namespace mivak
