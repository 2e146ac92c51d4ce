#include "http/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "http/routes.h"
#include "system/embedded.h"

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
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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


// The httplib server with the one thing its public face lacks: closing the listener even
// when listen has not begun yet (a signal that comes before the accept loop starts).
class Listener : public httplib::Server {
 public:
  void closeListener() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      ::shutdown(s, SHUT_RDWR);
      ::close(s);
    }
  }
};

// What the connection tasks share with the server object; it outlives both.
struct HttpServer::State {
  App& app;
  std::mutex mu;
  std::multiset<int> busyPeers;  // remote ports of connections with a request running
  int live = 0;                   // connection tasks not yet ended
  std::condition_variable idle;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  explicit State(App& a) : app(a) {}
};

namespace {

// One thread per connection, so a request that talks to a terminal for minutes never
// keeps another request waiting. shutdown() waits for the connection tasks until the
// shutdown deadline.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  explicit ThreadPerTask(std::shared_ptr<HttpServer::State> st) : st_(std::move(st)) {}
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lk(st_->mu);
      ++st_->live;
    }
    std::thread([fn = std::move(fn), st = st_] {
      fn();
      std::lock_guard lk(st->mu);
      if (--st->live == 0) st->idle.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lk(st_->mu);
    st_->idle.wait_until(lk, st_->deadline, [&] { return st_->live == 0; });
  }

 private:
  std::shared_ptr<HttpServer::State> st_;
};

bool samePort(const sockaddr_storage& a, int port) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port) == port;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port) == port;
  return false;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Ends the keep-alive connections that wait for their next request. httplib keeps such a
// connection in its idle wait for the whole idle time-out, whatever the listener does;
// shutting its reading side makes that wait end at once. Connections with a request
// running are left alone: their answer is still written, then they close.
void closeIdleConnections(int port, const std::multiset<int>& busy) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == self) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || !samePort(local, port)) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;  // not a connection
    if (busy.count(portOf(peer)) > 0) continue;
    ::shutdown(fd, SHUT_RD);
  }
  ::closedir(d);
}

Request toRequest(const httplib::Request& hr, std::string body) {
  Request r;
  r.method = hr.method;
  r.path = hr.path;
  auto q = hr.target.find('?');
  if (q != std::string::npos) r.rawQuery = hr.target.substr(q + 1);
  r.body = std::move(body);
  r.remoteAddr = hr.remote_addr;
  for (const auto& [k, v] : hr.headers) {
    std::string lk = k;
    for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(std::move(lk), v);
  }
  return r;
}

// Answers one request through the front end and hands the answer to httplib.
// Marks a connection as busy from the moment its request is being read (a body upload
// included) until its answer is handed over, so a shutdown leaves it alone.
class BusyPeer {
 public:
  BusyPeer(HttpServer::State& st, int peer) : st_(st), peer_(peer) {
    std::lock_guard lk(st_.mu);
    st_.busyPeers.insert(peer_);
  }
  ~BusyPeer() {
    std::lock_guard lk(st_.mu);
    st_.busyPeers.erase(st_.busyPeers.find(peer_));
  }
  BusyPeer(const BusyPeer&) = delete;
  BusyPeer& operator=(const BusyPeer&) = delete;

 private:
  HttpServer::State& st_;
  int peer_;
};

void answer(HttpServer::State& st, const httplib::Request& hr, httplib::Response& hres, std::string body) {
  Request r = toRequest(hr, std::move(body));
  Response w;
  try {
    serveFrontEnd(st.app, r, w);
  } catch (const std::exception& e) {
    w = Response{};
    setSecurityHeaders(w);
    writeError(w, 500, e.what());
  }
  // Only the static files honour byte ranges; httplib would cut any other answer too.
  if (w.status != -1) const_cast<httplib::Request&>(hr).ranges.clear();
  // Answers go out as they are: httplib would otherwise compress them for any client that
  // offers an encoding, which on a loopback link only costs time (brotli on a list of
  // several megabytes takes longer than making it) and would compress a byte range too.
  const_cast<httplib::Request&>(hr).headers.erase("Accept-Encoding");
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

}  // namespace

