/*
 * Reads one registry value of the host's Tcpip parameters and turns the answer into a check. A
 * missing or unreadable value counts as not disabled, so it ends in the warning.
 */
#include "zyndiag/lib/collect/dhcpMediaSense.h"

#include "support/core/Logger.h"
#include "support/host/ZynRegistry.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {

bool isDHCPMediaDisabled(const std::shared_ptr<Logger>& logger, const std::string& host) {
  try {
    Value v = getRegistryValue("HKLM\\System\\CurrentControlSet\\Services\\Tcpip\\Parameters", "DisableDHCPMediaSense",
                               host, true);
    // A stored value other than 1, such as 0, returns false here without the debug line; none or
    // an exception falls through to it.
    if (!v.isNone()) return getInt(v) == 1;
  } catch (const std::exception&) {
  }
  if (logger) logger->debug("DisableDHCPMediaSense registry entry is not available.");
  return false;
}

std::optional<DiagCheck> CheckDHCPMediaSense(const std::shared_ptr<Logger>&, bool disabled) {
  if (disabled) return std::nullopt;
  return DiagCheck(false, "Media Sense on the DHCP client is enabled while it should be disabled.",
                   "Set the value in the registry of "
                   "HKLM\\System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\DisableDHCPMediaSense to 1.",
                   kDiagCheckLevelWarning);
}

}  // namespace zyn::diag
