// A stand-in for another version of the service program: it holds the service's fixed
// loopback port and answers the information address with the version it was built with
// (STAND_IN_VERSION), or, built with STAND_IN_BROKEN, ends at once. Tests install it as the
// payload of an installer (an older version whose start-up check fails, a newer one that an
// update brings, a broken one), or run it from elsewhere as a program that merely shares
// the service's name.
#include <httplib.h>
#include <sys/socket.h>

int main() {
#ifdef STAND_IN_BROKEN
  // A build that does not start: it ends at once, before it listens.
  return 3;
#endif
  httplib::Server svr;
  // As the service does: SO_REUSEADDR, so that the connections of a copy that was just
  // stopped (waiting out their close on this port) do not keep it from listening.
  svr.set_socket_options([](socket_t s) {
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.Get("/api/system/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"version":")" STAND_IN_VERSION R"("})", "application/json");
  });
  return svr.listen("127.0.0.1", 61777) ? 0 : 1;
}
