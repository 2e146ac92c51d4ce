// Request values: where form fields come from, how numbers are read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "http/request.h"
#include "support/test_app.h"

namespace mivak::testing {
namespace {

// Builds a request by hand, so that field parsing can be tested without a server. The content type
// defaults to the form type, and an empty one leaves the header out altogether, which is a
// different case from a header with another value. The header name is stored in lower case, as the
// lookups expect.
Request makeRequest(std::string method, std::string query, std::string body,
                    std::string contentType = "application/x-www-form-urlencoded") {
  Request r;
  r.method = std::move(method);
  r.path = "/api/x";
  r.rawQuery = std::move(query);
  r.body = std::move(body);
  if (!contentType.empty()) r.headers.emplace("content-type", contentType);
  return r;
}

// Each case reads the same field twice: once through formValue, which prefers the body for POST,
// PUT and PATCH and then falls back to the query, and once through qInt, which sees the query
// only. With id=12 in the query and id=7 in the body, the results are 7 and 12.
TEST(FormValues, BodyAndQuery) {
  struct Case {
    const char* what;
    Request req;
    const char* field;
    std::string value;  // formValue
    std::int64_t qint;  // qInt of the same field
  } cases[] = {
      {"body before query", makeRequest("POST", "id=12", "id=7"), "id", "7", 12},
      {"PUT body", makeRequest("PUT", "id=12", "id=7"), "id", "7", 12},
      {"PATCH body", makeRequest("PATCH", "", "id=7"), "id", "7", 0},
      {"GET body is not read", makeRequest("GET", "id=12", "id=7"), "id", "12", 12},
      {"DELETE body is not read", makeRequest("DELETE", "", "id=7"), "id", "", 0},
      {"charset parameter", makeRequest("POST", "", "id=7", "Application/X-WWW-Form-Urlencoded; charset=UTF-8"), "id", "7", 0},
      {"multipart is never parsed", makeRequest("POST", "", "id=7", "multipart/form-data; boundary=x"), "id", "", 0},
      {"JSON body is left alone", makeRequest("POST", "id=3", "{\"id\":7}", "application/json"), "id", "3", 3},
      {"no content type", makeRequest("POST", "", "id=7", ""), "id", "", 0},
      {"values are trimmed", makeRequest("POST", "", "name=+%20Ali%09+"), "name", "Ali", 0},
      {"plus is a space", makeRequest("GET", "q=a+b%2Bc", ""), "q", "a b+c", 0},
      {"semicolon pair skipped", makeRequest("GET", "a=1;b=2&a=3", ""), "a", "3", 3},
      {"bad escape pair skipped", makeRequest("GET", "a=%zz&a=4", ""), "a", "4", 4},
      {"first value wins", makeRequest("GET", "a=5&a=6", ""), "a", "5", 5},
      {"absent field", makeRequest("GET", "a=5", ""), "b", "", 0},
      {"empty key pair", makeRequest("GET", "=9&&a=1", ""), "a", "1", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is read first, so the qInt call after it also shows that body values do not leak
    // into the query's.
    EXPECT_EQ(formValue(c.req, c.field), c.value);
    EXPECT_EQ(qInt(c.req, c.field), c.qint);
  }
}

// Escaping writes "+" for a space and %XX for every byte but letters, digits and "-_.~";
// unescaping takes it back and refuses a cut or bad escape.
TEST(FormValues, Escapes) {
  std::string every;
  // All 256 byte values, zero included, so the round trip covers bytes that are not valid text by
  // themselves.
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  EXPECT_EQ(queryUnescape(queryEscape(every)), every);
  EXPECT_EQ(queryEscape("a b+/~\xC3\xA9"), "a+b%2B%2F~%C3%A9");
  // One bad escape refuses the whole string, even when the part before it was fine, as in "ok%4g".
  // An empty input is a valid empty string, not a failure.
  std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},       {"%41", "A"},          {"a%41b", "aAb"},        {"+%2B+", " + "},
      {"%4", std::nullopt}, {"a%", std::nullopt}, {"%zz1", std::nullopt}, {"ok%4g", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(queryUnescape(in), want) << in;
}

TEST(FormValues, BodyLimit) {
  std::string field = "photo=";
  // Padded so that name and value together are exactly kMaxFormBody bytes: the limit applies to
  // the whole body, not to one field.
  std::string exact = field + std::string(kMaxFormBody - field.size(), 'x');
  Request atLimit = makeRequest("POST", "id=12", exact);
  EXPECT_EQ(formValue(atLimit, "photo").size(), kMaxFormBody - field.size());

  // One byte more: no body field at all, the query string still counts.
  Request over = makeRequest("POST", "id=12", "id=7&" + exact.substr(0, exact.size() - 4));
  ASSERT_EQ(over.body.size(), kMaxFormBody + 1);
  EXPECT_EQ(formValue(over, "photo"), "");
  // 12 comes from the query. A 7 here would mean the oversized body had been read in part.
  EXPECT_EQ(formInt(over, "id"), 12);
}

// Text that is not a whole decimal number gives 0, so 4.2 is not cut to 4. A number too large or
// too small for 64 bits is held at the nearest limit: 9223372036854775808, one above the maximum,
// reads as the maximum.
TEST(FormValues, Integers) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"+5", 5},
      {"-17", -17},
      {"4.2", 0},
      {"1e3", 0},
      {"1,000", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    // Escaping keeps the sign in "+5", which would otherwise arrive as a space.
    Request r = makeRequest("POST", "", std::string("n=") + queryEscape(c.text));
    EXPECT_EQ(formInt(r, "n"), c.want) << "'" << c.text << "'";
  }
}

// Out-of-range values give 0 here, unlike integers, which stop at the limit. Hexadecimal needs a
// binary exponent: 0x1p3 is 1 times 8, and 0X1.8P1 is 1.5 times 2, or 3, but 0x10 gives 0. NaN and
// infinity are refused in any spelling, so callers get a finite number.
TEST(FormValues, Floats) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"4.2", 4.2},       {" 42 ", 42},       {"1e3", 1000},     {"-2.5E-1", -0.25}, {".5", 0.5},
      {"5.", 5},          {"0x1p3", 8},       {"0X1.8P1", 3},    {"0x10", 0},        {"1e", 0},
      {"abc", 0},         {"", 0},            {"1,5", 0},        {"NaN", 0},         {"nan", 0},
      {"Inf", 0},         {"-inf", 0},        {"+Infinity", 0},  {"1e400", 0},       {"-1e400", 0},
      {"1e-400", 0},
  };
  for (const auto& c : cases) {
    Request r = makeRequest("POST", "", std::string("f=") + queryEscape(c.text));
    double got = formFloat(r, "f");
    EXPECT_TRUE(std::isfinite(got)) << c.text;
    EXPECT_DOUBLE_EQ(got, c.want) << "'" << c.text << "'";
  }
}

