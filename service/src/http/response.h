// The answer a handler writes, and the JSON answer writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/json_fwd.h"

namespace mivak {

struct Response {
  int status = 0;  // 0: nothing written yet
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Sets a header, replacing any earlier value of that name (any letter case).
  void set(const std::string& name, const std::string& value);
  std::string get(const std::string& name) const;
  bool written() const { return status != 0; }
};

// Writes one JSON answer: "application/json; charset=utf-8", "no-store", the value and a
// newline. A value that cannot be encoded becomes a 500 {"ok":false,...} answer instead
// of an empty body.
void writeJSON(Response& w, int status, const Json& value);

// Writes an answer already encoded as one JSON value (as encodeJSON writes it), with the
// same headers and ending as writeJSON; for long lists written straight as text.
void writeJSONText(Response& w, int status, std::string encoded);

// {"ok": false, "error": code} with the status (and "detail" when given).
void writeError(Response& w, int status, const std::string& code, const std::string& detail = "");

// {"ok": true} merged with the given object's fields.
void writeOK(Response& w);
void writeOK(Response& w, Json fields);

}  // namespace mivak
