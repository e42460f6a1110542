#include "platform/ZynITF.h"

#include "platform/Host.h"
#include "platform/WinError.h"

namespace zyn::platform::ZynITF {

namespace {

const Host* DescribedHost(std::string_view name) {
  const Installation& inst = Current();
  if (inst.isLocalName(name)) return &inst.local();
  const auto address = inst.resolve(name);
  if (!address) return nullptr;
  for (const auto& e : inst.entries())
    if (e.host && e.address == *address) return e.host.get();
  return nullptr;
}

std::string Answer(std::string_view name, const char* member) {
  const Host* host = DescribedHost(name);
  if (!host) return {};
  const nlohmann::json& d = host->description();
  if (!d.is_object()) return {};
  const auto itf = d.find("zynitf");
  if (itf == d.end()) return {};
  const auto bad = [&] {
    return WinError(kErrorInvalidData, "host.json of " + host->name() + ": zynitf." + member + " must be text");
  };
  if (!itf->is_object()) throw bad();
  const auto v = itf->find(member);
  if (v == itf->end()) return {};
  if (!v->is_string()) throw bad();
  return v->get<std::string>();
}

}  // namespace

std::string GetComplexSAPassword(std::string_view hostOrAddress) {
  return Answer(hostOrAddress, "complex_sa_password");
}

std::string GetSAPassword(std::string_view address) { return Answer(address, "sa_password"); }

}  // namespace zyn::platform::ZynITF