TEST(FormValues, HeadersMatchInAnyCase) {
  Request r = makeRequest("GET", "", "");
  r.headers.emplace("x-mivak-session", " abc ");
  // Only the name is matched loosely. The value keeps its blanks, unlike form values, which are
  // trimmed.
  EXPECT_EQ(r.header("X-MIVAK-SESSION"), " abc ");
  EXPECT_EQ(r.header("X-Mivak-Session"), " abc ");
  EXPECT_EQ(r.header("X-Other"), "");
}

// The same rules hold for requests that come through the server.
TEST(FormValuesOverHttp, BodyReachesTheHandler) {
  TestServer server;
  // The route is added to this test's own server and needs no session. It returns only the length
  // of the photo, which is enough to show that the body arrived whole.
  server.app().routes.publicRoutes.add("/api/test/echo", Guard::none(),
                                       [](App&, Response& w, Request& r, const Session&) {
                                         writeJSON(w, 200,
                                                   Json{{"ok", true},
                                                        {"form", formInt(r, "id")},
                                                        {"query", qInt(r, "id")},
                                                        {"photo", formValue(r, "photo").size()}});
                                       });
  // A body of over 64 KiB, well beyond a short form, to show that a large field reaches the
  // handler complete.
  std::string photo(64 * 1024, 'p');
  auto small = httpRequest(server.port(), "POST", "/api/test/echo?id=12", "id=7&photo=" + photo);
  ASSERT_EQ(small.status, 200) << small.body;
  EXPECT_EQ(small.json()["form"], 7);
  EXPECT_EQ(small.json()["query"], 12);
  EXPECT_EQ(small.json()["photo"], photo.size());

  // "id=7&photo=" is 11 bytes, so 11 + kMaxFormBody - 10 is one byte over the limit.
  std::string big = "id=7&photo=" + std::string(kMaxFormBody - 10, 'p');
  ASSERT_EQ(big.size(), kMaxFormBody + 1);
  // One byte over the form's limit: the handler is not run with the body's fields missing.
  auto over = httpRequest(server.port(), "POST", "/api/test/echo?id=12", big);
  // Through the server an oversized form is refused outright, whereas calling formInt directly on
  // such a request falls back to the query.
  ASSERT_EQ(over.status, 413) << over.body;
  EXPECT_EQ(over.json()["error"], "payload_too_large");

  auto multipart = httpRequest(server.port(), "POST", "/api/test/echo?id=12",
                               "--b\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n7\r\n--b--\r\n",
                               {{"Content-Type", "multipart/form-data; boundary=b"}});
  ASSERT_EQ(multipart.status, 200) << multipart.body;
  // The multipart body does hold an id of 7, but it is not parsed, so the query's 12 is used and
  // the request still succeeds.
  EXPECT_EQ(multipart.json()["form"], 12);
}

}  // namespace
}  // namespace mivak::testing
