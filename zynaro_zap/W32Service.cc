/*
 * Queries, stops and deletes services through the control interface of a host. The manager turns a
 * machine name into a host, opens a service there and hands out an object that works by service
 * name on the same control. Queries, stop and delete pass through handle(), which refuses once the
 * service has been deleted. Stop and Delete look at the state first and throw unless it is the one
 * they start from, so a running service needs Stop with its wait before Delete.
 */
#include "zynaro_zap/W32Service.h"

#include <iostream>
#include <thread>

#include "platform/Host.h"
#include "platform/WinError.h"

namespace zyn::zap {

namespace {

struct Name {
  std::uint32_t value;
  const char* text;
};

constexpr Name kTypes[] = {
    {platform::kServiceFileSystemDriver, "SERVICE_FILE_SYSTEM_DRIVER"},
    {platform::kServiceKernelDriver, "SERVICE_KERNEL_DRIVER"},
    {platform::kServiceWin32OwnProcess, "SERVICE_WIN32_OWN_PROCESS"},
    {platform::kServiceWin32ShareProcess, "SERVICE_WIN32_SHARE_PROCESS"},
    {platform::kServiceInteractiveProcess, "SERVICE_INTERACTIVE_PROCESS"},
};

constexpr Name kStates[] = {
    {platform::kServiceContinuePending, "SERVICE_CONTINUE_PENDING"},
    {platform::kServicePausePending, "SERVICE_PAUSE_PENDING"},
    {platform::kServicePaused, "SERVICE_PAUSED"},
    {platform::kServiceRunning, "SERVICE_RUNNING"},
    {platform::kServiceStartPending, "SERVICE_START_PENDING"},
    {platform::kServiceStopPending, "SERVICE_STOP_PENDING"},
    {platform::kServiceStopped, "SERVICE_STOPPED"},
};

constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorDatabaseDoesNotExist = 1065;

}  // namespace

// Bits outside the table are dropped, so a type without a listed bit gives an empty text.
std::string ServiceTypeText(std::uint32_t type) {
  std::string out;
  for (const auto& t : kTypes)
    if (type & t.value) out += (out.empty() ? "" : "|") + std::string(t.text);
  return out;
}

// States are single values, not flags, hence the comparison for equality where the types test
// bits.
std::string ServiceStateText(std::uint32_t state) {
  for (const auto& s : kStates)
    if (s.value == state) return s.text;
  return {};
}

Service::Service(std::string name, platform::HostControl& control, ServiceWait wait)
    : name_(std::move(name)), control_(&control), wait_(std::move(wait)) {}

platform::HostControl& Service::handle() {
  if (!control_) throw platform::WinError(kErrorInvalidHandle, "service " + name_ + " was deleted");
  return *control_;
}

ServiceStatus Service::QueryStatus() { return ServiceStatus(handle().queryService(name_)); }
bool Service::IsRunning() { return QueryStatus().record().currentState == platform::kServiceRunning; }
bool Service::IsStopped() { return QueryStatus().record().currentState == platform::kServiceStopped; }
std::string Service::State() { return QueryStatus().State(); }

void Service::Stop(bool wait) {
  ServiceStatus status = QueryStatus();
  if (status.record().currentState != platform::kServiceRunning)
    throw ServiceStateError("Service " + name_ + " cannot be stopped: it is " + status.State() + ", not SERVICE_RUNNING");
  handle().stopService(name_);
  if (!wait) return;
  std::ostream& out = wait_.out ? *wait_.out : std::cout;
  // The state is read before the limit is checked, so the last sleep is followed by one more
  // query. With maxPolls 2 there are three queries, two state lines and two sleeps before the
  // error.
  for (int poll = 0;; ++poll) {
    status = QueryStatus();
    if (status.record().currentState == platform::kServiceStopped) return;
    if (poll >= wait_.maxPolls)
      throw ServiceStateError("Service " + name_ + " did not stop: still " + status.State() + " after " +
                              std::to_string(wait_.maxPolls) + " polls");
    out << status.State() << std::endl;
    if (wait_.sleep)
      wait_.sleep(std::chrono::seconds(1));
    else
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void Service::Delete() {
  ServiceStatus status = QueryStatus();
  if (status.record().currentState != platform::kServiceStopped)
    throw ServiceStateError("Service " + name_ + " cannot be deleted: it is " + status.State() + ", not SERVICE_STOPPED");
  handle().deleteService(name_);
  // Cleared only after the call has returned: if it throws, the object still refers to the service
  // and can be used again.
  control_ = nullptr;
}

ServiceMgr::ServiceMgr(const std::string& machine, const std::string& database, std::uint32_t, ServiceWait wait)
    : wait_(std::move(wait)) {
  // Checked before the host is looked up, so a wrong database name fails without a connection.
  if (!database.empty() && database != "ServicesActive")
    throw platform::WinError(kErrorDatabaseDoesNotExist, database);
  platform::Installation& inst = platform::Current();
  // Drops a leading pair of backslashes: \\HOST becomes HOST, and a plain or empty name stays as
  // it is.
  std::string host = machine.substr(machine.rfind("\\\\") == 0 ? 2 : 0);
  // Another host's manager is reached as its other administration calls are.
  control_ = &(inst.isLocalName(host) ? inst.local() : inst.connect(host, platform::Facility::Wmi)).control();
}

bool ServiceMgr::HasService(const std::string& name) const {
  try {
    // Only the throw matters here. A refused access also counts as absent, while exceptions other
    // than WinError pass through.
    control_->openService(name, SERVICE_ALL_ACCESS);
    return true;
  } catch (const platform::WinError&) {
    return false;
  }
}

Service ServiceMgr::OpenService(const std::string& name, std::uint32_t access) const {
  // Opening first makes a missing service fail here rather than at the first operation on the
  // returned object.
  control_->openService(name, access);
  return Service(name, *control_, wait_);
}

}  // namespace zyn::zap
