// Typed property blobs, as the item store and job data read them: the reader, the data
// browser's walk over what it read, and the writer. The writer refuses the kinds it has no
// encoding for (floats, UTF strings, date-times, string lists, nested dictionaries); what
// it does write reads again and writes back the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "LibrarySeams.h"
#include "SupportCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallLibrarySeams();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<zyn::Blob_Dict> blob;
  fuzz::CleanErrorsOnly([&] { blob = std::make_shared<zyn::Blob_Dict>(nullptr, "", bytes); });
  if (!blob) return 0;
  fuzz::CleanErrorsOnly([&] { fuzz::Browse(blob); });

  std::string written, again;
  try {
    written = blob->getBlobVal();
  } catch (const zyn::BlobUnsupportedKind&) {
    return 0;
  } catch (const std::exception& e) {
    fuzz::Fail("a blob that reads does not write back:", e.what());
  }
  try {
    again = zyn::Blob_Dict(nullptr, "", written).getBlobVal();
  } catch (const std::exception& e) {
    fuzz::Fail("a written blob does not read back:", e.what());
  }
  fuzz::Require(again == written, "a written blob reads back as another");
  return 0;
}
