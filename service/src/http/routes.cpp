#include "http/routes.h"
#include "http/json.h"

#include "app/app.h"
#include "system/util.h"

namespace mivak {

Guard Guard::none() { return Guard{}; }
Guard Guard::anySession() {
  return Guard::custom([](Response&, const Session&) { return true; });
}
Guard Guard::perm(std::string name) {
  return Guard::custom([name = std::move(name)](Response& w, const Session& s) { return requirePerm(w, s, name); });
}
Guard Guard::anyPerm(std::initializer_list<std::string> names, std::string refusal) {
  auto check = [names = std::vector<std::string>(names), refusal = std::move(refusal)](Response& w, const Session& s) {
    for (const auto& n : names)
      if (s.Has(n)) return true;
    writeError(w, 403, refusal);
    return false;
  };
  return Guard::custom(std::move(check));
}
Guard Guard::allPerms(std::initializer_list<std::string> names) {
  return Guard::custom([names = std::vector<std::string>(names)](Response& w, const Session& s) {
    for (const auto& n : names)
      if (!requirePerm(w, s, n)) return false;
    return true;
  });
}
Guard Guard::admin() {
  return Guard::custom([](Response& w, const Session& s) { return requireAdmin(w, s); });
}

void RouteTable::add(std::string path, Guard guard, Handler h) {
  addWithBody(std::move(path), std::move(guard), std::move(h), kMaxFormBody);
}

void RouteTable::addWithBody(std::string path, Guard guard, Handler h, size_t bodyLimit) {
  rows_.push_back(Route{std::move(path), false, std::move(guard), std::move(h), nullptr, bodyLimit});
}

void RouteTable::addPrefix(std::string path, Guard guard, Handler h) {
  rows_.push_back(Route{std::move(path), true, std::move(guard), std::move(h), nullptr});
}

void RouteTable::addTable(std::string prefix, Guard guard, RouteTable sub) {
  rows_.push_back(Route{std::move(prefix), true, std::move(guard), nullptr,
                        std::make_shared<const RouteTable>(std::move(sub))});
}

const Route* RouteTable::match(std::string_view path) const {
  for (const auto& r : rows_) {
    if (r.prefix ? path.starts_with(r.path) : path == r.path) return &r;
  }
  return nullptr;
}

bool requirePerm(Response& w, const Session& s, std::string_view perm) {
  if (s.Has(perm)) return true;
  writeError(w, 403, "permission_denied");
  return false;
}

bool requireAdmin(Response& w, const Session& s) {
  if (s.Role == "admin") return true;
  writeError(w, 403, "admin_only");
  return false;
}

bool requireSession(App& app, Response& w, Request& r, Session* out) {
  std::string token = trimSpace(r.header("X-MIVAK-SESSION"));
  if (app.sessions->Get(token, out)) return true;
  writeError(w, 401, "unauthorized");
  return false;
}

namespace {

// Runs one route: its guard, then its handler (or the matching row of its sub-table). A
// handler never lets an exception out.
void runRoute(App& app, const Route& route, Response& w, Request& r, const Session& s) {
  if (route.guard.check && !route.guard.check(w, s)) return;
  if (route.guard.stored && !route.guard.stored(app, w, s)) return;
  if (route.sub) {
    const Route* inner = route.sub->match(r.path);
    if (!inner) return writeError(w, 404, "not_found");
    return runRoute(app, *inner, w, r, s);
  }
  try {
    route.handler(app, w, r, s);
  } catch (const std::exception& e) {
    w = Response{};
    writeError(w, 500, e.what());
    return;
  } catch (...) {
    w = Response{};
    writeError(w, 500, "internal_error");
    return;
  }
  if (!w.written()) writeError(w, 500, "no_answer");
}

}  // namespace

size_t routeBodyLimit(const ApiRoutes& t, std::string_view path) {
  const Route* route = nullptr;
  for (const RouteTable* table : {&t.publicRoutes, &t.accountRoutes, &t.v62, &t.main}) {
    if ((route = table->match(path))) break;
  }
  while (route && route->sub) route = route->sub->match(path);
  return route ? route->bodyLimit : kMaxFormBody;
}

bool handleV62(App& app, Response& w, Request& r, const Session& s) {
  const Route* route = app.routes.v62.match(r.path);
  if (!route) return false;
  runRoute(app, *route, w, r, s);
  return true;
}

void handleAPI(App& app, Response& w, Request& r) {
  const ApiRoutes& t = app.routes;
  if (const Route* route = t.publicRoutes.match(r.path)) {
    runRoute(app, *route, w, r, Session{});
    return;
  }
  Session s;
  if (!requireSession(app, w, r, &s)) return;
  if (const Route* route = t.accountRoutes.match(r.path)) {
    runRoute(app, *route, w, r, s);
    return;
  }
  if (handleV62(app, w, r, s)) return;
  if (const Route* route = t.main.match(r.path)) {
    runRoute(app, *route, w, r, s);
    return;
  }
  writeError(w, 404, "not_found");
}

}  // namespace mivak
