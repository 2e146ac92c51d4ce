// The report builder: the work rows of a date window, and for some types one table's rows,
// turned into one named report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/json.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;

// The longest window a report may cover, in dates.
inline constexpr int kMaxReportDays = 366;

struct Report {
  std::string title;
  Json rows = Json::array();
};

// Builds one report; empty from / to default to the 31 business dates ending today. A
// window of more than kMaxReportDays dates fails with "range_too_large".
Result<Report> report(App& app, std::string_view reportType, std::string from, std::string to,
                      std::int64_t employeeID);

// "/api/reports/run".
void apiReport(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
