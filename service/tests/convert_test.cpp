// The value converters, the float text forms and the program's own time texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "db/convert.h"

namespace mivak::db {
namespace {

const Value kNull;
// These two helpers fix the kind of value a literal becomes: text as a string, and a plain int as
// the 64-bit integer rather than the floating kind.
Value txt(const char* s) { return std::string(s); }
Value num(std::int64_t i) { return i; }

TEST(Convert, AsInt64) {
  struct Case {
    Value in;
    std::int64_t want;
  } cases[] = {
      {txt(" 42 "), 42},
      {txt("4.2"), 0},
      {4.9, 4},
      {-4.9, -4},
      {kNull, 0},
      {txt(""), 0},
      {txt("abc"), 0},
      {txt("+7"), 7},
      {txt("-12"), -12},
      {txt("99999999999999999999"), std::numeric_limits<std::int64_t>::max()},
      {txt("-99999999999999999999"), std::numeric_limits<std::int64_t>::min()},
      {num(7), 7},
      {Blob{"12"}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(asInt64(c.in), c.want) << asString(c.in);
  EXPECT_EQ(asInt(txt("-3")), -3);
}

// Exact comparison works because each expected value, such as 2.5 or -0.5, has an exact binary
// form.
TEST(Convert, AsFloat) {
  struct Case {
    Value in;
    double want;
  } cases[] = {
      {txt(" 2.50 "), 2.5}, {txt("1e3"), 1000}, {txt("x"), 0},    {txt(""), 0},         {2.25, 2.25},
      {num(3), 3},          {kNull, 0},         {Blob{"1"}, 0},    {txt("-0.5"), -0.5}, {txt(".5"), 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(asFloat(c.in), c.want) << asString(c.in);
}

// Floats switch to an exponent at a million and for very small values: 150000 and 0.0001 stay
// plain, 1e6 and 1.5e-05 do not. Text keeps its outer spaces, unlike in the number converters.
TEST(Convert, AsString) {
  struct Case {
    Value in;
    const char* want;
  } cases[] = {
      {1500000.0, "1.5e+06"}, {150000.0, "150000"}, {123456.0, "123456"}, {1e6, "1e+06"},
      {1.5e-05, "1.5e-05"},   {0.0001, "0.0001"},   {-2.5, "-2.5"},       {0.1, "0.1"},
      {num(7), "7"},          {num(-7), "-7"},      {kNull, ""},          {Blob{"ab"}, "ab"},
      {txt(" as is "), " as is "},
  };
  for (const auto& c : cases) EXPECT_EQ(asString(c.in), c.want);
}

// Numbers behave as if cut to an integer first, so 0.5 is false and 1.5 true. Of the words tried
// only "true" counts, in whatever case.
TEST(Convert, AsBool) {
  struct Case {
    Value in;
    bool want;
  } cases[] = {
      {num(1), true},   {txt("1"), true},  {txt("-3"), true}, {txt("TRUE"), true}, {txt("True"), true},
      {txt("true"), true}, {num(2), true}, {num(0), false},   {txt("0"), false},   {txt(""), false},
      {txt("yes"), false}, {txt("on"), false}, {kNull, false}, {0.5, false},       {1.5, true},
  };
  for (const auto& c : cases) EXPECT_EQ(asBool(c.in), c.want) << asString(c.in);
}

// Three float texts differ on purpose: the default text form (asString), and the form
// bound into SQL, which never uses an exponent.
TEST(Convert, FloatTextForms) {
  // The last case widens a float to double, which exposes the digits that 0.1f really holds; both
  // forms must keep them so the same double can be read back.
  struct Case {
    double in;
    const char* text;
    const char* sql;
  } cases[] = {
      {1e21, "1e+21", "1000000000000000000000"},
      {1500000, "1.5e+06", "1500000"},
      {0.00001, "1e-05", "0.00001"},
      {2.5, "2.5", "2.5"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatText(c.in), c.text);
    EXPECT_EQ(sqlFloatText(c.in), c.sql);
  }
}

// Candidates are trimmed before the test for emptiness, no-break spaces included, and the winner
// is returned trimmed.
TEST(Convert, FirstNonEmpty) {
  EXPECT_EQ(firstNonEmpty({"  ", " Ahmed Ali "}), "Ahmed Ali");
  EXPECT_EQ(firstNonEmpty({"\t", "\u00a0", " "}), "");
  EXPECT_EQ(firstNonEmpty({" أحمد ", "Ahmed"}), "أحمد");
  EXPECT_EQ(firstNonEmpty({}), "");
}

TEST(Convert, LocalTimeTexts) {
  // The date is read before and after the time, in this order, because midnight may pass in
  // between; the time's date has to match one of the two.
  std::string before = todaySQL(), now = nowSQL(std::chrono::system_clock::now()), today = todaySQL();
  // The sizes are asserted, not just expected, since the fixed positions below are indexed
  // directly.
  ASSERT_EQ(now.size(), 19u);
  ASSERT_EQ(today.size(), 10u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(now[i], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[13], ':');
  EXPECT_EQ(now[16], ':');
  EXPECT_TRUE(now.substr(0, 10) == before || now.substr(0, 10) == today) << now;
}

}  // namespace
}  // namespace mivak::db
