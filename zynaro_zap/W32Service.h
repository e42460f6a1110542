// The service control manager as the clean-up tool uses it: is a service there, what
// state is it in, stop it and wait, delete it. Everything goes through the host layer
// (platform/HostControl.h); a failed call is a WinError with the platform's code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "platform/HostControl.h"

namespace zyn::zap {

inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = platform::kServiceAllAccess;

// "SERVICE_WIN32_OWN_PROCESS|SERVICE_INTERACTIVE_PROCESS": the names of the type flags that
// are set, in table order.
std::string ServiceTypeText(std::uint32_t serviceType);
// "SERVICE_RUNNING"; empty for a value outside the table.
std::string ServiceStateText(std::uint32_t currentState);

// A service in a state that the operation does not start from, or a wait that ran out.
class ServiceStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How Stop waits: a poll each second, at most maxPolls of them, each state line written to
// out. Real sleep and standard output by default; tests pass their own.
struct ServiceWait {
  std::function<void(std::chrono::seconds)> sleep;  // empty: std::this_thread::sleep_for
  int maxPolls = 300;
  std::ostream* out = nullptr;  // nullptr: std::cout
};

class ServiceStatus {
 public:
  explicit ServiceStatus(const platform::ServiceStatusRecord& r) : record_(r) {}
  std::string Type() const { return ServiceTypeText(record_.serviceType); }
  std::string State() const { return ServiceStateText(record_.currentState); }
  const platform::ServiceStatusRecord& record() const { return record_; }

 private:
  platform::ServiceStatusRecord record_;
};

// One open service. The host's control (the manager's host) must outlive it.
class Service {
 public:
  Service(std::string name, platform::HostControl& control, ServiceWait wait);
  ~Service() = default;  // the handle closes with the object
  Service(Service&&) = default;

  const std::string& name() const { return name_; }
  bool IsRunning();
  bool IsStopped();
  std::string State();
  ServiceStatus QueryStatus();
  // Only from running: sends the stop control and, with wait, polls until stopped
  // (ServiceStateError naming the service and its state when the polls run out).
  void Stop(bool wait = true);
  // Only from stopped: deletes the service; the handle is gone afterwards (WinError 6 on
  // any further call).
  void Delete();

 private:
  platform::HostControl& handle();
  std::string name_;
  platform::HostControl* control_;  // null once deleted
  ServiceWait wait_;
};

class ServiceMgr {
 public:
  // machine: a host name, empty for the local host; database: empty or "ServicesActive".
  explicit ServiceMgr(const std::string& machine = {}, const std::string& database = {},
                      std::uint32_t access = SC_MANAGER_ALL_ACCESS, ServiceWait wait = {});

  // Opens the service with full access and closes it again: false on any failure.
  bool HasService(const std::string& name) const;
  // A missing service, or access refused, is a WinError.
  Service OpenService(const std::string& name, std::uint32_t access = SERVICE_ALL_ACCESS) const;

 private:
  platform::HostControl* control_;
  ServiceWait wait_;
};

}  // namespace zyn::zap
