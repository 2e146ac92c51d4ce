// SDK calls carried as one JSON line each to the terminal simulator and answered likewise.
#include "zk_sdk_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace zkhost {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool loopbackV4(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) != 1) return false;
  return (ntohl(out->s_addr) >> 24) == 127;
}

// Each SDK call becomes a JSON object with an "op" field, goes through call(), and is judged by
// ok() on the answer's "r". All calls share one socket, one input buffer and one deadline without
// locking, so they must come one at a time. The machine number `m` is accepted for the interface
// but never sent.
class SimSdk : public ZkSdk {
 public:
  explicit SimSdk(Budget b) : end_(b.work), hard_(b.hard) {}
  // Closes the socket without sending the Disconnect request; a caller that wants that sent must
  // call Disconnect() first.
  ~SimSdk() override { closeSocket(); }

  // Only remembers the key. It travels inside the Connect request, so setting it after Connect_Net
  // has no effect until the next connect.
  void SetCommPassword(long long key) override {
    key_ = key;
    keySet_ = true;
  }

  // True only when both the TCP connection and the simulator's answer to "Connect" succeed. An
  // earlier connection is dropped first, even if the new address is then refused.
  bool Connect_Net(const std::string& ip, int port) override {
    closeSocket();
    in_addr addr{};
    // The simulator only ever runs on loopback; any other address is no simulator.
    if (!loopbackV4(ip, &addr) || port <= 0 || port > 65535) return false;
    // Non-blocking, so that waiting happens in poll() with the remaining budget as its timeout; a
    // blocking connect or recv could overrun the deadline.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // EINPROGRESS is the normal reply of a non-blocking connect; other errors are final.
    if (rc != 0 && errno != EINPROGRESS) return fail();
    if (rc != 0) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, remainingMs()) <= 0) {
        // A timeout with the budget gone throws BudgetSpent; with time still left, it is an
        // ordinary failed connect.
        checkBudget();
        return fail();
      }
      // Writable only means the attempt has ended. SO_ERROR tells how, and a refused connection
      // shows up here.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return fail();
    }
    // Requests are short single lines, each waiting for its answer, so they should leave at once
    // instead of being held back for batching.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // "set_key" lets the other end tell a key of 0 from no key set at all.
    json ans = call({{"op", "Connect"}, {"key", keySet_ ? key_ : 0}, {"set_key", keySet_}});
    if (!ok(ans)) return fail();
    return true;
  }

  // Sending the request is best effort: call() throws once the budget is spent, and the socket
  // must be closed even then. For the request to go out after the work budget ended,
  // grantReserve() has to come first. A second call does nothing.
  void Disconnect() override {
    if (fd_ < 0) return;
    try {
      call({{"op", "Disconnect"}});
    } catch (...) {
    }
    closeSocket();
  }

  // These text getters leave `out` untouched when the call fails.
  bool GetSerialNumber(int m, std::string& out) override { return textCall("GetSerialNumber", out); }
  bool GetProductCode(int m, std::string& out) override { return textCall("GetProductCode", out); }
  bool GetFirmwareVersion(int m, std::string& out) override { return textCall("GetFirmwareVersion", out); }
  bool GetPlatform(int m, std::string& out) override { return textCall("GetPlatform", out); }
  bool GetSysOption(int m, const std::string& option, std::string& out) override {
    return textCall("GetSysOption", out, {{"option", option}});
  }

  bool GetDeviceTime(int m, int& y, int& mo, int& d, int& h, int& mi, int& s) override {
    json a = call({{"op", "GetDeviceTime"}});
    if (!ok(a)) return false;
    y = num(a, "year"), mo = num(a, "month"), d = num(a, "day"), h = num(a, "hour"), mi = num(a, "minute"), s = num(a, "second");
    return true;
  }
  bool SetDeviceTime2(int m, int y, int mo, int d, int h, int mi, int s) override {
    return ok(call({{"op", "SetDeviceTime2"}, {"year", y}, {"month", mo}, {"day", d}, {"hour", h}, {"minute", mi}, {"second", s}}));
  }
  bool GetDeviceStatus(int m, int item, long long& value) override {
    json a = call({{"op", "GetDeviceStatus"}, {"item", item}});
    if (!ok(a)) return false;
    // Read directly as 64 bits, because num() narrows to int.
    value = a.value("value", 0LL);
    return true;
  }

  bool ReadAllUserID(int m) override { return ok(call({{"op", "ReadAllUserID"}})); }
  // The request carries no position, so the place in the list is kept at the other end. False
  // comes back for a refusal as well as for a lost connection, and a loop that stops on it cannot
  // tell which.
  bool GetAllUserInfo(int m, long long& id, std::string& name, std::string& password, int& privilege, bool& enabled) override {
    json a = call({{"op", "GetAllUserInfo"}});
    if (!ok(a)) return false;
    id = a.value("id", 0LL);
    userOut(a, name, password, privilege, enabled);
    return true;
  }
  bool SSR_GetAllUserInfo(int m, std::string& id, std::string& name, std::string& password, int& privilege, bool& enabled) override {
    json a = call({{"op", "SSR_GetAllUserInfo"}});
    if (!ok(a)) return false;
    id = str(a, "id");
    userOut(a, name, password, privilege, enabled);
    return true;
  }
  bool GetAllUserID(int m, std::string& id, int& machine, int& backup, int& privilege, bool& enabled) override {
    json a = call({{"op", "GetAllUserID"}});
    if (!ok(a)) return false;
    id = str(a, "id");
    machine = num(a, "machine"), backup = num(a, "backup"), privilege = num(a, "privilege");
    enabled = a.value("enabled", true);
    return true;
  }
  bool GetUserInfo(int m, long long id, std::string& name, std::string& password, int& privilege, bool& enabled) override {
    json a = call({{"op", "GetUserInfo"}, {"id", id}});
    if (!ok(a)) return false;
    userOut(a, name, password, privilege, enabled);
    return true;
  }
  bool SSR_GetUserInfo(int m, const std::string& id, std::string& name, std::string& password, int& privilege, bool& enabled) override {
    json a = call({{"op", "SSR_GetUserInfo"}, {"id", id}});
    if (!ok(a)) return false;
    userOut(a, name, password, privilege, enabled);
    return true;
  }
  // No user id is sent with the card calls, so which user they concern depends on the calls made
  // before them.
  bool GetStrCardNumber(std::string& card) override { return textCall("GetStrCardNumber", card); }
  bool GetCardNumber(long long& card) override {
    json a = call({{"op", "GetCardNumber"}});
    if (!ok(a)) return false;
    card = a.value("value", 0LL);
    return true;
  }
  bool SetStrCardNumber(const std::string& card) override { return ok(call({{"op", "SetStrCardNumber"}, {"card", card}})); }
  bool SetCardNumber(long long card) override { return ok(call({{"op", "SetCardNumber"}, {"card", card}})); }
  bool SetUserInfo(int m, long long id, const std::string& name, const std::string& password, int privilege, bool enabled) override {
    return ok(call({{"op", "SetUserInfo"}, {"id", id}, {"name", name}, {"password", password}, {"privilege", privilege}, {"enabled", enabled}}));
  }
  bool SSR_SetUserInfo(int m, const std::string& id, const std::string& name, const std::string& password, int privilege, bool enabled) override {
    return ok(call({{"op", "SSR_SetUserInfo"}, {"id", id}, {"name", name}, {"password", password}, {"privilege", privilege}, {"enabled", enabled}}));
  }

  bool EnableDevice(int m, bool on) override { return ok(call({{"op", "EnableDevice"}, {"on", on}})); }
  bool RefreshData(int m) override { return ok(call({{"op", "RefreshData"}})); }

  bool ReadGeneralLogData(int m) override { return ok(call({{"op", "ReadGeneralLogData"}})); }
  // Unlike the SSR variant below, this record has no seconds and no work code.
  bool GetGeneralLogData(int m, int& tmachine, long long& id, int& emachine, int& verify, int& inout, int& y, int& mo,
                         int& d, int& h, int& mi) override {
    json a = call({{"op", "GetGeneralLogData"}});
    if (!ok(a)) return false;
    tmachine = num(a, "tmachine"), emachine = num(a, "emachine");
    id = a.value("id", 0LL);
    verify = num(a, "verify"), inout = num(a, "inout");
    y = num(a, "year"), mo = num(a, "month"), d = num(a, "day"), h = num(a, "hour"), mi = num(a, "minute");
    return true;
  }
  bool SSR_GetGeneralLogData(int m, std::string& id, int& verify, int& inout, int& y, int& mo, int& d, int& h, int& mi,
                             int& s, int& workCode) override {
    json a = call({{"op", "SSR_GetGeneralLogData"}});
    if (!ok(a)) return false;
    id = str(a, "id");
    verify = num(a, "verify"), inout = num(a, "inout");
    y = num(a, "year"), mo = num(a, "month"), d = num(a, "day"), h = num(a, "hour"), mi = num(a, "minute");
    s = num(a, "second"), workCode = num(a, "workcode");
    return true;
  }
  bool ClearGLog(int m) override { return ok(call({{"op", "ClearGLog"}})); }

  bool ReadAllTemplate(int m) override { return ok(call({{"op", "ReadAllTemplate"}})); }
  bool SSR_GetUserTmpStr(int m, const std::string& id, int finger, std::string& tpl, int& length) override {
    return tplOut(call({{"op", "SSR_GetUserTmpStr"}, {"id", id}, {"finger", finger}}), tpl, length);
  }
  bool GetUserTmpExStr(int m, long long id, int finger, std::string& tpl, int& length) override {
    return tplOut(call({{"op", "GetUserTmpExStr"}, {"id", id}, {"finger", finger}}), tpl, length);
  }
  bool GetUserTmpStr(int m, long long id, int finger, std::string& tpl, int& length) override {
    return tplOut(call({{"op", "GetUserTmpStr"}, {"id", id}, {"finger", finger}}), tpl, length);
  }

  bool RegEvent(int m, int mask) override { return ok(call({{"op", "RegEvent"}, {"mask", mask}})); }
  bool Subscribe(const std::string& event) override { return ok(call({{"op", "Subscribe"}, {"event", event}})); }
  // An empty list means either no events or a failed call. An entry without a name or argument
  // yields an empty string in that place.
  std::vector<std::pair<std::string, std::string>> PollEvents() override {
    std::vector<std::pair<std::string, std::string>> out;
    json a = call({{"op", "PollEvents"}});
    if (!ok(a) || !a.contains("events")) return out;
    for (const auto& e : a["events"]) out.emplace_back(str(e, "name"), str(e, "arg"));
    return out;
  }

  bool CancelOperation() override { return ok(call({{"op", "CancelOperation"}})); }
  bool StartEnrollEx(const std::string& id, int finger, int flag) override {
    return ok(call({{"op", "StartEnrollEx"}, {"id", id}, {"finger", finger}, {"flag", flag}}));
  }
  bool StartEnroll(long long id, int finger) override { return ok(call({{"op", "StartEnroll"}, {"id", id}, {"finger", finger}})); }

  bool SSR_DeleteEnrollData(int m, const std::string& id, int backup) override {
    return ok(call({{"op", "SSR_DeleteEnrollData"}, {"id", id}, {"backup", backup}}));
  }
  // `emachine` is not sent either; the request names only the id and the backup number.
  bool DeleteEnrollData(int m, long long id, int emachine, int backup) override {
    return ok(call({{"op", "DeleteEnrollData"}, {"id", id}, {"backup", backup}}));
  }
  bool SetDeviceIP(int m, const std::string& ip) override { return ok(call({{"op", "SetDeviceIP"}, {"ip", ip}})); }
  bool RestartDevice(int m) override { return ok(call({{"op", "RestartDevice"}})); }

  // Only ever moves the deadline later, and never past hard_. With hard_ at 11.2 s, a grant of
  // 1000 ms at 10.1 s gives 11.1 s; a further 300 ms at 11.0 s is cut to 11.2 s. A grant that ends
  // before the current deadline changes nothing.
  void grantReserve(std::chrono::milliseconds extra) override {
    auto floor = std::min(Clock::now() + extra, hard_);
    if (floor > end_) end_ = floor;
  }
  bool timeLeft() const override { return Clock::now() < end_; }

 private:
  // Returns false so that a caller can close and report failure in one statement.
  bool fail() {
    closeSocket();
    return false;
  }
  // The buffer and the count of owed answers belong to one connection. A count left at 1 would
  // make the next connection throw away its first real answer.
  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
    awaiting_ = 0;
  }
  // Clamped at 0 because poll() takes a negative timeout as "wait forever".
  int remainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  void checkBudget() const {
    if (Clock::now() >= end_) throw BudgetSpent();
  }

  // Sends one request and reads its answer line. A lost connection or an unreadable
  // answer is a failed call (null); a spent budget ends the action. A call given up on
  // the budget still gets its answer later: `awaiting_` counts the answers owed, and only
  // the last one belongs to the call under way.
  json call(const json& req) {
    // Tested before the budget, so a call without a connection fails quietly even when the time is
    // up.
    if (fd_ < 0) return nullptr;
    // Checked before anything is written, so throwing here leaves the connection in step.
    checkBudget();
    // dump() escapes line breaks inside strings, so the only raw newline is the one that ends the
    // request.
    std::string line = req.dump() + "\n";
    size_t off = 0;
    while (off < line.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the process. send() may also take only part of the line, hence `off`.
      ssize_t w = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs()) <= 0 && Clock::now() >= end_) {
          // Half a request on the wire would garble every later one.
          if (off > 0) closeSocket();
          // If nothing had been sent, the socket stays open and no answer is owed, so a later call
          // can still use it.
          throw BudgetSpent();
        }
        continue;
      }
      if (w <= 0) return (fail(), json());
      off += static_cast<size_t>(w);
    }
    // Counted only once the whole line is out; from here on, leaving by BudgetSpent leaves one
    // answer owed.
    ++awaiting_;
    for (;;) {
      // The buffer is searched before the socket is read, since one recv may have brought several
      // lines.
      size_t pos = buf_.find('\n');
      if (pos != std::string::npos) {
        std::string ans = buf_.substr(0, pos);
        buf_.erase(0, pos + 1);
        // If an earlier call timed out, the count is 1 and this request makes it 2. The first line
        // to arrive is the late answer: the count drops to 1 and the line is skipped. The next
        // brings it to 0 and is returned.
        if (--awaiting_ > 0) continue;
        // With exceptions off, bad JSON comes back as a discarded value. The connection is kept,
        // because the line boundary is still known.
        json a = json::parse(ans, nullptr, false);
        if (a.is_discarded() || !a.is_object()) return nullptr;
        return a;
      }
      pollfd p{fd_, POLLIN, 0};
      int pr = ::poll(&p, 1, remainingMs());
      // remainingMs() drops fractions, so with under a millisecond left poll() returns at once
      // while the budget still holds; the loop then simply goes round again.
      if (pr == 0) {
        checkBudget();
        continue;
      }
      if (pr < 0) {
        if (errno == EINTR) continue;
        return (fail(), json());
      }
      char chunk[65536];
      ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero bytes means the peer closed the connection, so the answer can no longer come.
      if (r <= 0) return (fail(), json());
      buf_.append(chunk, static_cast<size_t>(r));
    }
  }

  // A null from call() or an answer without "r" counts as failure.
  static bool ok(const json& a) { return a.is_object() && a.value("r", false); }
  static int num(const json& a, const char* k) { return static_cast<int>(a.value(k, 0LL)); }
  // Accepts an id sent as text or as an integer, so 1001 becomes "1001"; a missing field or
  // another type gives an empty string.
  static std::string str(const json& a, const char* k) {
    if (!a.contains(k)) return "";
    if (a[k].is_string()) return a[k].get<std::string>();
    if (a[k].is_number_integer()) return std::to_string(a[k].get<long long>());
    return "";
  }
  // Expects an answer already passed by ok(). Missing fields become empty or 0, but a missing
  // "enabled" means enabled.
  static void userOut(const json& a, std::string& name, std::string& password, int& privilege, bool& enabled) {
    name = str(a, "name");
    password = str(a, "password");
    privilege = num(a, "privilege");
    enabled = a.value("enabled", true);
  }
  // Outputs are written only on success. The length is the one reported in the answer, not
  // measured from the template text.
  static bool tplOut(const json& a, std::string& tpl, int& length) {
    if (!ok(a)) return false;
    tpl = str(a, "template");
    length = num(a, "length");
    return true;
  }
  // `extra` is a copy holding the call's own arguments, to which the operation name is added.
  bool textCall(const char* op, std::string& out, json extra = json::object()) {
    extra["op"] = op;
    json a = call(extra);
    if (!ok(a)) return false;
    out = str(a, "value");
    return true;
  }

  // end_ is the current deadline and may be moved by grantReserve(); hard_ stays fixed.
  Clock::time_point end_, hard_;
  int fd_ = -1;
  std::string buf_;
  int awaiting_ = 0;
  long long key_ = 0;
  bool keySet_ = false;
};

}  // namespace

// Opens no connection: until Connect_Net succeeds, the calls that need the simulator just fail.
std::unique_ptr<ZkSdk> makeSimSdk(Budget budget) {
  return std::make_unique<SimSdk>(budget);
}

}  // namespace zkhost
