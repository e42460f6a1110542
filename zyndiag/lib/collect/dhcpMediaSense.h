// Whether a host's DHCP client ignores media sense, and the check that wants it so (the
// system information collector's).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/diag/valueClasses.h"

namespace zyn::diag {

// Value DisableDHCPMediaSense of the host's Tcpip parameters is 1; false when unreadable.
bool isDHCPMediaDisabled(const std::shared_ptr<Logger>& logger, const std::string& host);
// None when media sense is disabled; a failed warning otherwise.
std::optional<DiagCheck> CheckDHCPMediaSense(const std::shared_ptr<Logger>& logger, bool disabled);

}  // namespace zyn::diag
