// A stand-in for an older service program: it holds the service's fixed loopback port and
// answers the information address with the version "6.2.6". Tests install it as the
// payload of an installer, or run it from elsewhere as a program that merely shares the
// service's name.
#include <httplib.h>

int main() {
  httplib::Server svr;
  svr.Get("/api/system/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"version":"6.2.6"})", "application/json");
  });
  return svr.listen("127.0.0.1", 61777) ? 0 : 1;
}
