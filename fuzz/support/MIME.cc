// The resource-package container as the programs unpack it: parts found by the MIME reader,
// packages and their data by Content-ID, every file name made from a display name. The
// handler keeps the files in memory; each must land directly in the target folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "LibrarySeams.h"
#include "SupportCheck.h"
#include "support/data/ZynMIME.h"

namespace {

class KeepInMemory : public zyn::UnpackHandler {
 public:
  KeepInMemory() : zyn::UnpackHandler(nullptr) {}
  std::string GetTargetDir(const std::string&, const std::vector<zyn::Element>&) override {
    return Target().string();
  }
  void WriteBinFile(const std::string& path, std::string_view) override {
    fuzz::Require(std::filesystem::path(path).parent_path() == Target(),
                  "an unpacked file leaves the target folder:", path);
  }
  static const std::filesystem::path& Target() {
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zyn-fuzz-mime";
    return folder;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallLibrarySeams();
  static fuzz::MemFile file;
  const std::string& path = file.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::CleanErrorsOnly([&] {
    for (const auto& part : zyn::GetMimeParts(path)) {
      const std::string payload = part->get_payload();
      fuzz::Require(payload.size() == part->size(), "a part's payload is not its size");
      zyn::DecodeTransferEncoding(part->headers().get("Content-Transfer-Encoding"), payload);
      part->get_content_maintype();
      part->get_content_subtype();
    }
  });
  KeepInMemory handler;
  fuzz::CleanErrorsOnly([&] { zyn::unpack(path, handler); });
  return 0;
}
