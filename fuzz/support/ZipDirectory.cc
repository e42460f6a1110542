// ZIP archives as the programs open them: the central directory read beside libzip's, the
// entries looked up and read (CRC checked). An entry name judged safe stays inside the
// folder it would be extracted into.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "SupportCheck.h"
#include "support/archive/ZynZIP.h"

namespace {

// Lexically: the name below a folder, separators of both kinds, ".." applied.
bool StaysInside(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::filesystem::path folder = "/x/target";
  const std::filesystem::path joined = (folder / name).lexically_normal();
  const auto rel = joined.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  const std::string& path = file.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::CleanErrorsOnly([&] {
    zyn::ZipFile archive(path);
    for (const zyn::ZipInfo& info : archive.infolist()) {
      if (zyn::IsSafeZipEntryName(info.filename))
        fuzz::Require(StaysInside(info.filename), "a safe entry name leaves its folder:",
                      info.filename);
      fuzz::CleanErrorsOnly([&] {
        fuzz::Require(archive.getinfo(info.filename).filename == info.filename,
                      "an entry is not found by its name");
        if (!info.isDir()) archive.read(info.filename);
      });
    }
  });
  return 0;
}
