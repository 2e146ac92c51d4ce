// The Arabic assistant: normalisation, periods and the intent cascade.
#include "attendance/assistant.h"

#include "attendance/work_rows.h"
#include "attendance_fixture.h"

namespace mivak {
namespace {

using namespace std::chrono;

TEST(AssistantText, Normalisation) {
  EXPECT_EQ(normAr("أإآ ة ى ـمـ ٠١٢٩ HeLLo"), "ااا ه ي م 0129 hello");
  EXPECT_EQ(codePoints("مين؟"), 4u);
  EXPECT_EQ(codePoints("hi"), 2u);
}

TEST(AssistantText, Periods) {
  const local_days sunday = local_days(year(2025) / 6 / 15), saturday = local_days(year(2025) / 6 / 14),
                   march = local_days(year(2025) / 3 / 10);
  struct Case {
    std::string question;
    local_days today;
    AssistantPeriod want;
  };
  const std::vector<Case> cases = {
      {"مين اتأخر امبارح", sunday, {"2025-06-14", "2025-06-14", "امبارح"}},
      // Keywords are normalised like the question: "أمس" matches a question typed without
      // the hamza, and "النهاردة" one typed with heh.
      {"مين اتأخر امس", sunday, {"2025-06-14", "2025-06-14", "امبارح"}},
      {"غياب النهاردة", sunday, {"2025-06-15", "2025-06-15", "النهارده"}},
      {"late today", sunday, {"2025-06-15", "2025-06-15", "النهارده"}},
      {"ملخص الشهر اللي فات", sunday, {"2025-05-01", "2025-05-31", "الشهر اللي فات"}},
      {"ملخص الشهر الماضي", march, {"2025-02-01", "2025-02-28", "الشهر اللي فات"}},
      {"مين اتأخر الأسبوع ده", sunday, {"2025-06-14", "2025-06-15", "الأسبوع ده"}},
      {"this week", saturday, {"2025-06-14", "2025-06-14", "الأسبوع ده"}},
      {"ملخص السنة", sunday, {"2025-01-01", "2025-06-15", "السنة دي"}},
      {"أي حاجة", sunday, {"2025-06-01", "2025-06-15", "الشهر ده"}},
  };
  for (const auto& c : cases) {
    AssistantPeriod p = assistantPeriod(normAr(c.question), c.today);
    EXPECT_EQ(p.from + " " + p.to + " " + p.label, c.want.from + " " + c.want.to + " " + c.want.label) << c.question;
  }
}

class Assistant : public testing::AttendanceFixture {
 protected:
  std::string tok = token("reports.view");
  std::int64_t a = 0, b = 0;

