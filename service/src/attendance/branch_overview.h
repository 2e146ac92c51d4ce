// Today's figures per branch and the branch save.
#pragma once

#include "http/routes.h"

namespace mivak {

void apiBranchesOverview(App& app, Response& w, Request& r, const Session& s);
void apiBranchSave(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
