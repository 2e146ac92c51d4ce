#include "http/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "http/byte_ranges.h"
#include "http/connection.h"
#include "http/host_check.h"
#include "http/routes.h"
#include "system/embedded.h"
#include "system/util.h"

namespace mivak {
namespace {

void setSecurityHeaders(Response& w) {
  w.set("X-Content-Type-Options", "nosniff");
  w.set("X-Frame-Options", "DENY");
  w.set("Referrer-Policy", "no-referrer");
}

// Percent-escapes a cleaned path for a Location header, keeping "/" and the characters a
// path may carry as they are, so a decoded control character can never reach a header.
std::string escapePath(const std::string& p) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::strchr("-._~/$&+,:;=@!'()*", c) != nullptr;
    if (keep && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void redirect(Response& w, const std::string& location) {
  w.status = 301;
  w.set("Location", location);
  w.set("Content-Type", "text/html; charset=utf-8");
  w.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
}

void notFound(Response& w) {
  w.status = 404;
  w.set("Content-Type", "text/plain; charset=utf-8");
  w.body = "404 page not found\n";
}

// In plain text, as the file server's 404 is: a refused byte range of a file is no answer
// of the API.
void rangeNotSatisfiable(Response& w) {
  setSecurityHeaders(w);
  w.status = 416;
  w.set("Content-Type", "text/plain; charset=utf-8");
  w.body = "416 requested range not satisfiable\n";
}

void serveStatic(Response& w, const std::string& path) {
  if (path == "/index.html") {
    redirect(w, "/");
    return;
  }
  std::string name = path.substr(1);
  if (name.empty() || name.find('/') != std::string::npos) {
    notFound(w);
    return;
  }
  auto file = findEmbedded(embeddedWebFiles, name);
  if (!file) {
    notFound(w);
    return;
  }
  w.status = -1;  // lets the server answer 200, or 206 for a byte range
  w.set("Content-Type", contentTypeFor(name));
  w.set("Accept-Ranges", "bytes");
  w.body.assign(file->data(), file->size());
}

}  // namespace

std::string contentTypeFor(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = asciiLower(dot == std::string::npos ? "" : name.substr(dot));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},               {".woff2", "font/woff2"},
      {".woff", "font/woff"},                {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"}, {".wasm", "application/wasm"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

std::string cleanURLPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p[0] == '/' ? p : "/" + p;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string seg = in.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : parts) out += "/" + s;
  if (out.empty()) out = "/";
  // A trailing slash (or a final "." / "..") keeps the path a folder.
  bool trailing = in.back() == '/' || in.ends_with("/.") || in.ends_with("/..");
  if (trailing && out != "/") out += "/";
  return out;
}

void serveFrontEnd(App& app, Request& r, Response& w) {
  setSecurityHeaders(w);
  std::string clean = cleanURLPath(r.path);
  if (clean != r.path) {
    std::string to = escapePath(clean);
    redirect(w, r.rawQuery.empty() ? to : to + "?" + r.rawQuery);
    return;
  }
  if (r.path == "/api") {
    redirect(w, r.rawQuery.empty() ? "/api/" : "/api/?" + r.rawQuery);
    return;
  }
  if (r.path.starts_with("/api/")) {
    handleAPI(app, w, r);
    setSecurityHeaders(w);
    return;
  }
  if (r.path == "/") {
    auto index = findEmbedded(embeddedWebFiles, "index.html");
    if (!index) {
      notFound(w);
      return;
    }
    w.status = 200;
    w.set("Content-Type", "text/html; charset=utf-8");
    w.set("Cache-Control", "no-cache");
    w.body.assign(index->data(), index->size());
    return;
  }
  serveStatic(w, r.path);
}

// The HTTP library parses requests, routes them and writes answers; the server below
// owns the sockets: the listener, the connection cap, one thread per connection, the
// keep-alive waits and the deadline of each request's header.
class Listener : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The library writes a chunked answer only while it takes itself for listening (it
  // stops at once when its own socket is unset): it is told of the socket the server
  // listens on, which it never uses or closes itself.
  void listeningOn(int fd) { svr_sock_ = fd; }
};

// What the connection threads share with the server object; it outlives both.
struct HttpServer::State {
  App& app;
  ServerLimits limits;
  size_t cap = 0;
  std::mutex mu;
  std::map<int, bool> conns;  // open connections: socket -> a request is being served
  bool stopping = false;
  int live = 0;  // connection threads not yet ended
  std::condition_variable idle;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  State(App& a, ServerLimits l) : app(a), limits(l) {}
};

namespace {

// The connection whose request this thread serves (one thread per connection).
thread_local ConnectionStream* tlConnection = nullptr;

// Copies an answer of ours into the library's answer.
void toLibraryAnswer(Response& w, httplib::Response& hres) {
  hres.status = w.status == 0 ? 500 : w.status;
  std::string type = "text/plain; charset=utf-8";
  for (auto& [k, v] : w.headers) {
    if (strcasecmp(k.c_str(), "Content-Type") == 0) {
      type = v;
      continue;
    }
    hres.headers.erase(k);  // replaces the server's default of the same name
    hres.set_header(k, v);
  }
  // set_content would copy the body, and list answers run to megabytes.
  hres.body = std::move(w.body);
  hres.headers.erase("Content-Type");
  hres.set_header("Content-Type", type);
}

// How far the pieces of a streamed answer are made ahead of a client that is not ready for
// more, and how much of them one chunk carries.
constexpr std::size_t kReadAhead = 16u << 20;
constexpr std::size_t kChunk = 4 * kBodyPiece;

// Sends a streamed answer in chunks as its pieces are made. Pieces that read from one of the
// database's read connections (a list read row by row) are made ahead of a client that is
// not ready for more, up to kReadAhead, so that the read and its snapshot end early even for
// a slow client; pieces made from what the handler computed (a report's figures) are made
// only as the client takes them, so that forty answers in flight hold their figures, not
// their text. When a file replacement waits for the read connections, an answer that still
// holds one makes the rest of its pieces at once, within the read-ahead, or, when they do not
// fit, is cut and its connection closed: a client that has stopped reading never holds a
// restore, or the reads waiting behind it, for longer than a slice of its wait. The pieces,
// and what they hold (a statement, a connection, a turn of the heavy-work gate), are let go
// of as soon as the last one is made. A piece that fails ends the connection without the
// last chunk: the client sees a broken answer.
void streamAnswer(HttpServer::State& st, BodyPieces pieces, const std::string& type, const std::string& path,
                  httplib::Response& hres) {
  struct Stream {
    App* app = nullptr;
    std::string path;
    BodyPieces pieces;
    std::string ahead;  // made, not yet sent from `sent` on
    std::string spill;  // made while a chunk of `ahead` was being sent; follows it
    std::size_t sent = 0;
    bool made = false;

    void brokeOff(const std::string& why) const {
      if (app->logger) app->logger->Printf("The answer of {} broke off: {}", path, why);
    }
    // Whether the pieces still hold one of the database's read connections (they are made
    // on this thread, which holds it).
    bool reading() const { return !made && app->db && app->db->readingHere(); }
    std::size_t unsent() const { return ahead.size() - sent + spill.size(); }
    // Makes the next piece into `into`; false (and the pieces let go of) when it fails.
    bool make(std::string& into) {
      auto more = pieces(into);
      if (!more) {
        brokeOff(more.error());
        pieces = nullptr;
        return false;
      }
      if (!*more) {
        made = true;
        pieces = nullptr;
      }
      return true;
    }
    // Gives the read connection back to a file replacement that waits for it: the rest
    // made now into `into` when it fits the read-ahead, else the answer cut (false) and
    // the pieces, with their connection, let go of at once.
    bool yieldReader(std::string& into) {
      if (!reading() || !app->db->readersWanted()) return true;
      while (!made) {
        if (unsent() >= kReadAhead) {
          brokeOff("cut, the database file is being replaced and the client takes nothing");
          pieces = nullptr;
          return false;
        }
        if (!make(into)) return false;
      }
      return true;
    }
  };
  auto s = std::make_shared<Stream>();
  s->app = &st.app;
  s->path = path;
  s->pieces = std::move(pieces);
  hres.headers.erase("Content-Type");
  if (tlConnection) {
    tlConnection->limitWriteWait(st.limits.streamStall);
    // Every wait for the client, between chunks and inside one, asks in slices.
    tlConnection->onWriteWait([s] { return s->yieldReader(s->spill); });
  }
  hres.set_chunked_content_provider(type, [s](size_t, httplib::DataSink& sink) {
    try {
      // What was sent is dropped from the front once it is half the read-ahead, so that the
      // text never holds more than one and a half times the read-ahead and a piece.
      if (s->sent == s->ahead.size() || s->sent >= kReadAhead / 2) {
        s->ahead.erase(0, s->sent);
        s->sent = 0;
      }
      if (!s->spill.empty()) {
        s->ahead += s->spill;
        s->spill.clear();
        s->spill.shrink_to_fit();
      }
      if (!s->yieldReader(s->ahead)) return false;
      if (!s->made && s->ahead.size() - s->sent < kBodyPiece && !s->make(s->ahead)) return false;
      while (s->reading() && s->ahead.size() - s->sent < kReadAhead && tlConnection && !tlConnection->writableNow()) {
        // Room for all of it at once: growing by doubling would take up to twice as much.
        constexpr std::size_t kRoom = kReadAhead / 2 * 3 + 2 * kBodyPiece;
        if (s->ahead.capacity() < kRoom) s->ahead.reserve(kRoom);
        if (!s->make(s->ahead)) return false;
      }
      std::size_t n = std::min(kChunk, s->ahead.size() - s->sent);
      if (n > 0 && !(tlConnection ? tlConnection->writeChunk(s->ahead.data() + s->sent, n)
                                  : sink.write(s->ahead.data() + s->sent, n)))
        return false;
      s->sent += n;
      if (s->made && s->unsent() == 0) {
        sink.done();
        std::string().swap(s->ahead);
      }
      return true;
    } catch (const std::exception& e) {
      s->brokeOff(e.what());
      s->pieces = nullptr;
      return false;
    }
  });
}

void answerError(httplib::Response& hres, int status, const std::string& code) {
  Response w;
  setSecurityHeaders(w);
  writeError(w, status, code);
  toLibraryAnswer(w, hres);
}

Request toRequest(const httplib::Request& hr, std::string body, std::string* hostOut) {
  Request r;
  r.method = hr.method;
  if (tlConnection && !tlConnection->method().empty()) r.method = tlConnection->method();
  r.path = hr.path;
  std::string target = hr.target;
  *hostOut = hr.get_header_value("Host");
  // An absolute-form target ("http://host:port/path?query") names the path after its
  // authority, and the authority stands for the Host.
  std::string scheme = asciiLower(target.substr(0, std::min<size_t>(target.size(), 8)));
  if (scheme.starts_with("http://") || scheme.starts_with("https://")) {
    size_t from = target.find("://") + 3;
    size_t end = target.find_first_of("/?", from);
    *hostOut = target.substr(from, end == std::string::npos ? std::string::npos : end - from);
    size_t pfrom = r.path.find("://");
    size_t pslash = pfrom == std::string::npos ? std::string::npos : r.path.find('/', pfrom + 3);
    r.path = pslash == std::string::npos ? "/" : r.path.substr(pslash);
  }
  auto q = target.find('?');
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.body = std::move(body);
  r.remoteAddr = hr.remote_addr;
  for (const auto& [k, v] : hr.headers) r.headers.emplace(asciiLower(k), v);
  return r;
}

// A static answer with byte ranges: the ranges made absolute, or a 416 when they are
// outside the file, too many or overlapping.
void checkRanges(httplib::Request& hr, Response& w) {
  if (hr.ranges.empty()) return;
  std::vector<ByteRange> asked(hr.ranges.begin(), hr.ranges.end()), resolved;
  if (resolveByteRanges(asked, w.body.size(), &resolved)) {
    hr.ranges.assign(resolved.begin(), resolved.end());
    return;
  }
  size_t size = w.body.size();
  w = Response{};
  rangeNotSatisfiable(w);
  w.set("Content-Range", "bytes */" + std::to_string(size));
  hr.ranges.clear();
}

void answer(HttpServer::State& st, const httplib::Request& chr, httplib::Response& hres, std::string body,
            size_t bodyLimit = kMaxFormBody) {
  auto& hr = const_cast<httplib::Request&>(chr);
  std::string host;
  Request r = toRequest(hr, std::move(body), &host);
  r.bodyLimit = bodyLimit;
  Response w;
  int port = tlConnection ? tlConnection->localPort() : hr.local_port;
  if (!isServiceHost(host, port)) {
    setSecurityHeaders(w);
    writeError(w, 421, "invalid_host");
  } else {
    try {
      serveFrontEnd(st.app, r, w);
    } catch (const std::exception& e) {
      w = Response{};
      setSecurityHeaders(w);
      writeError(w, 500, e.what());
    }
  }
  // Only the static files honour byte ranges; httplib would cut any other answer too.
  if (w.status == -1) {
    checkRanges(hr, w);
  } else {
    hr.ranges.clear();
  }
  // Answers go out as they are: httplib would otherwise compress them for any client that
  // offers an encoding, which on a loopback link only costs time (brotli on a list of
  // several megabytes takes longer than making it) and would compress a byte range too.
  hr.headers.erase("Accept-Encoding");
  if (tlConnection && tlConnection->mustClose()) w.set("Connection", "close");
  BodyPieces pieces = std::move(w.stream);
  std::string type = w.get("Content-Type");
  toLibraryAnswer(w, hres);
  if (pieces) streamAnswer(st, std::move(pieces), type, r.path, hres);
}

// How much of a body is read for the form: the route's own limit when it has a larger one
// and the request's session passes the route's guards (a caller without the right is
// refused before the body is looked at, and gets no more buffer than any other request),
// else the default.
size_t formBodyLimit(HttpServer::State& st, const httplib::Request& hr) {
  return routeBodyLimit(st.app, hr.path, hr.get_header_value("X-MIVAK-SESSION"));
}

// The methods this server implements: the router answers every one of them alike.
bool implementedMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE" || m == "OPTIONS";
}

// A Content-Length value as RFC 9112 writes it: decimal digits only, and few enough for a
// length this server could ever read.
std::optional<std::uint64_t> contentLengthValue(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

struct Refusal {
  int status;
  std::string code;
};

// RFC 9112 5: each header line is a name of token characters, a colon at once after it,
// and a value without control characters. Whitespace before the colon (RFC 9112 5.1), a
// line folded onto the one before it (obs-fold, 5.2) and a CR that ends no line are
// refused: a proxy in front could read such a header otherwise than this server does (one
// "Content-Length : 5" that it ignores and this server takes is a request smuggled past it).
bool headerLinesValid(std::string_view header) {
  size_t at = header.find("\r\n");
  if (at == std::string_view::npos) return true;  // the library refuses it
  for (at += 2; at < header.size();) {
    size_t end = header.find("\r\n", at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(at, end - at);
    if (line.empty()) break;  // the empty line that ends the header
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
      if (!isTokenChar(static_cast<unsigned char>(line[i]))) return false;
    }
    for (size_t i = colon + 1; i < line.size(); ++i) {
      auto ch = static_cast<unsigned char>(line[i]);
      if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
    }
    at = end + 2;
  }
  return true;
}

// The Transfer-Encoding of the request as one list, in lower case and without blanks
// ("gzip,chunked"); empty without one.
std::string transferCodings(const httplib::Request& hr) {
  std::string all;
  for (size_t i = 0, n = hr.get_header_value_count("Transfer-Encoding"); i < n; ++i) {
    if (!all.empty()) all += ',';
    for (char ch : hr.get_header_value("Transfer-Encoding", i)) {
      if (ch != ' ' && ch != '\t') all += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  return all;
}

// A request whose framing leaves it open what was sent, or that asks for what no route
// does: a header line not written as RFC 9112 writes one, two lengths that differ or a
// length beside chunks (a proxy in front could take the other one, and what follows the
// body would be read as a request of its own), a length that is no number, a second Host
// (the check of the first would say nothing), a transfer coding other than chunked, a
// method this server has not.
// Answered at once, before any body byte is waited for, and the connection then ends.
std::optional<Refusal> framingRefusal(const httplib::Request& hr) {
  const std::string& method = tlConnection && !tlConnection->method().empty() ? tlConnection->method() : hr.method;
  if (!implementedMethod(method)) return Refusal{501, "not_implemented"};
  if (tlConnection && !headerLinesValid(tlConnection->rawHeader())) return Refusal{400, "invalid_header"};
  if (hr.get_header_value_count("Host") > 1) return Refusal{400, "duplicate_host"};
  // A length and chunks both: which of them ends the body is what a smuggled request
  // hides in (RFC 9112 6.1); only chunks are read, of the codings this server has none other.
  if (hr.has_header("Transfer-Encoding")) {
    if (hr.has_header("Content-Length")) return Refusal{400, "ambiguous_framing"};
    if (transferCodings(hr) != "chunked") return Refusal{501, "not_implemented"};
  }
  std::optional<std::uint64_t> length;
  for (size_t i = 0, n = hr.get_header_value_count("Content-Length"); i < n; ++i) {
    auto v = contentLengthValue(hr.get_header_value("Content-Length", i));
    if (!v || (length && *length != *v)) return Refusal{400, "invalid_content_length"};
    length = v;
  }
  return std::nullopt;
}

// Answers a framing refusal and ends the connection after it.
bool refuseFraming(const httplib::Request& hr, httplib::Response& hres) {
  auto refusal = framingRefusal(hr);
  if (!refusal) return false;
  if (tlConnection) tlConnection->closeAfterAnswer();
  answerError(hres, refusal->status, refusal->code);
  hres.set_header("Connection", "close");
  return true;
}

bool hasBody(const httplib::Request& hr) {
  return hr.has_header("Transfer-Encoding") || hr.get_header_value<uint64_t>("Content-Length") > 0;
}

// The codes of the answers the HTTP library makes itself (a malformed request line or
// header, a target too long, a Range header it cannot read).
std::string libraryErrorCode(int status) {
  switch (status) {
    case 413: return "payload_too_large";
    case 414: return "uri_too_long";
    case 416: return "range_not_satisfiable";
    case 431: return "header_too_large";
    default: return status >= 500 ? "internal_error" : "bad_request";
  }
}

// The soft limit of open descriptors (raised to the hard one at start, see main).
rlim_t openFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return lim.rlim_cur;
}

int maxListenBacklog() {
  int n = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    std::fclose(f);
  }
  return n > 0 ? n : SOMAXCONN;
}

// Serves one connection: requests one after the other, the header of each within its
// deadline (a new connection's from its accept, a kept-alive one's from its first byte),
// the keep-alive wait between them ended early by stop().
// Ends a connection whose peer may still be sending (an answer given before the whole
// request was read): the write side is closed first and what still arrives is read and
// dropped for a moment, because closing with unread input resets the connection and the
// reset can take the answer with it before the peer reads it.
void closeLingering(int fd) {
  ::shutdown(fd, SHUT_WR);
  constexpr std::size_t kMaxDrain = 16u << 20;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buf[16384];
  for (std::size_t drained = 0; drained < kMaxDrain;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// Answers a header that was cut at its size limit, which the HTTP library could not read
// at all: 414 when the request line itself never ended, else 431.
void answerOversizedHeader(ConnectionStream& conn) {
  const bool line = conn.requestLineTooLong();
  Response w;
  setSecurityHeaders(w);
  writeError(w, line ? 414 : 431, line ? "uri_too_long" : "header_too_large");
  std::string out = std::string("HTTP/1.1 ") + (line ? "414 URI Too Long" : "431 Request Header Fields Too Large") + "\r\n";
  for (const auto& [k, v] : w.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(w.body.size()) + "\r\nConnection: close\r\n\r\n" + w.body;
  for (std::string_view left = out; !left.empty();) {
    ssize_t n = conn.write(left.data(), left.size());
    if (n <= 0) break;
    left.remove_prefix(static_cast<size_t>(n));
  }
}

void serveConnection(Listener& svr, HttpServer::State& st, int fd) {
  const auto& lim = st.limits;
  ConnectionStream conn(fd, lim.readHeader, std::chrono::hours(24), lim.readBody);
  auto headerDeadline = std::chrono::steady_clock::now() + lim.readHeader;
  std::chrono::steady_clock::duration wait = lim.readHeader;
  bool linger = false;
  for (bool first = true;; first = false) {
    if (!conn.waitReadable(wait)) break;
    bool closing;
    {
      std::lock_guard lk(st.mu);
      if (st.stopping) break;
      st.conns[fd] = true;
      closing = st.stopping;
    }
    if (!first) headerDeadline = std::chrono::steady_clock::now() + lim.readHeader;
    conn.beginRequest(headerDeadline);
    bool closed = false;
    tlConnection = &conn;
    bool ok = svr.process_request(conn, closing, closed, nullptr);
    tlConnection = nullptr;
    if (!ok && conn.headerTooLarge()) answerOversizedHeader(conn);
    {
      std::lock_guard lk(st.mu);
      st.conns[fd] = false;
      if (st.stopping) break;
    }
    if (!ok || closed || conn.mustClose()) {
      linger = !ok || conn.mustClose();
      break;
    }
    wait = lim.idle;
  }
  // Still listed while it lingers, so a stop ends the wait at once.
  if (linger) closeLingering(fd);
  {
    std::lock_guard lk(st.mu);
    st.conns.erase(fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

size_t defaultConnectionCap() {
  rlim_t soft = openFileLimit();
  if (soft == RLIM_INFINITY) return kMaxConnectionCap;
  // Each connection holds one descriptor; the rest stay free for the database, the log,
  // the backups and the terminal adapters.
  return std::clamp<size_t>(static_cast<size_t>(soft / 2), 16, kMaxConnectionCap);
}

HttpServer::HttpServer(App& app, ServerLimits limits)
    : state_(std::make_shared<State>(app, limits)), svr_(std::make_unique<Listener>()) {
  auto st = state_;
  st->cap = limits.maxConnections > 0 ? limits.maxConnections : defaultConnectionCap();
  // What the Keep-Alive header of each answer announces.
  svr_->set_keep_alive_timeout(limits.idle.count());
  svr_->set_keep_alive_max_count(1u << 20);
  // Answers made by httplib itself (a malformed request, a bad range) carry them too.
  svr_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"}});
  // httplib's own refusals come without a body: they get a JSON answer like every other.
  svr_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& hr, httplib::Response& hres) {
    if (hres.body.empty() && hres.status >= 400) {
      // A header cut at its size limit reads to the library as a malformed one.
      if (hres.status == 400 && tlConnection && tlConnection->headerTooLarge()) hres.status = 431;
      if (hres.status == 416 && !hr.path.starts_with("/api/")) {
        Response w;
        rangeNotSatisfiable(w);
        toLibraryAnswer(w, hres);
      } else {
        answerError(hres, hres.status, libraryErrorCode(hres.status));
      }
      hres.set_header("Content-Length", std::to_string(hres.body.size()));
      // After a request the library could not read, the bytes that follow are no request.
      if (tlConnection) tlConnection->closeAfterAnswer();
    }
    if (tlConnection && tlConnection->mustClose()) {
      hres.headers.erase("Keep-Alive");
      hres.set_header("Connection", "close");
    }
    return httplib::Server::HandlerResponse::Unhandled;  // no byte range of an error
  }));

  auto plain = [st](const httplib::Request& hr, httplib::Response& hres) {
    if (refuseFraming(hr, hres)) return;
    // A body the library does not read for this method would be taken for the next
    // request: the connection ends with this answer instead.
    if (tlConnection && hasBody(hr)) tlConnection->closeAfterAnswer();
    answer(*st, hr, hres, "");
  };
  // At most the form's limit + 1 bytes of a body are kept, enough for the form reader to
  // see that it is longer than it takes; the rest is read and dropped as it arrives.
  // Multipart bodies are never parsed: their bytes are dropped.
  auto withBody = [st](const httplib::Request& hr, httplib::Response& hres, const httplib::ContentReader& reader) {
    if (refuseFraming(hr, hres)) return;
    bool chunked = strcasecmp(hr.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    if (!chunked && !hr.has_header("Content-Length")) {
      // Neither a length nor chunks: the body is empty, and anything that follows is not
      // a request this server can find the start of.
      if (tlConnection && hr.has_header("Transfer-Encoding")) tlConnection->closeAfterAnswer();
      answer(*st, hr, hres, "");
      return;
    }
    std::string body;
    const size_t limit = formBodyLimit(*st, hr);
    bool ok;
    if (hr.is_multipart_form_data()) {
      ok = reader([](const httplib::MultipartFormData&) { return true; },
                  [](const char*, size_t) { return true; });
    } else {
      ok = reader([&](const char* data, size_t n) {
        if (body.size() <= limit) body.append(data, std::min(n, limit + 1 - body.size()));
        return true;
      });
    }
    if (!ok) {
      if (tlConnection) tlConnection->closeAfterAnswer();
      if (tlConnection && tlConnection->bodyTimedOut()) answerError(hres, 408, "body_timeout");
      else answerError(hres, 400, hr.is_multipart_form_data() ? "invalid_multipart_body" : "body_unreadable");
      hres.set_header("Connection", "close");
      return;
    }
    answer(*st, hr, hres, std::move(body), limit);
  };
  const std::string any = "[\\s\\S]*";  // every path, also one with a decoded line break
  svr_->Get(any, plain);  // also HEAD
  svr_->Options(any, plain);
  svr_->Post(any, withBody);
  svr_->Put(any, withBody);
  svr_->Patch(any, withBody);
}

HttpServer::~HttpServer() {
  stop();
  {
    std::lock_guard lk(state_->mu);
    // A connection thread that outlived the shutdown deadline still refers to the httplib
    // server: leave that object to the process rather than free it under the thread.
    if (state_->live > 0) (void)svr_.release();
    else svr_->listeningOn(INVALID_SOCKET);
  }
  if (listenFd_ >= 0) ::close(listenFd_);
}

Status HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string where = "listen tcp " + host + ":" + std::to_string(port);
  if (int e = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); e != 0)
    return fail(where + ": " + ::gai_strerror(e));
  std::string why = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // Only SO_REUSEADDR, never SO_REUSEPORT: a second copy must not bind the same port
    // and serve beside the first.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, maxListenBacklog()) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    listenFd_ = fd;
    svr_->listeningOn(fd);
    break;
  }
  ::freeaddrinfo(res);
  if (listenFd_ < 0) {
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return fail(where + ": bind: " + why);
  }
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  return {};
}

Status HttpServer::serve() {
  if (listenFd_ < 0) return fail("http server failed: not bound");
  State& st = *state_;
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopped_.load()) return {};
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return fail(std::string("http server failed: accept: ") + std::strerror(errno));
    }
    if (stopped_.load()) {
      ::close(fd);
      return {};
    }
    // Answers are small writes: without this each one after the first of a kept-alive
    // connection waits for the peer's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      std::lock_guard lk(st.mu);
      // Beyond the cap a new connection is closed at once, so a flood can take neither
      // the threads nor the descriptors that the connections being served need.
      if (st.conns.size() >= st.cap || st.stopping) {
        ::close(fd);
        continue;
      }
      st.conns[fd] = false;
      ++st.live;
    }
    try {
      std::thread([svr = svr_.get(), fd, st = state_] {
        serveConnection(*svr, *st, fd);
        std::lock_guard lk(st->mu);
        if (--st->live == 0) st->idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lk(st.mu);
      st.conns.erase(fd);
      --st.live;
      ::close(fd);
    }
  }
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  if (stopped_.exchange(true)) return;
  std::lock_guard lk(state_->mu);
  state_->stopping = true;
  state_->deadline = std::chrono::steady_clock::now() + grace;
  // Wakes the accept loop; the descriptor itself is closed with the server object.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // Ends the connections that wait for their next request. Connections with a request
  // running are left alone: their answer is still written, then they close.
  for (const auto& [fd, busy] : state_->conns) {
    if (!busy) ::shutdown(fd, SHUT_RD);
  }
}

bool HttpServer::waitIdle() {
  std::unique_lock lk(state_->mu);
  return state_->idle.wait_until(lk, state_->deadline, [&] { return state_->live == 0; });
}

size_t HttpServer::connectionCap() const { return state_->cap; }

}  // namespace mivak
