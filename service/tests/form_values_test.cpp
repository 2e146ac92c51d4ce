// What the form layer refuses before any handler reads a field, through the listening port:
// a body longer than the route reads, text that is not UTF-8, texts beyond their field's
// bound and texts with control characters. Each refusal has its code and changes nothing stored.
#include "http/value_limits.h"
#include "records_fixture.h"

namespace mivak::testing {
namespace {

class FormValues : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    ASSERT_TRUE(app().setSettings({{"company_name", "Before"}}).has_value());
    employee_ = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('E1', 'موظف', 1)");
  }
  // A fingerprint of everything the requests below could write.
  std::string stored() {
    std::string s;
    for (const char* t : {"employees", "branches", "departments", "shifts", "attendance", "audit_logs",
                          "smart_attendance_sites", "employee_requests"}) {
      s += std::string(t) + "=" + scalar(std::string("SELECT COUNT(*) FROM ") + t) + ";";
    }
    return s + scalar("SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM settings ORDER BY key)");
  }
  // A POST of a body written as it goes on the wire.
  HttpResult postRaw(const std::string& target, const std::string& body, const std::string& tok = "") {
    return httpRequest(srv_.port(), "POST", target, body,
                       {{"Content-Type", "application/x-www-form-urlencoded"},
                        {"X-MIVAK-SESSION", tok.empty() ? admin_ : tok}});
  }
  static std::string arabic(size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += "س";
    return s;
  }
  std::string emp() const { return std::to_string(employee_); }
  std::int64_t employee_ = 0;
};

// A body over the 10 MiB the form reads used to contribute no fields: the settings answered
// ok and stored nothing, the employee save answered "required_fields". Now every route
// answers 413, whatever fields the query string carries.
TEST_F(FormValues, BodiesLongerThanTheFormReadsAreRefused) {
  const std::string pad(kMaxFormBody, 'p');
  struct Case {
    std::string target;
    std::map<std::string, std::string> form;
  } cases[] = {
      {"/api/settings/save", {{"company_name", "After"}, {"company_logo_data", "data:image/png;base64," + pad}}},
      {"/api/settings/save?company_name=After", {{"company_logo_data", pad}}},
      {"/api/hr/settings/save", {{"hr_overtime_rate", "2"}, {"pad", pad}}},
      {"/api/employees/save",
       {{"employee_code", "E9"}, {"name_ar", "م"}, {"photo_data", pad.substr(0, 6u << 20)},
        {"photo_thumb_data", pad.substr(0, 5u << 20)}}},
      {"/api/attendance/manual",
       {{"employee_id", emp()}, {"punch_time", "2025-06-01 09:00:00"}, {"reason", "r"}, {"notes", pad}}},
      {"/api/branches/save?name=Giza", {{"pad", pad}}},
      {"/api/auth/login", {{"username", "admin"}, {"password", pad}}},
  };
  const std::string before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = srv_.post(c.target, c.form, admin_);
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
    EXPECT_EQ(r.json()["error"], "payload_too_large");
  }
  // A body of another type is cut at the same limit, so it is refused as well.
  for (const char* type : {"application/json", "text/plain"}) {
    SCOPED_TRACE(type);
    auto r = httpRequest(srv_.port(), "POST", "/api/settings/save?company_name=After", "{\"pad\":\"" + pad + "\"}",
                         {{"Content-Type", type}, {"X-MIVAK-SESSION", admin_}});
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
    EXPECT_EQ(r.json()["error"], "payload_too_large");
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='company_name'"), "Before");
  // At the limit the body is read as ever.
  auto fits = srv_.post("/api/settings/save", {{"company_name", "After"}, {"company_logo_data", pad.substr(0, kMaxFormBody - 64)}},
                        admin_);
  EXPECT_EQ(fits.status, 200) << fits.body.substr(0, 200);
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='company_name'"), "After");
}

