// The report builder: the work rows of a date window, and for some types one table's rows,
// turned into one named report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/json_fwd.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;
struct WorkRow;

// The longest window a report may cover, in dates.
inline constexpr int kMaxReportDays = 366;

// The rows are kept as their encoded JSON list: a month of work rows of thousands of
// employees is written straight as text instead of as a tree of JSON values.
struct Report {
  std::string title;
  std::string rows = "[]";  // a JSON list of objects, keys sorted
  std::size_t count = 0;    // the number of rows
};

// Appends the row object of a work-row report (its 12 keys, sorted) to out.
void appendWorkRowReportJSON(std::string& out, const WorkRow& w);

// Builds one report; empty from / to default to the 31 business dates ending today. A
// window of more than kMaxReportDays dates fails with "range_too_large".
// `head` (may be empty) is the text that `rows` begins with, before the list: an answer
// can be written around the rows without copying them.
Result<Report> report(App& app, std::string_view reportType, std::string from, std::string to,
                      std::int64_t employeeID, std::string head = "");
// The report's title: the type's Arabic name, "التقارير" for an unknown type.
std::string_view reportTitle(std::string_view reportType);

// "/api/reports/run".
void apiReport(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
