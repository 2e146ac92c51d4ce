// The API's route tables. Each row names its path, its guard and its handler; handler
// files add their rows through a register function (see app/routes.cpp).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session.h"
#include "http/request.h"
#include "http/response.h"

namespace mivak {

class App;

using Handler = std::function<void(App&, Response&, Request&, const Session&)>;

// Decides whether a session may use a route; on refusal it writes the answer itself.
struct Guard {
  std::function<bool(Response&, const Session&)> check;
  // A further check, run after `check`, against what is stored now rather than the
  // session's snapshot (the portal gate reads the employee again on every request).
  std::function<bool(App&, Response&, const Session&)> stored;

  static Guard none();                    // public route: no session needed
  static Guard anySession();              // any valid session
  static Guard perm(std::string name);    // requirePerm
  // Any one of the permissions opens the route; with none the answer is 403 `refusal`.
  static Guard anyPerm(std::initializer_list<std::string> names, std::string refusal = "permission_denied");
  // Every one of the permissions, checked in order (requirePerm for each).
  static Guard allPerms(std::initializer_list<std::string> names);
  static Guard admin();                   // requireAdmin
  static Guard custom(std::function<bool(Response&, const Session&)> fn,
                      std::function<bool(App&, Response&, const Session&)> stored = nullptr) {
    Guard g;
    g.check = std::move(fn);
    g.stored = std::move(stored);
    return g;
  }
};

class RouteTable;

// The code of the 413 a route answers for a URL-encoded body longer than its form reads.
inline constexpr const char* kBodyTooLarge = "payload_too_large";

struct Route {
  std::string path;
  bool prefix = false;  // matches every path that begins with `path`
  Guard guard;
  Handler handler;                        // empty on a row that has a sub-table
  std::shared_ptr<const RouteTable> sub;  // the table of a prefix row's own paths
  size_t bodyLimit = kMaxFormBody;        // the longest URL-encoded body its form reads
  std::string tooLarge = kBodyTooLarge;   // the code of the 413 for a longer body
  // A read over the whole company (a report, the payroll, a list of every employee): its
  // handler, and a streamed answer until its last piece is made, runs only with a turn of
  // the App's heavy-work gate.
  bool heavy = false;
};

// An ordered table: the first row that matches wins. Exact rows compare the decoded path
// byte for byte.
class RouteTable {
 public:
  void add(std::string path, Guard guard, Handler h);
  // An exact row whose form takes a body of up to `bodyLimit` bytes (a file sent as text);
  // the front end keeps that much only for a request whose session passes the row's guard.
  // A longer body is answered 413 with `tooLarge`.
  void addWithBody(std::string path, Guard guard, Handler h, size_t bodyLimit,
                   std::string tooLarge = kBodyTooLarge);
  // An exact row whose handler takes a turn of the heavy-work gate (Route::heavy).
  void addHeavy(std::string path, Guard guard, Handler h);
  void addPrefix(std::string path, Guard guard, Handler h);
  // A prefix row with a table of its own: the row's guard runs first, then the first row of
  // `sub` that matches; a path under the prefix that `sub` lacks answers 404 "not_found".
  void addTable(std::string prefix, Guard guard, RouteTable sub);
  const Route* match(std::string_view path) const;
  const std::vector<Route>& rows() const { return rows_; }

 private:
  std::vector<Route> rows_;
};

struct ApiRoutes {
  RouteTable publicRoutes;   // before the session check
  RouteTable accountRoutes;  // right after it
  RouteTable v62;            // the version-6.2 router
  RouteTable main;           // the main table of exact paths
};

// The checks behind the guards.
bool requirePerm(Response& w, const Session& s, std::string_view perm);
bool requireAdmin(Response& w, const Session& s);
// The session of the request's "X-MIVAK-SESSION" header; answers 401 when there is none.
bool requireSession(App& app, Response& w, Request& r, Session* out);

// The version-6.2 router: the first row of routes.v62 that matches runs (guard, then
// handler). True when the path was one of its rows, whatever the answer; false when it is
// not, and then nothing has been written.
bool handleV62(App& app, Response& w, Request& r, const Session& s);

// The body limit of the row that handleAPI would run for `path` with the request's session
// token: the row's own when the session is live and passes the row's guards (and those of
// the table around it), so that no caller is given a larger buffer than the form's default
// before its right is known; the form's default otherwise, and for a path of no row.
size_t routeBodyLimit(App& app, std::string_view path, std::string_view sessionToken);

// The main API router: public routes, session check, account routes, version-6.2 router,
// main table, else 404. Once a row's guards have let the caller in, and before its handler
// reads a field, a URL-encoded body longer than the row reads is answered 413 with the
// row's code; a form with text that is not UTF-8, longer than its field's bound or holding
// a control character 400 (formTextRefusal); a number outside its field's range 400
// "invalid_<field>" (formNumberRefusal) and a month that is not YYYY-MM 400 "invalid_month":
// a handler never takes such a form as empty or stores it.
void handleAPI(App& app, Response& w, Request& r);

// Fills the tables with every route of the system.
void registerAllRoutes(ApiRoutes& routes);

}  // namespace mivak