// Form names and values that are not UTF-8, in the body or the query string, are refused
// with the field's name; a real U+FFFD, Arabic text and a NUL are UTF-8.
TEST_F(FormValues, TextThatIsNotUtf8IsRefused) {
  struct Case {
    std::string target, body;
    int status;
    std::string error, field;
  } cases[] = {
      {"/api/employees/save", "employee_code=U1&name_ar=%FF%FE%C3%28", 400, "invalid_utf8", "name_ar"},
      {"/api/employees/save", "employee_code=U2&notes=%C3", 400, "invalid_utf8", "notes"},  // cut short
      {"/api/employees/save?branch=%C0%AF", "employee_code=U3", 400, "invalid_utf8", "branch"},  // overlong
      {"/api/employees/save", "employee_code=U4&%FF%FE=1", 400, "invalid_utf8", ""},
      {"/api/branches/save", "name=%FF%FE%C3%28", 400, "invalid_utf8", "name"},
      {"/api/departments/save", "name=%ED%A0%80", 400, "invalid_utf8", "name"},  // a surrogate
      {"/api/settings/save", "company_name=%FF%FE%C3%28", 400, "invalid_utf8", "company_name"},
      {"/api/auth/login", "username=%FF&password=x", 400, "invalid_utf8", "username"},
      {"/api/employees/list?q=%FE", "", 400, "invalid_utf8", "q"},
  };
  const std::string before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto r = postRaw(c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(r.json().value("detail", ""), c.field);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='company_name'"), "Before");

  auto fine = postRaw("/api/employees/save", "employee_code=U5&name_ar=%D8%A3%D8%AD%D9%85%D8%AF&notes=%EF%BF%BD%09x%0Ay");
  EXPECT_EQ(fine.status, 200) << fine.body;
  EXPECT_EQ(scalar("SELECT name_ar FROM employees WHERE employee_code='U5'"), "أحمد");
}

// Each bounded field takes its bound in characters (an Arabic letter is two bytes) and is
// refused one character beyond it, with the field's name; blanks around a text do not count.
TEST_F(FormValues, TextsAreBoundedByTheirField) {
  const std::map<std::string, std::string> employee = {{"employee_code", "L1"}};
  struct Case {
    std::string path;
    std::map<std::string, std::string> base;
    std::string field;
    size_t bound;
    bool typed = false;  // a time, a date or a code: no text of the bound's length is one
  } cases[] = {
      {"/api/employees/save", employee, "name_ar", kMaxShortText},
      {"/api/employees/save", employee, "name_en", kMaxShortText},
      {"/api/employees/save", employee, "job_title", kMaxShortText},
      {"/api/employees/save", employee, "department", kMaxShortText},
      {"/api/employees/save", employee, "branch", kMaxShortText},
      {"/api/employees/save", employee, "phone", kMaxShortText},
      {"/api/employees/save", {}, "employee_code", kMaxShortText},
      {"/api/employees/save", employee, "notes", kMaxLongText},
      {"/api/employees/save", employee, "nationality", kMaxShortText},
      {"/api/employees/save", employee, "bank_name", kMaxShortText},
      {"/api/settings/save", {}, "company_address", kMaxLongText},
      {"/api/settings/save", {}, "currency", kMaxLongText},  // every setting but the logo
      {"/api/hr/settings/save", {}, "hr_end_service", kMaxLongText},
      {"/api/smart/sites/save", {{"name", "Site"}, {"latitude", "30.05"}, {"longitude", "31.23"}}, "address",
       kMaxLongText},
      {"/api/branches/save", {}, "name", kMaxShortText},
      {"/api/departments/save", {}, "name", kMaxShortText},
      {"/api/shifts/save", {{"work_days", "0"}, {"start_time", "09:00"}, {"end_time", "17:00"}}, "name", kMaxShortText},
      {"/api/shifts/save", {{"name", "Shift"}, {"work_days", "0"}, {"end_time", "17:00"}}, "start_time", kMaxShortText,
       true},
      {"/api/users/save", {{"username", "rights"}, {"password", "Abc#12345"}, {"role", "user"}}, "permissions",
       kMaxLongText},
      {"/api/smart/sites/save", {{"latitude", "30.05"}, {"longitude", "31.23"}}, "name", kMaxShortText},
      {"/api/settings/save", {}, "company_name", kMaxShortText},
      {"/api/attendance/manual", {{"employee_id", emp()}, {"punch_time", "2025-06-01 09:00:00"}}, "reason",
       kMaxLongText},
      {"/api/requests/create", {{"employee_id", emp()}, {"request_type", "other"}}, "details", kMaxLongText},
      {"/api/requests/create", {{"employee_id", emp()}, {"request_type", "other"}}, "attachment_name",
       kMaxShortText},
      {"/api/requests/create", {{"employee_id", emp()}}, "request_type", kMaxShortText, true},
      {"/api/requests/create", {{"employee_id", emp()}, {"request_type", "other"}}, "from_date", kMaxShortText, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path + " " + c.field);
    auto over = c.base;
    over[c.field] = arabic(c.bound + 1);
    const std::string before = stored();
    auto r = post(c.path, over);
    EXPECT_EQ(r.status, 400) << r.body.dump().substr(0, 200);
    EXPECT_EQ(r.body["error"], "text_too_long");
    EXPECT_EQ(r.body["detail"], c.field);
    EXPECT_EQ(stored(), before);
    if (c.typed) continue;

    auto at = c.base;
    // Two digits make each name its own (the employee saves add their branch and department).
    at[c.field] = "  " + arabic(c.bound - 2) + std::to_string(10 + i) + "  ";
    if (c.field != "employee_code") at["employee_code"] = c.base.count("employee_code") ? "L" + c.field : "";
    if (at["employee_code"].empty()) at.erase("employee_code");
    auto ok = post(c.path, at);
    EXPECT_EQ(ok.status, 200) << ok.body.dump().substr(0, 200);
  }
  // The bounds named for each field.
  EXPECT_EQ(textFieldBound("email"), kMaxShortText);
  EXPECT_EQ(textFieldBound("manager_note"), kMaxLongText);
  EXPECT_EQ(textFieldBound("old_name"), 0u);  // a stored name beyond the bound can still be renamed
  EXPECT_EQ(textFieldBound("photo_data"), 0u);
}

// NUL and the other C0 controls are refused in every text; a tab or a line break only in a
// one-line text (a name, a code), not in notes. Nothing is stored either way.
TEST_F(FormValues, ControlCharactersAreRefused) {
  struct Case {
    std::string target, body, field;  // field "" for a form that is taken
  } cases[] = {
      {"/api/branches/save", "name=ab%00cd", "name"},
      {"/api/departments/save", "name=ab%01cd", "name"},
      {"/api/employees/save", "employee_code=C1&name_ar=ab%1Bcd", "name_ar"},
      {"/api/employees/save", "employee_code=C2&name_ar=a%0Ab", "name_ar"},
      {"/api/employees/save", "employee_code=C3%09x&name_ar=x", "employee_code"},
      {"/api/users/save", "username=ab%00cd&password=Abc%2312345&role=user", "username"},
      {"/api/settings/save", "company_name=ab%00cd", "company_name"},
      {"/api/settings/save", "currency=E%07GP", "currency"},
      {"/api/hr/settings/save", "hr_penalties=ab%00cd", "hr_penalties"},
      {"/api/employees/save", "employee_code=C4&name_ar=x&notes=ab%00", "notes"},
      // Blanks around a one-line text are trimmed before it is looked at; a long text keeps
      // its lines.
      {"/api/employees/save", "employee_code=C5&name_ar=%0A%20x%09", ""},
      {"/api/employees/save", "employee_code=C6&name_ar=x&notes=line%0D%0Aline%09tab", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const std::string before = stored();
    auto r = postRaw(c.target, c.body);
    if (c.field.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "control_characters");
    EXPECT_EQ(r.json().value("detail", ""), c.field);
    EXPECT_EQ(stored(), before);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE instr(username, char(0)) > 0 OR username = 'ab'"), "0");
  EXPECT_EQ(scalar("SELECT name_ar FROM employees WHERE employee_code='C5'"), "x");
  EXPECT_EQ(scalar("SELECT notes FROM employees WHERE employee_code='C6'"), "line\r\nline\ttab");
}

// The readers behind the refusals: a decimal number (whole where asked), a switch, a list
// of weekdays; anything else is no value of the field, never "read as the default".
TEST(FieldReaders, NumbersSwitchesAndWeekdayListsAreReadStrictly) {
  struct Number {
    const char* text;
    bool whole, taken;
  } numbers[] = {
      {"", false, true},      {" 5 ", false, true},    {"+5", false, true},    {"-0", false, true},
      {".5", false, true},    {"5.", false, true},     {"1e2", false, true},   {"100", true, true},
      {"5abc", false, false}, {"1e308x", false, false}, {"0x10", false, false}, {"inf", false, false},
      {"NaN", false, false},  {"1e", false, false},    {".", false, false},    {"--5", false, false},
      {"1e3", true, false},   {"2.5", true, false},    {"101", false, false},  {"1e400", false, false},
  };
  for (const auto& n : numbers) EXPECT_EQ(numberTextWithin(n.text, -100, 100, n.whole), n.taken) << n.text;

  for (const char* on : {"", "0", "1", " 1 "}) EXPECT_TRUE(flagTextValid(on)) << on;
  for (const char* off : {"2", "-1", "01", "true", "9223372036854775808"}) EXPECT_FALSE(flagTextValid(off)) << off;

  struct Days {
    const char* list;
    bool names, taken;
  } days[] = {
      {"0,1,2,3,4", false, true}, {" 5 , 6 ", false, true}, {"", false, true},      {"0,7", false, false},
      {"0,,1", false, false},     {"1e308", false, false},  {"الجمعة", false, false}, {"5 6", false, false},
      {"5 6", true, true},        {"الجمعة، السبت", true, true}, {"Friday", true, false}, {"-1", true, false},
      {",", true, false},
  };
  for (const auto& d : days) EXPECT_EQ(weekdayListValid(d.list, d.names), d.taken) << d.list;
}

}  // namespace
}  // namespace mivak::testing
