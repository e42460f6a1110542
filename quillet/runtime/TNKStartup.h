// Start-up of the runtime's process-wide state: runs once, on the first call, and is never
// undone.
#pragma once

#include <cstdint>

namespace TNK {

class Thread;

// Counts every call (saturating); only the first adopts the calling thread as the main
// runtime thread, in a new group "system", and creates the transcoding service.
void PlatformInit();

int32_t PlatformInitCount();
// The adopted loading thread, or null before the start-up. Lives until the process ends.
Thread* MainRuntimeThread();

}  // namespace TNK
