// The terminal vendor's SDK as the adapters use it: exactly the calls the scripts make,
// with the vendor's names and argument order. Out arguments are references. A call that
// cannot reach the terminal answers false; when the adapter's time budget is spent a call
// throws BudgetSpent instead, so the action ends and its answer still goes out in time.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zkhost {

// The time an adapter run may use: its work ends at `work`; restoring the terminal and
// disconnecting may go on until `hard`, just short of the manager's deadline.
struct Budget {
  std::chrono::steady_clock::time_point work, hard;
};

// What restoring the keypad and disconnecting may take once the work budget is spent.
inline constexpr std::chrono::milliseconds kKeypadGrant{1000};
inline constexpr std::chrono::milliseconds kDisconnectGrant{300};

struct BudgetSpent : std::runtime_error {
  // The terminal manager's own code for a passed deadline, which the client can label.
  BudgetSpent() : std::runtime_error("ZK_SDK_TIMEOUT") {}
};

class ZkSdk {
 public:
  virtual ~ZkSdk() = default;

  virtual void SetCommPassword(long long key) = 0;
  virtual bool Connect_Net(const std::string& ip, int port) = 0;
  virtual void Disconnect() = 0;

  virtual bool GetSerialNumber(int m, std::string& out) = 0;
  virtual bool GetProductCode(int m, std::string& out) = 0;
  virtual bool GetFirmwareVersion(int m, std::string& out) = 0;
  virtual bool GetPlatform(int m, std::string& out) = 0;
  virtual bool GetSysOption(int m, const std::string& option, std::string& out) = 0;
  virtual bool GetDeviceTime(int m, int& y, int& mo, int& d, int& h, int& mi, int& s) = 0;
  virtual bool SetDeviceTime2(int m, int y, int mo, int d, int h, int mi, int s) = 0;
  virtual bool GetDeviceStatus(int m, int item, long long& value) = 0;

  virtual bool ReadAllUserID(int m) = 0;
  virtual bool GetAllUserInfo(int m, long long& id, std::string& name, std::string& password, int& privilege, bool& enabled) = 0;
  virtual bool SSR_GetAllUserInfo(int m, std::string& id, std::string& name, std::string& password, int& privilege, bool& enabled) = 0;
  virtual bool GetAllUserID(int m, std::string& id, int& machine, int& backup, int& privilege, bool& enabled) = 0;
  virtual bool GetUserInfo(int m, long long id, std::string& name, std::string& password, int& privilege, bool& enabled) = 0;
  virtual bool SSR_GetUserInfo(int m, const std::string& id, std::string& name, std::string& password, int& privilege, bool& enabled) = 0;
  virtual bool GetStrCardNumber(std::string& card) = 0;
  virtual bool GetCardNumber(long long& card) = 0;
  virtual bool SetStrCardNumber(const std::string& card) = 0;
  virtual bool SetCardNumber(long long card) = 0;
  virtual bool SetUserInfo(int m, long long id, const std::string& name, const std::string& password, int privilege, bool enabled) = 0;
  virtual bool SSR_SetUserInfo(int m, const std::string& id, const std::string& name, const std::string& password, int privilege, bool enabled) = 0;

  virtual bool EnableDevice(int m, bool on) = 0;
  virtual bool RefreshData(int m) = 0;

  virtual bool ReadGeneralLogData(int m) = 0;
  virtual bool GetGeneralLogData(int m, int& tmachine, long long& id, int& emachine, int& verify, int& inout,
                                 int& y, int& mo, int& d, int& h, int& mi) = 0;
  virtual bool SSR_GetGeneralLogData(int m, std::string& id, int& verify, int& inout, int& y, int& mo, int& d,
                                     int& h, int& mi, int& s, int& workCode) = 0;
  virtual bool ClearGLog(int m) = 0;

  virtual bool ReadAllTemplate(int m) = 0;
  virtual bool SSR_GetUserTmpStr(int m, const std::string& id, int finger, std::string& tpl, int& length) = 0;
  virtual bool GetUserTmpExStr(int m, long long id, int finger, std::string& tpl, int& length) = 0;
  virtual bool GetUserTmpStr(int m, long long id, int finger, std::string& tpl, int& length) = 0;

  // Real-time events: RegEvent subscribes on the terminal; Subscribe attaches the host's
  // handler for one event name (false when the host cannot receive it); PollEvents hands
  // over the (name, first argument) pairs raised since the last poll.
  virtual bool RegEvent(int m, int mask) = 0;
  virtual bool Subscribe(const std::string& event) = 0;
  virtual std::vector<std::pair<std::string, std::string>> PollEvents() = 0;

  virtual bool CancelOperation() = 0;
  virtual bool StartEnrollEx(const std::string& id, int finger, int flag) = 0;
  virtual bool StartEnroll(long long id, int finger) = 0;

  virtual bool SSR_DeleteEnrollData(int m, const std::string& id, int backup) = 0;
  virtual bool DeleteEnrollData(int m, long long id, int emachine, int backup) = 0;
  virtual bool SetDeviceIP(int m, const std::string& ip) = 0;
  virtual bool RestartDevice(int m) = 0;

  // Gives the calls a little more time after the work budget ran out, for restoring the
  // keypad and disconnecting; never past the budget's hard end.
  virtual void grantReserve(std::chrono::milliseconds extra) = 0;
  // True while the work budget lasts (a loop can stop cleanly instead of being thrown out).
  virtual bool timeLeft() const = 0;
};

}  // namespace zkhost
