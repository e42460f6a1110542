// Blob classification as the data browser meets stored byte strings: the kind chosen by
// property key, type id and content, then the browser's walk over the node.
// Input: one flag byte (bit 0: the type id is the string list's, bit 1: PostgreSQL form,
// bit 2: below an OPER_DPD node), the property key up to a NUL, then the blob.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "LibrarySeams.h"
#include "SupportCheck.h"
#include "support/data/ZynDataFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallLibrarySeams();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const size_t restSize = size - 1;
  const void* nul = std::memchr(rest, 0, restSize);
  const size_t keySize = nul ? static_cast<const char*>(nul) - rest : restSize;
  const std::string key(rest, keySize);
  const std::string bytes = nul ? std::string(rest + keySize + 1, restSize - keySize - 1) : "";

  static zyn::DictWrapper dpd(nullptr, "OPER_DPD", {});
  std::optional<std::uint32_t> typeID;
  if (flags & 1) typeID = zyn::propTypeStringList;
  fuzz::CleanErrorsOnly([&] {
    zyn::NodePtr node = zyn::ClassifyBlob((flags & 4) ? &dpd : nullptr, key, bytes, typeID,
                                          (flags & 2) != 0);
    fuzz::Require(node != nullptr, "ClassifyBlob gave no node");
    fuzz::Browse(node);
  });
  return 0;
}
