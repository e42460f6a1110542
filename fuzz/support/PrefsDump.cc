// The preferences dump reader ("#Py3" and older dumps) on file bytes, then the writer: a
// value that reads dumps to text that reads back as a value that dumps to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SupportCheck.h"
#include "support/core/DictUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<zyn::Value> value;
  fuzz::CleanErrorsOnly([&] {
    value = zyn::loadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  });
  if (!value) return 0;
  // Reals that are not finite have no literal, and keys of kinds that do not order cannot
  // be sorted: both fail cleanly.
  std::string text;
  fuzz::CleanErrorsOnly([&] { text = zyn::dumpToString(*value); });
  if (text.empty()) return 0;
  std::string again;
  try {
    again = zyn::dumpToString(zyn::loadFromString(text));
  } catch (const std::exception& e) {
    fuzz::Fail("a dump does not read back:", e.what());
  }
  fuzz::Require(again == text, "a dump reads back as another value:", text);
  return 0;
}
