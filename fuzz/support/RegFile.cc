// Registry export files as the host layer loads them into a host's registry, then its
// export: what loads exports to a file that loads into a registry exporting the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SupportCheck.h"
#include "platform/Registry.h"

namespace {

using zyn::platform::Registry;
using zyn::platform::RegRoot;

constexpr RegRoot kRoots[] = {RegRoot::LocalMachine, RegRoot::CurrentUser, RegRoot::Users};

std::string ExportAll(Registry& registry, bool utf16) {
  std::string out;
  for (RegRoot root : kRoots) out += registry.exportReg(root, {}, utf16);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto registry = Registry::Create();
  bool loaded = false;
  fuzz::CleanErrorsOnly([&] {
    registry->load(std::string_view(reinterpret_cast<const char*>(data), size));
    loaded = true;
  });
  if (!loaded) return 0;
  for (bool utf16 : {true, false}) {
    try {
      auto copy = Registry::Create();
      for (RegRoot root : kRoots) copy->load(registry->exportReg(root, {}, utf16));
      const std::string first = ExportAll(*registry, utf16), second = ExportAll(*copy, utf16);
      if (first != second) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
        fuzz::Fail("an exported registry loads back as another; from the first difference:",
                   first.substr(at >= 20 ? at - 20 : 0, 80) + " | " +
                       second.substr(at >= 20 ? at - 20 : 0, 80));
      }
    } catch (const std::exception& e) {
      fuzz::Fail("an exported registry does not load back:", e.what());
    }
  }
  return 0;
}
