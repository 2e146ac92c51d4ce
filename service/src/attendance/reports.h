// The report builder: the work rows of a date window, and for some types one table's rows,
// turned into one named report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "http/json_fwd.h"
#include "http/response.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;
struct WorkRow;

// The longest window a report may cover, in dates.
inline constexpr int kMaxReportDays = 366;

// The rows are written as their encoded JSON list, piece by piece while the answer goes
// out: a month of every punch of thousands of employees is never held whole, neither as a
// tree of JSON values nor as one text.
struct Report {
  std::string title;
  // The window the report covers: the bounds asked for, or the defaults an empty one took.
  std::string from, to;
  // The JSON list of objects, keys sorted ("[]" when empty), in pieces (see BodyPieces).
  BodyPieces rows;
};


// Appends the row object of a work-row report (its 12 keys, sorted) to out.
void appendWorkRowReportJSON(std::string& out, const WorkRow& w);

// Builds one report; empty from / to default to the 31 business dates ending today. A
// bound that is not a real date (YYYY-MM-DD) fails with "invalid_date", a window of more
// than kMaxReportDays dates with "range_too_large", except for the tables the window does
// not shape (shifts, devices, employees).
// Whatever fails before the first row (the work rows, the query of a table report) fails
// here; the rows that are read from the database are read as they are written. A viewer
// with a branch scope gets only that branch's employees (and terminals); every figure is
// theirs alone.
Result<Report> report(App& app, std::string_view reportType, std::string from, std::string to,
                      std::int64_t employeeID, const Session& viewer = Session{});
// The report's title: the type's Arabic name, "التقارير" for an unknown type.
std::string_view reportTitle(std::string_view reportType);

// "/api/reports/run".
void apiReport(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