HttpServer::HttpServer(App& app, ServerLimits limits)
    : state_(std::make_shared<State>(app)), svr_(std::make_unique<Listener>()) {
  auto st = state_;
  svr_->new_task_queue = [st] { return new ThreadPerTask(st); };
  svr_->set_read_timeout(limits.readHeader.count(), 0);
  svr_->set_keep_alive_timeout(limits.idle.count());
  svr_->set_keep_alive_max_count(1u << 20);
  svr_->set_write_timeout(24 * 3600, 0);
  // httplib's default also sets SO_REUSEPORT, which would let a second copy bind the same
  // port and serve beside the first. Only SO_REUSEADDR: a port in use stays in use.
  svr_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers made by httplib itself (a malformed request, a bad range) carry them too.
  svr_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"}});

  auto plain = [st](const httplib::Request& hr, httplib::Response& hres) {
    BusyPeer busy(*st, hr.remote_port);
    answer(*st, hr, hres, "");
  };
  // A body is read here, in full and without a size limit: the form reader takes what it
  // may use. Multipart bodies are never parsed; their bytes are dropped.
  auto withBody = [st](const httplib::Request& hr, httplib::Response& hres, const httplib::ContentReader& reader) {
    BusyPeer busy(*st, hr.remote_port);
    std::string body;
    bool ok;
    if (hr.is_multipart_form_data()) {
      ok = reader([](const httplib::MultipartFormData&) { return true; },
                  [](const char*, size_t) { return true; });
    } else {
      ok = reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    if (!ok) {
      hres.status = 400;
      hres.set_content("400 bad request: the body could not be read\n", "text/plain; charset=utf-8");
      return;
    }
    answer(*st, hr, hres, std::move(body));
  };
  const std::string any = "[\\s\\S]*";  // every path, also one with a decoded line break
  svr_->Get(any, plain);  // also HEAD
  svr_->Options(any, plain);
  svr_->Post(any, plain);
  svr_->Post(any, withBody);
  svr_->Put(any, plain);
  svr_->Put(any, withBody);
  svr_->Patch(any, plain);
  svr_->Patch(any, withBody);
  svr_->Delete(any, plain);
  svr_->Delete(any, withBody);
}

HttpServer::~HttpServer() {
  stop();
  // A connection task that outlived the shutdown deadline still refers to the httplib
  // server: leave that object to the process rather than free it under the task.
  std::lock_guard lk(state_->mu);
  if (state_->live > 0) (void)svr_.release();
}

Status HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    int p = svr_->bind_to_any_port(host);
    if (p <= 0) return fail("listen tcp " + host + ":0: bind failed");
    port_ = p;
    return {};
  }
  errno = 0;
  if (!svr_->bind_to_port(host, port)) {
    std::string why = errno != 0 ? std::strerror(errno) : "address already in use";
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return fail("listen tcp " + host + ":" + std::to_string(port) + ": bind: " + why);
  }
  port_ = port;
  return {};
}

Status HttpServer::serve() {
  if (stopped_.load()) return {};
  bool ok = svr_->listen_after_bind();
  if (!ok && !stopped_.load()) return fail("http server failed");
  return {};
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  if (stopped_.exchange(true)) return;
  std::multiset<int> busy;
  {
    std::lock_guard lk(state_->mu);
    state_->deadline = std::chrono::steady_clock::now() + grace;
    busy = state_->busyPeers;
  }
  svr_->closeListener();
  if (port_ > 0) closeIdleConnections(port_, busy);
}

bool HttpServer::waitIdle() {
  std::unique_lock lk(state_->mu);
  return state_->idle.wait_until(lk, state_->deadline, [&] { return state_->live == 0; });
}

}  // namespace mivak
