/*
 * Passes a failure site's fixed text to the tracer in a callback that writes it.
 */
#include "psio/TNPSTrace.h"

#include <ostream>

#include "runtime/TNKTracer.h"

namespace TNPSTrace {

void Offer(int32_t level, const char* text, int line, const char* file) {
  TNK::TraceSite(level, line, file, [text](std::ostream& out) { out << text; });
}

}  // namespace TNPSTrace
