// The one place where stream-library failure sites offer their trace text to the
// "system" tracer; a site formats nothing unless a channel takes its level.
#pragma once

#include <cstdint>

namespace TNPSTrace {

inline constexpr int32_t kWarning = 0x02;  // TNK::TRACE_WARNING
inline constexpr int32_t kError = 0x08;    // TNK::TRACE_ERROR

// `text` is a fixed ASCII text; `file` the site's source unit.
void Offer(int32_t level, const char* text, int line, const char* file);

}  // namespace TNPSTrace

#define TNPS_TRACE(level, text) ::TNPSTrace::Offer((level), (text), __LINE__, __FILE__)
