// The route handlers of the portal folder that the version-6.2 table names.
#pragma once

#include "http/routes.h"

namespace mivak {

// "/api/smart/sites/branch": sets the branch of one smart-attendance site.
void apiSmartSiteBranch(App& app, Response& w, Request& r, const Session& s);
// "/api/requests/create": HR files a request on behalf of an employee.
void apiRequestsCreate(App& app, Response& w, Request& r, const Session& s);
// "/api/requests/balances": the leave balances of this year.
void apiRequestsBalances(App& app, Response& w, Request& r, const Session& s);
// "/api/mobile/devices": POST revokes one phone, any other method lists them.
void apiMobileDevices(App& app, Response& w, Request& r, const Session& s);
// "/api/smart/geocode-search": place search through the outside geocoder.
void apiGeocodeSearch(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
