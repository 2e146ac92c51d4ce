#include "http/server.h"

#include <httplib.h>

#include <thread>

#include "app/app.h"
#include "http/routes.h"
#include "system/embedded.h"

namespace mivak {
namespace {

// One thread per connection, so a request that talks to a terminal for minutes never
// keeps another request waiting. shutdown() waits, bounded, for the threads to end.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    live_->fetch_add(1);
    std::thread([fn = std::move(fn), live = live_] {
      fn();
      live->fetch_sub(1);
    }).detach();
  }
  void shutdown() override {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (live_->load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

void setSecurityHeaders(Response& w) {
  w.set("X-Content-Type-Options", "nosniff");
  w.set("X-Frame-Options", "DENY");
  w.set("Referrer-Policy", "no-referrer");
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
    redirect(w, r.rawQuery.empty() ? clean : clean + "?" + r.rawQuery);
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

HttpServer::HttpServer(App& app, ServerLimits limits)
    : app_(app), svr_(std::make_unique<httplib::Server>()), inflight_(std::make_shared<std::atomic<int>>(0)) {
  svr_->new_task_queue = [] { return new ThreadPerTask(); };
  svr_->set_read_timeout(limits.readHeader.count(), 0);
  svr_->set_keep_alive_timeout(limits.idle.count());
  svr_->set_keep_alive_max_count(1u << 20);
  svr_->set_write_timeout(24 * 3600, 0);
  // One handler answers every request. The pre-routing hook runs before the server has
  // read a request body, so requests that may carry one go through the method handlers,
  // which see the body.
  auto handle = [this](const httplib::Request& hr, httplib::Response& hres) {
    inflight_->fetch_add(1);
    Request r;
    r.method = hr.method;
    r.path = hr.path;
    auto q = hr.target.find('?');
    if (q != std::string::npos) r.rawQuery = hr.target.substr(q + 1);
    r.body = hr.body;
    r.remoteAddr = hr.remote_addr;
    for (const auto& [k, v] : hr.headers) {
      std::string lk = k;
      for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(std::move(lk), v);
    }
    Response w;
    try {
      serveFrontEnd(app_, r, w);
    } catch (const std::exception& e) {
      w = Response{};
      setSecurityHeaders(w);
      writeError(w, 500, e.what());
    }
    hres.status = w.status == 0 ? 500 : w.status;
    std::string type = "text/plain";
    for (auto& [k, v] : w.headers) {
      if (strcasecmp(k.c_str(), "Content-Type") == 0) type = v;
      else hres.set_header(k, v);
    }
    hres.set_content(std::move(w.body), type);
    inflight_->fetch_sub(1);
  };
  svr_->set_pre_routing_handler([handle](const httplib::Request& hr, httplib::Response& hres) {
    if (hr.method == "POST" || hr.method == "PUT" || hr.method == "PATCH" || hr.method == "DELETE")
      return httplib::Server::HandlerResponse::Unhandled;
    handle(hr, hres);
    return httplib::Server::HandlerResponse::Handled;
  });
  svr_->Post(".*", handle);
  svr_->Put(".*", handle);
  svr_->Patch(".*", handle);
  svr_->Delete(".*", handle);
}

HttpServer::~HttpServer() = default;

Status HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    int p = svr_->bind_to_any_port(host);
    if (p <= 0) return fail("listen tcp " + host + ":0: bind failed");
    port_ = p;
    return {};
  }
  if (!svr_->bind_to_port(host, port)) {
    return fail("listen tcp " + host + ":" + std::to_string(port) + ": bind: address already in use");
  }
  port_ = port;
  return {};
}

Status HttpServer::serve() {
  bool ok = svr_->listen_after_bind();
  if (!ok && !stopped_.load()) return fail("http server failed");
  return {};
}

void HttpServer::stop() {
  stopped_.store(true);
  svr_->stop();
}

bool HttpServer::waitIdle(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (inflight_->load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mivak