  // The computer's date is Sunday 2025-06-15; the week began on Saturday 2025-06-14.
  void SetUp() override {
    std::int64_t shift = addShift("09:00", "17:00", "0,1,2,3,4,5,6");
    a = addEmployee("A1", shift, 0, 1, "North");
    b = addEmployee("B1", shift);
    addEmployee("C1", shift, 0, 0);
    exec("UPDATE employees SET department = 'Sales' WHERE id = ?", {a});
    punch(a, "2025-06-14 09:30:00");
    punch(a, "2025-06-14 17:00:00");
    punch(b, "2025-06-14 08:50:00");
    punch(b, "2025-06-14 18:00:00");
  }
  Json ask(const std::string& q) {
    auto r = server().post("/api/insights/ask", {{"q", q}}, tok);
    EXPECT_EQ(r.status, 200) << q << " " << r.body;
    return r.json();
  }
};

TEST_F(Assistant, HelpAndGreetings) {
  struct Case {
    std::string q;
    bool help;
  };
  for (const auto& c : std::vector<Case>{{"؟", true},
                                         {"hi", true},
                                         {"السلام عليكم", true},
                                         {"ممكن مساعدة؟", true},
                                         {"السلام عليكم، مين اتأخر الشهر ده؟", false}}) {
    Json j = ask(c.q);
    EXPECT_EQ(j["kind"] == "text" && j["suggestions"].size() == 6, c.help) << c.q << " " << j.dump();
  }
  Json j = ask("السلام عليكم، مين اتأخر الشهر ده؟");
  EXPECT_EQ(j["kind"], "table");
  EXPECT_EQ(j["metric"], "التأخير");
}

TEST_F(Assistant, TodaysPresence) {
  Json j = ask("مين غايب النهارده؟");
  EXPECT_EQ(j["kind"], "table");
  EXPECT_EQ(j["metric"], "غايب");
  EXPECT_EQ(j["rows"], Json::parse(R"([{"name":"اسم A1","value":1,"extra":"Sales · North"},
                                       {"name":"اسم B1","value":1,"extra":""}])"));
  EXPECT_TRUE(j["answer"].get<std::string>().starts_with("النهارده غايب 2 موظف من 2 (الحضور 0%). ⚠️ مفيش ولا حركة"));

  punch(a, "2025-06-15 09:40:00");
  j = ask("مين غايب النهارده؟");
  EXPECT_EQ(j["answer"], "النهارده غايب 1 موظف من 2 (الحضور 50%). النسبة دي أقل من الطبيعي، راجع لو فيه إجازة رسمية أو مشكلة في جهاز.");
  j = ask("مين موجود دلوقتي");
  EXPECT_EQ(j["metric"], "حاضر");
  EXPECT_EQ(j["answer"], "النهارده حاضر 1 موظف من 2 (50%).");
  ASSERT_EQ(j["rows"].size(), 1u);
  EXPECT_EQ(j["rows"][0]["name"], "اسم A1");
}

// The English keywords the assistant knows reach the very answer of their Arabic twins.
TEST_F(Assistant, EnglishKeywordsReachTheirArabicTwinsAnswer) {
  struct Case {
    std::string english, arabic, kind;
  };
  const std::vector<Case> cases = {
      {"Who is absent today?", "مين غايب النهاردة", "table"},  // today's presence, not a one-day table
      {"help", "مساعده", "text"},
      {"hello", "اهلا", "text"},
      {"summary of this week", "ملخص الأسبوع", "text"},
      {"who was late this week", "مين اتأخر الأسبوع ده", "table"},
      {"who was late today", "مين اتأخر النهارده", "table"},
      {"overtime this week", "مين عمل اوفر الأسبوع", "table"},
      {"who left early this week", "مين مشي بدري الأسبوع", "table"},
      {"absent this week", "مين غاب الأسبوع", "table"},
  };
  for (const auto& c : cases) {
    Json en = ask(c.english), ar = ask(c.arabic);
    EXPECT_EQ(en["kind"], c.kind) << c.english << " " << en.dump();
    EXPECT_EQ(en, ar) << c.english << " / " << c.arabic;
  }
  Json absent = ask("Who is absent today?");
  EXPECT_EQ(absent["metric"], "غايب");
  EXPECT_EQ(absent["rows"].size(), 2u);
}

// A period without any punch tallies nobody: the answer says so instead of claiming that
// nobody was absent. Otherwise one day present of a shift that works every day leaves one
// absent day per further day of the period.
TEST_F(Assistant, AbsenceCountsTheShiftWorkDaysWithoutARow) {
  Json none = ask("غياب الشهر اللي فات");
  EXPECT_EQ(none["kind"], "text");
  EXPECT_EQ(none["answer"], "مفيش ولا حركة متسجلة في الشهر اللي فات، فمقدرش أعرف مين غاب فيها.");
  Json today = ask("مين غاب امبارح");  // both punched on Saturday, a work day of their shift
  EXPECT_EQ(today["answer"], "مفيش حد عنده الغياب في امبارح. 👏");
  punch(a, "2025-06-15 09:40:00");
  Json month = ask("غياب الشهر ده");
  EXPECT_EQ(month["answer"], "الغياب في الشهر ده (2025-06-01 → 2025-06-15): 2 موظف. الأعلى: اسم B1 بـ 14 يوم.");
  EXPECT_EQ(month["rows"][1], Json({{"name", "اسم A1"}, {"value", 13}, {"extra", "حضر 2 يوم"}}));
  EXPECT_EQ(ask("مين غاب أكتر من ١٣ يوم الشهر ده")["rows"].size(), 1u);
}

// A night-shift worker's Friday punch, or one Friday worked, made every employee absent
// that Friday when absence was counted against the dates anyone punched. Now the assistant
// counts the absence report's days: the shift's work days without a work row, and the
// summary's working days and attendance rate follow the same days.
class AssistantAbsence : public testing::AttendanceFixture {
 protected:
  std::string tok = token("reports.view");
  std::int64_t day = 0, night = 0;
  // May 2025 has 21 Sunday-to-Thursday dates; the computer's date is 2025-06-15.
  std::vector<std::string> workDates;
  void SetUp() override {
    day = addEmployee("M1", addShift("09:00", "17:00", "0,1,2,3,4"));
    night = addEmployee("N1", addShift("22:00", "06:00", "0,1,2,3,4"));
    for (int d = 1; d <= 31; ++d) {
      local_days date = local_days(std::chrono::year(2025) / std::chrono::May / d);
      unsigned wd = std::chrono::weekday(date).c_encoding();
      if (wd == 5 || wd == 6) continue;
      workDates.push_back(dateText(date));
    }
    ASSERT_EQ(workDates.size(), 21u);
    for (const auto& date : workDates) {
      punch(night, date + " 21:55:00");
      if (date != "2025-05-11" && date != "2025-05-12" && date != "2025-05-13") {
        punch(day, date + " 09:00:00");
        punch(day, date + " 17:00:00");
      }
    }
    punch(night, "2025-05-02 05:58:00");  // the Thursday night ends on Friday morning
    punch(day, "2025-05-09 10:00:00");     // and the day worker came in on a Friday
  }
  Json ask(const std::string& q) {
    auto r = server().post("/api/insights/ask", {{"q", q}}, tok);
    EXPECT_EQ(r.status, 200) << q << " " << r.body;
    return r.json();
  }
};

TEST_F(AssistantAbsence, AgreesWithTheAbsenceReport) {
  Json report = getJSON("/api/reports/run?type=absence&from=2025-05-01&to=2025-05-31", tok);
  std::map<std::string, long> reported;
  for (const auto& r : report["rows"]) ++reported[r["employee_code"].get<std::string>()];
  EXPECT_EQ(reported, (std::map<std::string, long>{{"M1", 3}}));

  Json j = ask("مين غاب أكتر من 2 أيام الشهر اللي فات؟");
  EXPECT_EQ(j["rows"], Json::parse(R"([{"name":"اسم M1","value":3,"extra":"حضر 19 يوم"}])"));
  Json all = ask("غياب الشهر اللي فات");
  ASSERT_EQ(all["rows"].size(), 1u) << "the night worker missed no work day";

  std::string text = ask("ملخص الشهر اللي فات")["answer"];
  // 18 + 21 days present on 2 × 21 work days.
  EXPECT_NE(text.find("• أيام شغل فيها حركات: 21 يوم\n• متوسط نسبة الحضور: 92% من 2 موظف\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n✅ الالتزام ممتاز. ممكن تكافئ الأكثر انضباطًا.")) << text;

  // An employee who never punched that month is absent on all his work days in both.
  addEmployee("Z1", addShift("09:00", "17:00", "0,1,2,3,4"));
  report = getJSON("/api/reports/run?type=absence&from=2025-05-01&to=2025-05-31", tok);
  reported.clear();
  for (const auto& r : report["rows"]) ++reported[r["employee_code"].get<std::string>()];
  EXPECT_EQ(reported, (std::map<std::string, long>{{"M1", 3}, {"Z1", 21}}));
  EXPECT_EQ(ask("مين غاب أكتر من 2 أيام الشهر اللي فات؟")["rows"],
            Json::parse(R"([{"name":"اسم Z1","value":21,"extra":"حضر 0 يوم"},{"name":"اسم M1","value":3,"extra":"حضر 19 يوم"}])"));
}

// A name that several employees share is not answered for one picked among them: the
// answer lists them by code, each with a question that names the employee by code. A code,
// or a longer name that holds the shorter one, names one employee.
TEST_F(Assistant, NamesakesAreListedNotPicked) {
  std::int64_t shift = addShift("09:00", "17:00", "0,1,2,3,4,5,6");
  std::int64_t first = addEmployee("E002", shift, 0, 1, "القاهرة"), second = addEmployee("E032", shift);
  std::int64_t longer = addEmployee("E040", shift);
  exec("UPDATE employees SET name_ar = 'محمد منصور' WHERE id IN (?, ?)", {first, second});
  exec("UPDATE employees SET name_ar = 'محمد منصور علي', name_en = 'Mohamed Mansour Ali' WHERE id = ?", {longer});
  for (auto [id, in] : std::vector<std::pair<std::int64_t, std::string>>{{first, "09:30"}, {second, "09:45"}, {longer, "09:50"}}) {
    punch(id, "2025-06-14 " + in + ":00");
    punch(id, "2025-06-14 17:00:00");
  }

  Json j = ask("مين اتأخر من محمد منصور الشهر ده؟");
  EXPECT_EQ(j["kind"], "table");
  EXPECT_EQ(j["ambiguous"], true);
  EXPECT_EQ(j["ambiguous_name"], "محمد منصور");
  EXPECT_EQ(j["answer"], "فيه 2 موظفين اسمهم «محمد منصور»: E002 محمد منصور، E032 محمد منصور. اكتب كود الموظف في سؤالك عشان أعرف تقصد مين.");
  EXPECT_EQ(j["rows"], Json::parse(R"([{"employee_code":"E002","name":"محمد منصور","department":"","branch":"القاهرة"},
                                       {"employee_code":"E032","name":"محمد منصور","department":"","branch":""}])"));
  EXPECT_EQ(j["suggestions"], Json::parse(R"(["مين اتأخر من محمد منصور الشهر ده؟ E002","مين اتأخر من محمد منصور الشهر ده؟ E032"])"));

  struct Case {
    std::string q, name;
  };
  // A table names a namesake with the code before the name, as the list above does.
  for (const auto& c : std::vector<Case>{{j["suggestions"][1], "E032 محمد منصور"},
                                         {"مين اتأخر من محمد منصور علي الشهر ده؟", "محمد منصور علي"},
                                         {"late mohamed mansour ali", "محمد منصور علي"}}) {
    Json one = ask(c.q);
    EXPECT_FALSE(one.contains("ambiguous")) << c.q;
    ASSERT_EQ(one["rows"].size(), 1u) << c.q << " " << one.dump();
    EXPECT_EQ(one["rows"][0]["name"], c.name) << c.q;
  }
  // The digits of the code are no threshold; a figure beside it still is.
  EXPECT_EQ(ask("مين اتأخر E032")["rows"], Json::parse(R"([{"name":"E032 محمد منصور","value":1,"extra":"إجمالي 30 دقيقة"}])"));
  EXPECT_EQ(ask("مين اتأخر E032 أكتر من 1 مرة")["rows"].size(), 0u);

  // A table of everyone tells the namesakes apart by code; a name of its own stays bare.
  // Today's presence and the summary's latest employee do the same.
  auto mansours = [](const Json& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows)
      if (r["name"].get<std::string>().find("منصور") != std::string::npos) names.push_back(r["name"]);
    return names;
  };
  const std::vector<std::string> apart{"E002 محمد منصور", "E032 محمد منصور", "محمد منصور علي"};
  Json all = ask("مين اتأخر الشهر ده");
  EXPECT_EQ(mansours(all["rows"]), apart) << all.dump();
  Json absent = ask("مين غايب النهارده؟");
  EXPECT_EQ(mansours(absent["rows"]), apart) << absent.dump();

