// The company calendar routes and the seeding of official holidays.
#include "attendance/calendar.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

// Fixture of the calendar tests. The viewer token may read the calendar, the editor also holds
// payroll.manage, which the write routes accept; payroll.view alone gets 403 from both reading and
// saving.
class Calendar : public testing::AttendanceFixture {
 protected:
  std::string viewer = token("dashboard.view");
  std::string editor = token("dashboard.view,payroll.manage");
  // The condition is pasted into the SQL as it stands, so pass complete literals. A failed query
  // gives -1, which cannot be mistaken for an expected count of 0.
  std::int64_t count(const std::string& where) {
    auto r = app().db->Query("SELECT COUNT(*) AS n FROM company_calendar WHERE " + where);
    return r ? db::i64(r->front(), "n") : -1;
  }
};

TEST_F(Calendar, SeedingOncePerYear) {
  // Start-up seeded this year of the clock (2025) and the next, nothing beyond.
  EXPECT_EQ(count("day LIKE '2025-%' AND source = 'auto' AND kind = 'official' AND is_off = 1"), 18);
  EXPECT_EQ(count("day LIKE '2026-%' AND source = 'auto'"), 18);
  EXPECT_EQ(count("day LIKE '2027-%'"), 0);
  EXPECT_EQ(app().getSettings()["calendar_seeded_2026"], "1");
  EXPECT_EQ(*seedOfficialHolidays(app(), 2025, false), 0);  // flagged as seeded
  EXPECT_EQ(*seedOfficialHolidays(app(), 2025, true), 18);  // counted, though the rows exist
  EXPECT_EQ(count("day LIKE '2025-%'"), 18);
  // Years above 2100 add nothing even when forced; the function reports this as 0, while the
  // refresh route answers 400 for the same year.
  EXPECT_EQ(*seedOfficialHolidays(app(), 2101, true), 0);
  // 2027 is used because it carries no seeded flag yet: the 0 therefore comes from the country,
  // not from an earlier seeding.
  setting("country_code", "SA");
  EXPECT_EQ(*seedOfficialHolidays(app(), 2027, false), 0);
  EXPECT_EQ(count("day LIKE '2027-%'"), 0);
}

TEST_F(Calendar, YearAnswer) {
  Json j = getJSON("/api/calendar?year=2025", viewer);
  EXPECT_EQ(j["year"], 2025);
  EXPECT_EQ(j["rows"].size(), 18u);
  EXPECT_EQ(j["rows"][0]["day"], "2025-01-07");
  // Weekdays are numbers here, and 5 is Friday.
  EXPECT_EQ(j["weekend"], Json::array({5}));
  ASSERT_EQ(j["months"].size(), 12u);
  Json june = j["months"][5];
  EXPECT_EQ(june["days"], 30);
  // June 2025: 4 Fridays; Arafat and Eid al-Adha 06-06..06-10 (06-06 a Friday), 06-27 a
  // Friday, 06-30 a Monday: 30 - 4 - 5 = 21 working days, 7 holiday dates.
  EXPECT_EQ(june["working_days"], 21);
  // Holidays are counted by date, even on a weekend: 7 dates less the 2 that fall on Fridays
  // leaves the 5 taken off the working days.
  EXPECT_EQ(june["holidays"], 7);

  struct Case {
    std::string query;
    int status;
    int year;
  };
  // A year that is too low or unreadable falls back to the clock's 2025, while one above 2100 is
  // refused. A number too long for an integer counts as too high, not as unreadable.
  for (const auto& c : std::vector<Case>{{"year=1999", 200, 2025}, {"year=abc", 200, 2025}, {"", 200, 2025},
                                         {"year=2100", 200, 2100}, {"year=2101", 400, 0},
                                         {"year=99999999999999999999", 400, 0}}) {
    Json r = getJSON("/api/calendar?" + c.query, viewer, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r["year"], c.year) << c.query;
    }
  }
  getJSON("/api/calendar?year=2025", token("payroll.view"), 403);
  getJSON("/api/calendar/other", viewer, 404);
}

