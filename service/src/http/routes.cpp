/*
 * Turns a decoded path into a handler call: guards are built as closures, tables hold rows in the
 * order they were added, and a request is dispatched through the tables in a fixed sequence.
 * Whoever refuses a request writes the answer itself and returns false, so callers stop without
 * writing anything more. The body limit is asked for separately, while the body is still being
 * read, by a dry run of the same matching and guards. That dry run and the real dispatch must
 * therefore agree on table order and on guard order.
 */
#include "http/routes.h"
#include "http/json.h"
#include "http/value_limits.h"

#include "app/app.h"
#include "system/util.h"

namespace mivak {

// Both functions stay empty, and an empty function is skipped rather than called, so the row is
// open.
Guard Guard::none() { return Guard{}; }
Guard Guard::anySession() {
  return Guard::custom([](Response&, const Session&) { return true; });
}
Guard Guard::perm(std::string name) {
  return Guard::custom([name = std::move(name)](Response& w, const Session& s) { return requirePerm(w, s, name); });
}
// The names are tested with Has and not requirePerm, which would write a 403 for the first missing
// name even when a later one opens the route. An empty list refuses everyone, whereas an empty
// list in allPerms lets everyone through.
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

void RouteTable::addWithBody(std::string path, Guard guard, Handler h, size_t bodyLimit, std::string tooLarge) {
  rows_.push_back(
      Route{std::move(path), false, std::move(guard), std::move(h), nullptr, bodyLimit, std::move(tooLarge)});
}

void RouteTable::addHeavy(std::string path, Guard guard, Handler h) {
  add(std::move(path), std::move(guard), std::move(h));
  // The row just appended by add is the last one, so the flag must be set before another row is
  // added.
  rows_.back().heavy = true;
}

void RouteTable::addPrefix(std::string path, Guard guard, Handler h) {
  rows_.push_back(Route{std::move(path), true, std::move(guard), std::move(h), nullptr});
}

void RouteTable::addTable(std::string prefix, Guard guard, RouteTable sub) {
  rows_.push_back(Route{std::move(prefix), true, std::move(guard), nullptr,
                        std::make_shared<const RouteTable>(std::move(sub))});
}

// Rows are tried in the order they were added, so a broad prefix hides a more specific row added
// after it. A prefix is compared as plain text: "/a/b" also matches "/a/bc", while "/a/b/" does
// not. The pointer refers into the table's vector and would dangle if a row were added later.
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
  // A portal session ended because the employee left says so: signing in again would not help.
  std::string why = app.sessions->EndedReason(token);
  if (why.empty()) writeError(w, 401, "unauthorized");
  else writeError(w, 403, why);
  return false;
}

namespace {

// Runs one route: its guard, then its handler (or the matching row of its sub-table). A
// handler never lets an exception out.
void runRoute(App& app, const Route& route, Response& w, Request& r, const Session& s) {
  // The snapshot check comes first, so the stored one runs only for a session that has already
  // passed it.
  if (route.guard.check && !route.guard.check(w, s)) return;
  if (route.guard.stored && !route.guard.stored(app, w, s)) return;
  if (route.sub) {
    // The sub-table is matched against the whole path, not the part after the prefix, so its rows
    // must carry full paths. The body code and the heavy flag used are those of the inner row.
    const Route* inner = route.sub->match(r.path);
    if (!inner) return writeError(w, 404, "not_found");
    return runRoute(app, *inner, w, r, s);
  }
  // Size comes first because an overlong body yields no fields, and the checks below would then
  // see an empty form.
  if (r.formBodyTooLarge()) return writeError(w, 413, route.tooLarge);
  if (auto refusal = formTextRefusal(r)) return writeError(w, refusal->status, refusal->code, refusal->detail);
  if (auto bad = formNumberRefusal(r)) return writeError(w, 400, "invalid_" + *bad);
  if (!formMonthsValid(r)) return writeError(w, 400, "invalid_month");
  // A heavy row waits for its turn here, once its caller is known to be let in.
  WorkGate::Turn turn = route.heavy ? app.heavyGate->enter() : nullptr;
  try {
    route.handler(app, w, r, s);
    // A streamed answer is still reading rows and making text after the handler: the turn
    // goes with its pieces, which the front end lets go of once the last one is made.
    if (turn && w.stream)
      w.stream = [turn, pieces = std::move(w.stream)](std::string& out) { return pieces(out); };
  } catch (const std::exception& e) {
    // Drops headers, body and stream the handler had already set, so that no half-made answer
    // mixes with the error.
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

size_t routeBodyLimit(App& app, std::string_view path, std::string_view sessionToken) {
  const ApiRoutes& t = app.routes;
  // Same order as in handleAPI; with another order, a path found in two tables could get the limit
  // of a row that does not serve it.
  const RouteTable* tables[] = {&t.publicRoutes, &t.accountRoutes, &t.v62, &t.main};
  const Route* route = nullptr;
  for (const RouteTable* table : tables) {
    if ((route = table->match(path))) break;
  }
  if (!route) return kMaxFormBody;
  // Collects each row from the outer table inwards, so that every guard on the way is asked, as
  // runRoute would.
  std::vector<const Route*> chain{route};
  while (chain.back()->sub) {
    const Route* inner = chain.back()->sub->match(path);
    if (!inner) return kMaxFormBody;
    chain.push_back(inner);
  }
  // Only a row with a larger limit than the default goes on to the session lookup and the guards.
  if (chain.back()->bodyLimit <= kMaxFormBody) return kMaxFormBody;
  Session s;
  if (!app.sessions->Get(trimSpace(sessionToken), &s)) return kMaxFormBody;
  // The guards write their refusal into a scratch answer: the real one is written later,
  // by the same guards, when the request runs.
  for (const Route* row : chain) {
    Response scratch;
    if (row->guard.check && !row->guard.check(scratch, s)) return kMaxFormBody;
    if (row->guard.stored && !row->guard.stored(app, scratch, s)) return kMaxFormBody;
  }
  return chain.back()->bodyLimit;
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
    // A public row gets an empty session, and the session header is not looked at.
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
