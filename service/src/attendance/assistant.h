// The Arabic assistant: short questions in colloquial Egyptian Arabic (with a few English
// keywords) about the real attendance data. No language model: the question is normalised,
// keywords are looked for in a fixed order, a period is picked from period words, and the
// answer is computed from work rows and the anomaly scan.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "http/json_fwd.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

// Lower case, Arabic-Indic digits as ASCII digits, the alef forms as bare alef, teh
// marbuta as heh, alef maksura as yeh, tatweel removed.
std::string normAr(std::string_view s);
// The number of Unicode code points of UTF-8 text.
size_t codePoints(std::string_view s);

struct AssistantPeriod {
  std::string from, to, label;  // dates YYYY-MM-DD; the Arabic name of the period
};
// The period named by the (normalised) question, on the computer's local date `today`.
AssistantPeriod assistantPeriod(std::string_view q, std::chrono::local_days today);

// The whole cascade: help, greeting, today's presence, period summary, then the metric
// tables of assistantAnswer. Only database errors of the work rows or of the anomaly scan
// are errors. A viewer with a branch scope is answered of that branch's employees alone.
Result<Json> assistantSmart(App& app, std::string_view question, const Session& viewer = Session{});
// Anomaly answers and the metric tables.
Result<Json> assistantAnswer(App& app, std::string_view question, const Session& viewer = Session{});

// "/api/insights/anomalies" (the scan of a window, 30 days by default) and
// "/api/insights/ask" (a question, from the form, the query or a JSON body).
void apiInsightsAnomalies(App& app, Response& w, Request& r, const Session& s);
void apiInsightsAsk(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
