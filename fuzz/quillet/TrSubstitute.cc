// TrMsgSubstitute or TrStrSubstitute (QUILLET_ENTRY, set by the build) through the module
// table on records as the callers pass them (after their four-byte prefix): display text,
// or an orderly runtime error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuilletEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::QuilletEntry entry(QUILLET_ENTRY);
  const fuzz::Outcome out = entry.Call(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Require(out.status == QUILLET_OK || out.status == QUILLET_RUNTIME_ERROR,
                QUILLET_ENTRY " status neither ok nor runtime error");
  fuzz::Require(out.kind == QUILLET_TEXT, QUILLET_ENTRY " result is not text");
  fuzz::RequireUTF8(out.data, QUILLET_ENTRY " result is not UTF-8:");
  return 0;
}
