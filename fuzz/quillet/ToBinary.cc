// ToBinary through the module table: the same inputs as FromBinary (XML text takes the path
// without the element tree for generic content; ToBinaryPaths compares it with the tree);
// what it writes is the compressed form, and FromBinary reads it back (its text may still
// refuse a name that binary XML holds and XML text cannot: a saving error).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CompressedMutator.h"
#include "QuilletEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::QuilletEntry toBinary("ToBinary");
  static const fuzz::QuilletEntry fromBinary("FromBinary");
  const fuzz::Outcome out =
      toBinary.Call(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out.status != QUILLET_OK) {
    fuzz::RequireConversionFailure(out);
    return 0;
  }
  fuzz::Require(out.kind == QUILLET_BYTES, "ToBinary result is not bytes");
  fuzz::Require(out.data.starts_with(std::string_view("TARNXMLBINZIP\x02\x00", 15)),
                "ToBinary result is not the compressed form");
  const fuzz::Outcome back = fromBinary.Call(out.data);
  fuzz::Require(back.status == QUILLET_OK || back.data == "Saving error",
                "FromBinary fails to read what ToBinary wrote:", back.data);
  return 0;
}
