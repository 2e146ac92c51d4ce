// The answer a handler writes, and the JSON answer writer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/json_fwd.h"
#include "system/result.h"

namespace mivak {

// A body that goes out while it is made: each call appends the next text to `out`, true
// while more follows. A failure after the head has gone out can no longer change the
// status: the connection then ends without the body's end, so that the client never
// takes a cut answer for a whole one.
using BodyPieces = std::function<Result<bool>(std::string& out)>;

// The text a piece of a streamed body gathers before it is sent.
inline constexpr std::size_t kBodyPiece = 64 * 1024;

struct Response {
  int status = 0;  // 0: nothing written yet
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set instead of the body for an answer sent in pieces (see writeJSONStream).
  BodyPieces stream;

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

// Writes a JSON answer of head + the pieces + tail and a newline, with the same headers as
// writeJSON, sent in chunks as the pieces are made: a list of hundreds of megabytes never
// has to be held whole.
void writeJSONStream(Response& w, int status, std::string head, BodyPieces pieces, std::string tail);

// Runs a streamed body to its end into `body` (a caller that needs the whole text); the
// error of a piece that fails.
Status collectBody(Response& w);

// {"ok": false, "error": code} with the status (and "detail" when given). A `code` that is
// no code (a database's or a library's own text) is answered as "internal_error" (status
// 500 and above) or "bad_request", with the text as the detail; a "code: detail" is split
// into the two (see putError).
void writeError(Response& w, int status, const std::string& code, const std::string& detail = "");

// Puts an error into an answer, or into one row of a list of results, in the form of
// writeError: a code in "error", a text of the system's own only in "detail". `error` is a
// code, a code with its detail after ": ", or a text that is no code (an adapter's own
// message), which then goes in "detail" beside `fallback`.
void putError(Json& into, std::string_view error, std::string_view fallback);

// {"ok": true} merged with the given object's fields.
void writeOK(Response& w);
void writeOK(Response& w, Json fields);

}  // namespace mivak
