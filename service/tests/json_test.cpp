// The JSON answers: key order, string escapes, number forms, bytes and the answer writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "http/json.h"
#include "http/response.h"
#include "support/test_app.h"

namespace mivak::testing {
namespace {

std::string enc(const Json& j) {
  auto r = encodeJSON(j);
  return r ? *r : "<" + r.error() + ">";
}

TEST(JsonEncoding, KeyOrder) {
  Json map = {{"b", 1}, {"a", 2}, {"B", 3}, {"_", 4}, {"aa", 5}};
  EXPECT_EQ(enc(map), R"({"B":3,"_":4,"a":2,"aa":5,"b":1})");

  Json rec = record();
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  rec["mid"] = Json{{"y", 1}, {"x", 2}};  // a map inside a record is still sorted
  EXPECT_EQ(enc(rec), R"({"zeta":1,"alpha":2,"mid":{"x":2,"y":1}})");

  Json outer = {{"rows", Json::array({rec})}, {"count", 1}};
  EXPECT_EQ(enc(outer), R"({"count":1,"rows":[{"zeta":1,"alpha":2,"mid":{"x":2,"y":1}}]})");
}

TEST(JsonEncoding, Strings) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x80", R"("a\ufffd\ufffd")"},          // cut sequence: one per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"محمد é 😀", "\"محمد é 😀\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc(Json(c.in)), c.out) << c.in;
}

// Long plain runs are scanned a word at a time: a byte that needs escaping must be found
// at every place inside and after the words, as in a short text.
TEST(JsonEncoding, EscapesFoundAtEveryOffsetOfALongText) {
  const std::string specials[] = {"\"", "\\", "<", ">", "&", "\n", "\x01", "\x1f", "\x7f", "\x80", "é",
                                  "\xe2\x80\xa8"};
  for (const std::string& sp : specials) {
    std::string alone = enc(Json(sp));
    std::string escaped = alone.substr(1, alone.size() - 2);
    for (size_t at = 0; at <= 40; ++at) {
      std::string text = std::string(at, 'a') + sp + std::string(40 - at, 'b');
      EXPECT_EQ(enc(Json(text)), "\"" + std::string(at, 'a') + escaped + std::string(40 - at, 'b') + "\"")
          << "byte " << static_cast<int>(static_cast<unsigned char>(sp[0])) << " at " << at;
    }
  }
}

TEST(JsonEncoding, Numbers) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {8.0, "8"},
      {-3.0, "-3"},
      {0.0, "0"},
      {0.1, "0.1"},
      {2.675, "2.675"},
      {1234.5678, "1234.5678"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {123456789.125, "123456789.125"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc(Json(c.in)), c.out) << c.in;
  EXPECT_EQ(enc(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(enc(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonEncoding, BytesListsAndEmptyValues) {
  EXPECT_EQ(enc(bytesValue(std::string("\x01\x02\x03\xff", 4))), R"("AQID/w==")");
  EXPECT_EQ(enc(bytesValue("ab")), R"("YWI=")");
  EXPECT_EQ(enc(bytesValue("")), R"("")");
  EXPECT_EQ(enc(Json{{"list", Json::array()}, {"obj", Json::object()}, {"none", nullptr}, {"t", true}}),
            R"({"list":[],"none":null,"obj":{},"t":true})");
  EXPECT_EQ(base64Decode("AQID/w==").value(), std::string("\x01\x02\x03\xff", 4));
  EXPECT_FALSE(base64Decode("AQI").has_value());
}

TEST(JsonEncoding, Base64DecodeReadsEveryByteAndRefusesWhatIsNoBase64) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t n : {0u, 1u, 2u, 3u, 256u}) EXPECT_EQ(base64Decode(base64Encode(all.substr(0, n))).value(), all.substr(0, n));
  // Bytes outside the alphabet (a high byte among them), padding anywhere but at the end,
  // and a digit after the padding.
  for (std::string_view bad : {"YW I", "YWI\xC3", "YW\x80=", "=AAA", "AA=A", "YQ==YQ==", "Y===", "YWJj-A=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(JsonEncoding, NonFiniteValuesHaveNoForm) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(encodeJSON(Json(bad)).has_value());
    EXPECT_FALSE(encodeJSON(Json{{"deep", Json::array({1, Json{{"x", bad}}})}}).has_value());
  }
}

TEST(JsonAnswer, WriterSetsTypeCacheAndNewline) {
  Response w;
  w.set("Content-Type", "text/plain");
  w.set("Cache-Control", "max-age=60");
  writeJSON(w, 201, Json{{"ok", true}, {"id", 5}});
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(w.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.get("Cache-Control"), "no-store");
  EXPECT_EQ(w.headers.size(), 2u) << "replaced, not added";

  Response e;
  writeError(e, 502, "update_check_failed", "connection refused");
  EXPECT_EQ(e.status, 502);
  EXPECT_EQ(e.body, R"({"detail":"connection refused","error":"update_check_failed","ok":false})" "\n");
}

// An error carries a code in "error" and any text of the system's own only in "detail",
// whether it is answered whole or put in one row of a list of results.
TEST(JsonAnswer, ErrorsAreACodeWithTheTextAsDetail) {
  struct Case {
    std::string error, code, detail;  // detail "" : none
  };
  const Case cases[] = {
      {"device_not_found", "device_not_found", ""},
      {"ZK_SDK_NO_VALID_RESPONSE: exit status 1: no answer", "ZK_SDK_NO_VALID_RESPONSE", "exit status 1: no answer"},
      {"Connect failed: 127.0.0.9 refused", "fallback_code", "Connect failed: 127.0.0.9 refused"},
      {"UNIQUE constraint failed: users.username", "fallback_code", "UNIQUE constraint failed: users.username"},
      {"", "fallback_code", ""},
  };
  for (const auto& c : cases) {
    Json row = {{"device_id", 3}};
    putError(row, c.error, "fallback_code");
    EXPECT_EQ(row["error"], c.code) << c.error;
    EXPECT_EQ(row.value("detail", ""), c.detail) << c.error;
    EXPECT_EQ(row.contains("detail"), !c.detail.empty()) << c.error;
    EXPECT_EQ(row["device_id"], 3);

    if (c.error.empty()) continue;
    Response w;
    writeError(w, 400, c.error);
    Json j = Json::parse(w.body);
    EXPECT_EQ(j["error"], c.code == "fallback_code" ? "bad_request" : c.code) << c.error;
    EXPECT_EQ(j.value("detail", ""), c.detail) << c.error;
  }
}

TEST(JsonAnswer, NonFiniteValueMakesAWholeFailureAnswer) {
  Response w;
  writeJSON(w, 200, Json{{"ok", true}, {"rate", std::nan("")}});
  EXPECT_EQ(w.status, 500);
  auto j = Json::parse(w.body);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "json_unsupported_value");

  // The same through the server: a status with a readable body, never an empty one.
  TestServer server;
  server.app().routes.publicRoutes.add("/api/test/nan", Guard::none(), [](App&, Response& w, Request&, const Session&) {
    writeJSON(w, 200, Json{{"ok", true}, {"value", std::numeric_limits<double>::infinity()}});
  });
  auto r = server.get("/api/test/nan");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["ok"], false);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
}

}  // namespace
}  // namespace mivak::testing
