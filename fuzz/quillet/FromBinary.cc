// FromBinary through the module table: binary XML (plain or compressed; it takes the path
// without the element tree for generic content, which ToBinaryPaths compares with the tree)
// or XML text in; XML text with its declaration, or one of the driver's three messages, out.
// The text is XML that FromBinary reads again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CompressedMutator.h"
#include "QuilletEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::QuilletEntry fromBinary("FromBinary");
  const fuzz::Outcome out =
      fromBinary.Call(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out.status != QUILLET_OK) {
    fuzz::RequireConversionFailure(out);
    return 0;
  }
  fuzz::Require(out.kind == QUILLET_BYTES, "FromBinary result is not bytes");
  fuzz::Require(out.data.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"),
                "FromBinary result lacks the declaration");
  fuzz::RequireUTF8(out.data, "FromBinary result is not UTF-8:");
  const fuzz::Outcome again = fromBinary.Call(out.data);
  fuzz::Require(again.status == QUILLET_OK, "FromBinary fails on its own text:", again.data);
  return 0;
}
