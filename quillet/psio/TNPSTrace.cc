#include "psio/TNPSTrace.h"

namespace TNPSTrace {

// No channel can be registered in this library, so there is nobody to hand the text to.
void Offer(int32_t, const char*, int, const char*) {}

}  // namespace TNPSTrace
