// The refusals of a host that changes nothing (the native back end takes them all).
#include "platform/HostControl.h"

#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::platform {

namespace {

struct StateName {
  const char* wmi;
  std::uint32_t state;
};
constexpr StateName kStates[] = {
    {"Stopped", kServiceStopped},          {"Start Pending", kServiceStartPending},
    {"Stop Pending", kServiceStopPending}, {"Running", kServiceRunning},
    {"Continue Pending", kServiceContinuePending}, {"Pause Pending", kServicePausePending},
    {"Paused", kServicePaused},
};

}  // namespace

std::uint32_t ServiceStateOf(std::string_view wmiState) {
  for (const auto& s : kStates)
    if (EqualsNoCase(s.wmi, wmiState)) return s.state;
  return 0;
}

const char* ServiceStateWmiText(std::uint32_t state) {
  for (const auto& s : kStates)
    if (s.state == state) return s.wmi;
  return nullptr;
}

void HostControl::openService(std::string_view name, std::uint32_t) {
  throw WinError(kErrorServiceDoesNotExist, std::string(name));
}
ServiceStatusRecord HostControl::queryService(std::string_view name) {
  throw WinError(kErrorServiceDoesNotExist, std::string(name));
}
void HostControl::stopService(std::string_view name) { throw WinError(kErrorAccessDenied, std::string(name)); }
void HostControl::deleteService(std::string_view name) { throw WinError(kErrorAccessDenied, std::string(name)); }
std::vector<ServiceEntry> HostControl::services() { return {}; }
void HostControl::deleteShare(std::string_view name) { throw WinError(kErrorAccessDenied, std::string(name)); }
std::vector<ProcessEntry> HostControl::processTable() { return {}; }
void HostControl::openProcess(std::int64_t pid) { throw WinError(kErrorAccessDenied, std::to_string(pid)); }
void HostControl::terminateProcess(std::int64_t pid, std::uint32_t) {
  throw WinError(kErrorAccessDenied, std::to_string(pid));
}
bool HostControl::processEnded(std::int64_t) { return false; }
std::vector<std::string> HostControl::tasks() { return {}; }
ExecResult HostControl::exec(const ExecRequest& request) {
  throw WinError(kErrorAccessDenied, "programs are not started on this host: " + request.commandLine);
}

HostControl& RefusingControl() {
  static HostControl refusing;
  return refusing;
}

}  // namespace zyn::platform
