// A fingerprint and card terminal simulator that speaks one JSON object per line over TCP
// on a loopback address. It keeps users, fingerprint templates, cards, punch logs, a clock,
// identity texts and a call log, and can be told to misbehave like awkward firmware.
//
// Wire form (one JSON object per line, each answered by one line):
//   terminal session: first {"op":"Connect","key":N,"set_key":bool}, then one line per SDK
//     call: {"op":"GetUserInfo","id":"5",...} answered {"r":true, ...outputs}.
//   control channel: {"ctl":"state"|"calls"|"clear_calls"|"seed"|"faults"|"add_logs"|
//     "swipe"|"enroll"|"stop"...} on a connection that never sent Connect.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/json.h"

namespace zksim {

// The service's own JSON type, so tests hand the simulator's values to the service as they are.
using json = mivak::Json;

struct User {
  std::string id;  // text enrolment number ("57", "007", "A12")
  std::string name;
  std::string password;
  int privilege = 0;
  bool enabled = true;
  std::string card;                     // as the terminal reports it ("" or "0" for none)
  std::map<int, std::string> fingers;   // finger index 0..9 -> template text
  // Which user enumerations list this user: older firmware keeps two lists that do not
  // always agree. Exact reads find the user either way.
  bool inLegacyList = true, inSsrList = true;
  bool counted = true;  // counted in the user total (false: a stale record)
};

struct LogEntry {
  std::string id;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int verify = 1, inout = 0, workCode = 0;
};

// Ways to misbehave; all off by default.
struct Faults {
  bool refuse = false;        // close every terminal session at once
  bool hang = false;          // accept the session and never answer
  bool garbage = false;       // answer every terminal line with bytes that are not JSON
  bool legacyOnly = false;    // SSR_* calls fail
  bool ssrOnly = false;       // legacy user and log calls fail
  bool setTimeFails = false;  // SetDeviceTime2 answers false
  bool clearLogFails = false; // ClearGLog answers false
  int extraCount = 0;         // added to the reported user count
  std::set<std::string> hidden;      // users left out of every enumeration
  std::set<std::string> dropWrites;  // writes of these ids answer true but store nothing
  bool refuseDelete12 = false;       // deletions with backup number 12 fail
  bool refuseDeletes = false;        // every deletion fails
  // After this many deletion calls, each later one is carried out but its answer is held
  // until the session's next request arrives (a terminal that stalls; the host gives up
  // on the call and moves on). -1: never.
  int stallDeletesAfter = -1;
  std::string cardMode = "both";     // "event": card only as event; "poll": only in the register
  bool autoEnroll = true;            // a started enrolment yields a template at once
  int slowMs = 0;                    // every answer of a terminal session waits this long
  std::set<std::string> subscribeFails;  // event names the host cannot subscribe to
  std::set<int> statusItemFails;         // GetDeviceStatus items that answer false
  bool readAllUserIdFails = false;       // ReadAllUserID answers false (no enumeration)
  bool readLogFails = false;             // ReadGeneralLogData answers false
  bool readAllTemplateFails = false;     // ReadAllTemplate answers false
};

class Simulator {
 public:
  // `seed` as in the README: identity texts, "users", "logs".
  explicit Simulator(const json& seed = json::object());
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Listens on host:port (port 0 picks one). Only 127.0.0.0/8 is accepted.
  bool start(const std::string& host, int port, std::string* err = nullptr);
  void stop();
  int port() const { return port_; }
  const std::string& host() const { return host_; }

  // The control channel, in process: the same requests as over the wire.
  json control(const json& req);

  // Seeds (replaces) the terminal contents.
  void seed(const json& s);
  void setFaults(const json& f);
  json state();
  json calls();

  // One SDK call of a terminal session (used by the network loop).
  struct Session;
  json call(Session& s, const json& req);

 private:
  void acceptLoop();
  void serve(int fd);
  json userJson(const User& u) const;
  User* findUser(const std::string& id);
  User* findUserNumber(long long n);
  // One deletion of enrolment data (SSR_DeleteEnrollData or DeleteEnrollData), under the lock.
  json deleteEnroll(const json& req, bool ssr);
  void logCall(const json& req);

  mutable std::mutex mu_;
  std::vector<User> users_;
  std::vector<LogEntry> logs_;
  std::string serial_ = "SIM0001", product_ = "AC800", firmware_ = "Ver 6.60", platform_ = "ZMM220_TFT";
  std::string fpVersion_ = "10";
  long long commKey_ = 0;
  long long clockOffset_ = 0;  // seconds added to the computer clock
  bool enabled_ = true;        // keypad and sensor
  Faults faults_;
  json callLog_ = json::array();
  std::string pendingCard_;   // card held in the register after a swipe
  std::vector<json> events_;  // queued real-time events
  std::set<std::string> enrolling_;  // "id|finger" of started enrolments
  int connects_ = 0;
  int deletes_ = 0;  // deletion calls answered since the faults were last set

  std::string host_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<int> slowMs_{0};  // faults_.slowMs, read without the lock by the sessions
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex connMu_;
  std::set<int> conns_;
  std::vector<std::thread> workers_;
};

// True for a dotted IPv4 text in 127.0.0.0/8.
bool isLoopbackV4(const std::string& host);

}  // namespace zksim
