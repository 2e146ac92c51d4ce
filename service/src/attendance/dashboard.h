// The dashboard's figures of today and the 30-day analytics.
#pragma once

#include <string>

#include "auth/session.h"
#include "http/routes.h"
#include "system/clock.h"

namespace mivak {

class LocalZone;

// One decimal, halves rounded up (the values here are never negative).
double round1(double x);
// RFC 3339 with seconds and the zone's offset ("Z" at offset 0).
std::string localRFC3339(const LocalZone& zone, TimePoint t);

// The analytics answer of the 30 days up to the business date, of one branch or all (""),
// of the viewer's scope only when it has one.
Json dashboardAnalytics(App& app, const std::string& branch, const Session& viewer = Session{});

void apiDashboard(App& app, Response& w, Request& r, const Session& s);
void apiDashboardAnalytics(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
