// What the host checks take from outside besides the host: the clock of the update age.
#pragma once

#include <memory>

#include "support/core/Logger.h"

namespace groundwork {

// Process-wide; nullptr for the system clock.
void set_check_clock(std::shared_ptr<const zyn::LogClock> clock);

}  // namespace groundwork
