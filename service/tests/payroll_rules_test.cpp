// The arithmetic of payroll rows, exact to the piastre.
#include <gtest/gtest.h>

#include "attendance/payroll.h"
#include "http/json.h"

namespace mivak {
namespace {

// Runs the payroll arithmetic without a server or database. An input and a set of rules made from
// settings go in, and the resulting figures come out as a JSON row or as text written directly,
// two forms that must agree. The tax bands, rounding, setting parser and pay-item months are also
// checked alone, because the row figures depend on them. Amounts are compared exactly, so a change
// in the order of rounding can fail a case by one piastre.
struct Want {
  // The cases fill these by position, so the order here must stay in step with the rows of the
  // table.
  double absence, late, overtime, gross, insurance, tax, martyrs, net;
  int absent;
};

struct Case {
  const char* name;
  Settings settings;
  PayrollInput in;
  Want want;
};

// Leaves the other fields at their defaults, so each case sets only what it is about.
PayrollInput input(double base, int present) {
  PayrollInput in;
  in.employeeID = 1;
  in.code = "E1";
  in.base = base;
  in.present = present;
  return in;
}

TEST(PayrollRules, WorkedExamples) {
  PayrollInput lateAndOT = input(10000, 26);
  lateAndOT.lateMinutes = 130;
  lateAndOT.overtimeMinutes = 300;
  PayrollInput items = input(10000, 26);
  items.items = {500, 1000, 200};
  items.bonus = 300;
  items.manualDeduction = 100;
  const Settings lateOn = {{"hr_late_deduction", "1"}, {"hr_late_grace_monthly", "30"}, {"hr_overtime_pay", "1"}};

  // A full month at 10000: insurance is 11%, 1100, which leaves 8900 taxable. Yearly that is
  // 106800 - 20000 = 86800, taxed 1500 + 2250 + 3360 = 7110, or 592.5 a month. With 5 for the
  // martyrs fund the net is 8302.5. Two absent days take 2/26 of the base, 769.23, but insurance
  // still follows the full base. Late pay counts 130 - 30 = 100 minutes at 10000/26/480. A loan
  // comes off the net and leaves the gross alone.
  const std::vector<Case> cases = {
      {"full month", {}, input(10000, 26), {0, 0, 0, 10000, 1100, 592.5, 5, 8302.5, 0}},
      {"two days absent", {}, input(10000, 24), {769.23, 0, 0, 9230.77, 1100, 438.65, 4.62, 7687.5, 2}},
      {"below the tax threshold", {}, input(3000, 26), {0, 0, 0, 3000, 330, 0, 1.5, 2668.5, 0}},
      {"insured wage capped", {}, input(20000, 26), {0, 0, 0, 20000, 1837, 2445.1, 10, 15707.9, 0}},
      {"late and overtime", lateOn, lateAndOT, {0, 80.13, 324.52, 10244.39, 1100, 641.38, 5.12, 8497.89, 0}},
      {"items, bonus and loans", {}, items, {0, 0, 0, 10500, 1100, 692.5, 5.25, 7702.25, 0}},
      {"more days than expected", {}, input(10000, 28), {0, 0, 0, 10000, 1100, 592.5, 5, 8302.5, 0}},
      {"switch written true stays off", {{"hr_late_deduction", "true"}, {"hr_overtime_pay", "true"}}, lateAndOT,
       {0, 0, 0, 10000, 1100, 592.5, 5, 8302.5, 0}},
      {"egypt rules off", {{"payroll_egypt_rules", "0"}}, input(10000, 24), {769.23, 0, 0, 9230.77, 0, 0, 0, 9230.77, 2}},
      {"absence switch off, martyrs off", {{"hr_absence_deduction", "0"}, {"hr_martyrs_fund", "0"}}, input(10000, 24),
       {0, 0, 0, 10000, 1100, 592.5, 0, 8307.5, 2}},
      {"no base salary", {}, input(0, 20), {0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"minimum insured wage", {}, input(1000, 26), {0, 0, 0, 1000, 297, 0, 0.5, 702.5, 0}},
      {"zero setting falls back to default", {{"insurance_min_wage", "0"}}, input(1000, 26),
       {0, 0, 0, 1000, 297, 0, 0.5, 702.5, 0}},
  };
  for (const auto& c : cases) {
    // The second argument is the month's expected days, 26, which sets both the absent days and
    // the daily rate.
    Json row = payrollRow(c.in, PayrollRules::from(c.settings, 26));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row["absence_deduction"].get<double>(), c.want.absence);
    EXPECT_EQ(row["late_deduction"].get<double>(), c.want.late);
    EXPECT_EQ(row["overtime_pay"].get<double>(), c.want.overtime);
    EXPECT_EQ(row["gross_salary"].get<double>(), c.want.gross);
    EXPECT_EQ(row["social_insurance"].get<double>(), c.want.insurance);
    EXPECT_EQ(row["income_tax"].get<double>(), c.want.tax);
    EXPECT_EQ(row["martyrs_fund"].get<double>(), c.want.martyrs);
    EXPECT_EQ(row["net_salary"].get<double>(), c.want.net);
    EXPECT_EQ(row["absent_days"].get<int>(), c.want.absent);
  }
}

// The order is part of the row's form, so the row type must keep keys as they were inserted; one
// that sorts them fails here.
TEST(PayrollRules, RowKeysInDeclaredOrder) {
  Json row = payrollRow(input(10000, 26), PayrollRules::from({}, 26));
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {
      "employee_id",   "employee_code",    "name_ar",          "base_salary",       "present_days",
      "expected_days", "absent_days",      "bonus",            "manual_deduction",  "absence_deduction",
      "late_minutes",  "late_deduction",   "overtime_minutes", "overtime_pay",      "gross_salary",
      "social_insurance", "income_tax",    "martyrs_fund",     "allowances",        "loan_installment",
      "items_deduction",  "net_salary"};
  EXPECT_EQ(keys, want);
  EXPECT_TRUE(encodeJSON(row)->starts_with("{\"employee_id\":1,\"employee_code\":\"E1\""));
}

// The sheet's rows are written as text straight from their figures: the text must be the
// encoder's for the same row, whatever the amounts.
TEST(PayrollRules, RowTextMatchesTheEncoder) {
  PayrollInput in = input(10000, 24);
  // Quotes, a line break, a control character and, in the code, a backslash: each needs escaping
  // in JSON.
  in.name = "اسم \"مقتبس\"\n\x01";
  in.code = "E\\1";
  // The sum is 0.30000000000000004 as a double; with the tiny, huge and negative-zero amounts
  // below it tries the number formatting at its edges.
  in.bonus = 0.1 + 0.2;
  in.manualDeduction = 1e-7;
  in.items = {1e21, 123456789.125, -0.0};
  in.lateMinutes = 130;
  in.overtimeMinutes = 300;
  const Settings lateOn = {{"hr_late_deduction", "1"}, {"hr_overtime_pay", "1"}, {"payroll_egypt_rules", "1"}};
  // The second input is all zero, and the third has a negative base and more days present than the
  // 26 expected.
  for (const PayrollInput& c : {in, input(0, 0), input(-500, 40)}) {
    PayrollFigures f = payrollFigures(c, PayrollRules::from(lateOn, 26));
    std::string got;
    appendPayrollRowJSON(got, f);
    EXPECT_EQ(got, *encodeJSON(payrollRow(c, PayrollRules::from(lateOn, 26))));
  }
}

TEST(PayrollRules, OverflowedRowIsZeroed) {
  PayrollInput in = input(1e308, 26);
  // Each amount fits a double, but their sum passes the limit of about 1.8e308 and becomes
  // infinite.
  in.bonus = 1e308;
  PayrollFigures f = payrollFigures(in, PayrollRules::from({}, 26));
  // JSON has no form for infinity, so the encoder returns no value; the row has to be zeroed
  // before it can be written.
  ASSERT_FALSE(encodeJSON(payrollRow(f)).has_value());
  EXPECT_TRUE(zeroIfNotFinite(f));
  std::string got;
  appendPayrollRowJSON(got, f);
  Json row = Json::parse(got);
  EXPECT_EQ(row["base_salary"], 0.0);
  EXPECT_EQ(row["net_salary"], 0.0);
  // Only the amounts are cleared; the day count survives.
  EXPECT_EQ(row["present_days"], 26);
  EXPECT_EQ(got, *encodeJSON(payrollRow(f)));
  PayrollFigures fine = payrollFigures(input(10000, 26), PayrollRules::from({}, 26));
  // False means that nothing was changed, and the base below keeps its value.
  EXPECT_FALSE(zeroIfNotFinite(fine));
  EXPECT_EQ(fine.base, 10000);
}

TEST(PayrollRules, TaxBands) {
  // Monthly amounts whose yearly taxable amount (x12 - 20000) lands on or inside each band.
  struct Case {
    double monthly, tax;
  };
  const std::vector<Case> cases = {
      {0, 0},          {-5, 0},
      {5000, 0},                       // yearly 40000: top of the free band
      {6250, 125},                     // 55000: 15000 at 10%
      {7500, 312.5},                   // 70000: + 15000 at 15%
      {18333.33, 2479.17},             // ~200000: + 130000 at 20%
      {35000, 6229.17},                // 400000: + 200000 at 22.5%
      {101666.67, 22895.83},           // 1200000: + 800000 at 25%
      {200000, 49937.5},               // 2380000: + 1180000 at 27.5%
  };
  // Tax is worked out on the year and divided by 12: for 7500 a month, 1500 + 2250 = 3750 a year
  // gives 312.5.
  for (const auto& c : cases) EXPECT_EQ(egyptMonthlyTax({}, c.monthly), c.tax) << c.monthly;
}

TEST(PayrollRules, RoundingAndSettings) {
  EXPECT_EQ(r2(1.005), 1.0);  // 1.005 * 100 is 100.49999...
  // Here the product with 100 comes out as exactly 267.5 in double arithmetic, so it goes up,
  // unlike the line above.
  EXPECT_EQ(r2(2.675), 2.68);
  // Adding a half and cutting toward zero gives this value: -123.4 + 0.5 = -122.9, cut to -122.
  EXPECT_EQ(r2(-1.234), -1.22);
  EXPECT_EQ(settingFloat({{"k", " 2.5 "}}, "k", 9), 2.5);
  // A value that is not a positive, finite, decimal number gives way to the default.
  for (const char* bad : {"0", "-1", "inf", "nan", "0x10", "abc", ""})
    EXPECT_EQ(settingFloat({{"k", bad}}, "k", 9), 9) << bad;
}

TEST(PayrollRules, PayItemMonths) {
  struct Case {
    std::string start;
    int months;
    std::string month;
    bool applies;
  };
  // The start month counts as the first: 3 months from 2025-04 cover April, May and June. Zero
  // months means no end, an empty start applies to any month, and a start that cannot be read
  // applies to none.
  const std::vector<Case> cases = {
      {"2025-04", 3, "2025-04", true},  {"2025-04", 3, "2025-06", true},  {"2025-04", 3, "2025-07", false},
      {"2025-04", 0, "2025-03", false}, {"2025-04", 0, "2030-01", true},  {"", 2, "1999-01", true},
      {"2025-4x", 2, "2025-05", false}, {"2024-11", 3, "2025-01", true},  {"2024-11", 3, "2025-02", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(payItemApplies(c.start, c.months, c.month), c.applies) << c.start << " " << c.months << " " << c.month;
}

}  // namespace
}  // namespace mivak