TEST_F(Calendar, SaveDeleteRefresh) {
  // The branch must exist first: a save that names an unknown one, like South below, answers 400.
  ASSERT_TRUE(app().db->Exec("INSERT INTO branches(name) VALUES('North')"));
  struct Case {
    std::map<std::string, std::string> form;
    std::string tok;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"day", "2025-02-30"}, {"name", "x"}}, editor, 400},
      {{{"day", "2025-02-10"}, {"name", ""}}, editor, 400},
      {{{"day", "2025-02-10"}, {"name", "x"}}, token("payroll.view"), 403},
      {{{"day", "2025-02-10"}, {"name", "Company day"}}, editor, 200},
      {{{"day", "2025-02-10"}, {"name", "Company day"}, {"kind", "official"}}, token("settings.manage"), 200},
      {{{"day", "2025-02-11"}, {"name", "Branch day"}, {"branch", "North"}}, editor, 200},
      // The kinds the page offers, and a branch the company has.
      {{{"day", "2025-02-12"}, {"name", "x"}, {"kind", "holiday"}}, editor, 400},
      {{{"day", "2025-02-12"}, {"name", "x"}, {"kind", "branch"}, {"branch", "South"}}, editor, 400},
  };
  // The order matters, since the fifth case overwrites the row of the fourth. Three accepted saves
  // thus leave two manual rows.
  for (const auto& c : cases) postJSON("/api/calendar/save", c.form, c.tok, c.status);
  // The second save replaced the first (same day, name and branch).
  EXPECT_EQ(count("source = 'manual'"), 2);
  // The replacing save also changed the kind of the row it hit.
  EXPECT_EQ(count("kind = 'official' AND source = 'manual'"), 1);

  // A branch day does not reduce the company-wide working days, but the branch's.
  std::chrono::local_days from{std::chrono::year(2025) / 2 / 9}, to{std::chrono::year(2025) / 2 / 12};
  // Both ends count: 9 to 12 February is Sunday to Wednesday, 4 days without a Friday. The 10th is
  // off for everyone, leaving 3, and the 11th for North only, leaving 2.
  EXPECT_EQ(workingDays(app(), from, to, "").count, 3);
  EXPECT_EQ(workingDays(app(), from, to, "North").count, 2);
  EXPECT_EQ(workingDays(app(), from, to, "North").offDays.at("2025-02-11"), "Branch day");

  auto rows = app().db->Query("SELECT id FROM company_calendar WHERE branch = 'North'");
  std::string id = std::to_string(db::i64(rows->front(), "id"));
  // With an id the save changes that row, day included, instead of adding one. The form gives no
  // kind, and the row ends up as company.
  postJSON("/api/calendar/save", {{"id", id}, {"day", "2025-02-12"}, {"name", "Moved"}, {"branch", "North"}}, editor);
  EXPECT_EQ(count("day = '2025-02-12' AND name = 'Moved' AND kind = 'company'"), 1);
  postJSON("/api/calendar/delete", {{"id", id}}, editor);
  EXPECT_EQ(count("branch = 'North'"), 0);

  seedOfficialHolidays(app(), 2025, false);
  // Removing one seeded row leaves the year's flag set, so only a refresh that ignores the flag
  // can bring it back. Its answer counts the whole set of 18, not the single row restored.
  exec("DELETE FROM company_calendar WHERE name = 'شم النسيم'");
  Json r = postJSON("/api/calendar/refresh", {{"year", "2025"}}, editor);
  EXPECT_EQ(r["added"], 18);
  EXPECT_EQ(count("source = 'auto' AND day LIKE '2025-%'"), 18);
  EXPECT_EQ(count("source = 'manual'"), 1);  // manual rows stay
  postJSON("/api/calendar/refresh", {{"year", "2101"}}, editor, 400);
  auto actions = auditActions();
  // The refused refresh of 2101 left no audit entry, so the last one is still that of 2025.
  EXPECT_EQ(actions.back(), "CALENDAR_REFRESH|2025|");
  EXPECT_NE(std::find(actions.begin(), actions.end(), "CALENDAR_DELETE|" + id + "|"), actions.end());
}

TEST_F(Calendar, WriteErrorsAnswer500) {
  // The two rows differ in the day alone, so changing that day is enough to make them collide.
  postJSON("/api/calendar/save", {{"day", "2025-03-01"}, {"name", "A"}}, editor);
  postJSON("/api/calendar/save", {{"day", "2025-03-02"}, {"name", "A"}}, editor);
  auto rows = app().db->Query("SELECT id FROM company_calendar WHERE day = '2025-03-02'");
  // Moving the second onto the first breaks the key of day, name and branch.
  Json r = postJSON("/api/calendar/save",
                    {{"id", std::to_string(db::i64(rows->front(), "id"))}, {"day", "2025-03-01"}, {"name", "A"}},
                    editor, 500);
  EXPECT_EQ(r["error"], "internal_error");
  EXPECT_NE(r.value("detail", "").find("UNIQUE"), std::string::npos) << "the database's words only as the detail";
  // This has to come last, as nothing in the calendar works without the table. Both routes must
  // report the failed statement rather than answer as if nothing had needed doing.
  exec("DROP TABLE company_calendar");
  postJSON("/api/calendar/delete", {{"id", "1"}}, editor, 500);
  postJSON("/api/calendar/refresh", {{"year", "2025"}}, editor, 500);
}

}  // namespace
}  // namespace mivak