  // The most late is counted per employee: the namesakes' 30 and 40 minutes are not one
  // person's 70, so the longer name's 55 minutes is the most.
  auto arriveAt = [&](std::int64_t id, const std::string& in) {
    exec("UPDATE attendance SET punch_time = ? WHERE employee_id = ? AND punch_time < '2025-06-14 12:00:00'",
         {"2025-06-14 " + in + ":00", id});
  };
  arriveAt(first, "09:45");
  arriveAt(second, "09:55");
  arriveAt(longer, "10:10");
  std::string text = ask("ملخص الشهر ده")["answer"];
  EXPECT_NE(text.find("• أكتر واحد اتأخر: محمد منصور علي (55 دقيقة)\n"), std::string::npos) << text;
  arriveAt(second, "10:30");
  text = ask("ملخص الشهر ده")["answer"];
  EXPECT_NE(text.find("• أكتر واحد اتأخر: E032 محمد منصور (75 دقيقة)\n"), std::string::npos) << text;
}

TEST_F(Assistant, TablesAndSummaries) {
  punch(a, "2025-06-15 09:40:00");
  struct Case {
    std::string q;
    std::string answer;
    size_t rows;
  };
  const std::vector<Case> cases = {
      // The Arabic-Indic digit is the threshold: late twice is more than 1, not more than 2.
      {"مين اتأخر الأسبوع ده أكتر من ١ مرة", "التأخير في الأسبوع ده (2025-06-14 → 2025-06-15): 1 موظف. الأعلى: اسم A1 بـ 2 مرة.", 1},
      {"مين اتأخر الأسبوع ده أكتر من ٢ مرات", "مفيش حد عنده التأخير في الأسبوع ده. 👏", 0},
      {"مين متأخر الشهر ده", "التأخير في الشهر ده (2025-06-01 → 2025-06-15): 1 موظف. الأعلى: اسم A1 بـ 2 مرة.", 1},
      {"مين انصرف بدري امبارح", "مفيش حد عنده الانصراف المبكر في امبارح. 👏", 0},
      {"غياب الشهر ده", "الغياب في الشهر ده (2025-06-01 → 2025-06-15): 2 موظف. الأعلى: اسم B1 بـ 14 يوم.", 2},
      {"xyz", "ساعات العمل في الشهر ده (2025-06-01 → 2025-06-15): 2 موظف. الأعلى: اسم B1 بـ 8 ساعة.", 2},
      // A name of three or more letters narrows the table to that employee.
      {"ساعات اسم a1", "ساعات العمل في الشهر ده (2025-06-01 → 2025-06-15): 1 موظف. الأعلى: اسم A1 بـ 6 ساعة.", 1},
  };
  for (const auto& c : cases) {
    Json j = ask(c.q);
    EXPECT_EQ(j["kind"], "table") << c.q;
    EXPECT_EQ(j["answer"], c.answer) << c.q;
    EXPECT_EQ(j["rows"].size(), c.rows) << c.q;
    EXPECT_EQ(j["suggestions"].size(), 3u) << c.q;
  }
  Json late = ask("مين اتأخر الأسبوع ده أكتر من ١ مرة");
  EXPECT_EQ(late["rows"][0], Json({{"name", "اسم A1"}, {"value", 2}, {"extra", "إجمالي 40 دقيقة"}}));
  EXPECT_EQ(late["from"], "2025-06-14");

  Json thanks = ask("شكرا");  // holds the anomaly word "شك"
  EXPECT_EQ(thanks["kind"], "anomalies");
  EXPECT_EQ(thanks["answer"], "لقيت 0 ملاحظة مشبوهة في الشهر ده.");

  Json last = ask("ملخص الشهر اللي فات");
  EXPECT_EQ(last["kind"], "text");
  std::string text = last["answer"];
  EXPECT_TRUE(text.starts_with("📊 ملخص الشهر اللي فات (2025-05-01 ← 2025-05-31):\n")) << text;
  // A month without punches had no working day with punches; the rate is judged on none.
  EXPECT_NE(text.find("• أيام شغل فيها حركات: 0 يوم\n• متوسط نسبة الحضور: 0% من 2 موظف\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n⚠️ مفيش حركات في الفترة دي. اتأكد إن جهاز البصمة متوصل واسحب الحركات.")) << text;
  EXPECT_EQ(last["suggestions"][0], "مين اتأخر الشهر اللي فات أكتر من 3 مرات؟");

  Json week = ask("ملخص الأسبوع");
  text = week["answer"];
  EXPECT_NE(text.find("• أيام شغل فيها حركات: 2 يوم\n• متوسط نسبة الحضور: 75% من 2 موظف\n"), std::string::npos) << text;
  EXPECT_NE(text.find("• مرات التأخير: 2 (إجمالي 0 ساعة و40 دقيقة)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("• أكتر واحد اتأخر: اسم A1 (40 دقيقة)\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n🟡 الالتزام كويس بس فيه مساحة للتحسين، ركّز على المتكررين في التأخير.")) << text;
}

TEST_F(Assistant, RouteInput) {
  auto r = server().post("/api/insights/ask", {{"q", "   "}}, tok);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "required_fields");
  r = testing::httpRequest(server().port(), "POST", "/api/insights/ask", R"({"q":"xyz"})",
                  {{"X-MIVAK-SESSION", tok}, {"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["metric"], "ساعات العمل");
  r = testing::httpRequest(server().port(), "POST", "/api/insights/ask", "{not json",
                  {{"X-MIVAK-SESSION", tok}, {"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 400);
  // A form body over the limit is not read; the query string still counts.
  r = testing::httpRequest(server().port(), "POST", "/api/insights/ask?q=xyz", "q=" + std::string(5000, 'a'),
                  {{"X-MIVAK-SESSION", tok}, {"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(auditActions(), (std::vector<std::string>{"ASSISTANT_ASK||xyz", "ASSISTANT_ASK||xyz"}));
  server().post("/api/insights/ask", {{"q", "xyz"}}, token("dashboard.view"));
  EXPECT_EQ(auditActions().size(), 2u);
}

}  // namespace
}  // namespace mivak
