// The 7-Zip listing parser ("l -slt" output) on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SupportCheck.h"
#include "support/archive/Z7Util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::CleanErrorsOnly([&] { zyn::ParseArchiveListing(text); });
  return 0;
}
