// The users page's branch scope and role preset of each account.
#pragma once

#include "http/routes.h"

namespace mivak {

// "/api/users/meta": POST stores one account's scope and preset, any other method lists them.
void apiUsersMeta(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
