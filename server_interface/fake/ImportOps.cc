/*
 * Looks a unique name up in the optional id table and gives the listed id, the name itself or
 * nothing.
 */
#include "server_interface/fake/ImportOps.h"

namespace zyn_fake {

std::optional<std::string> CreatedId(const nlohmann::ordered_json& prStore, const std::string& uniqueName) {
  const auto ids = prStore.find("created_ids");
  if (ids == prStore.end() || !ids->contains(uniqueName)) return uniqueName;
  const auto& id = (*ids)[uniqueName];
  if (id.is_null()) return std::nullopt;
  return id.get<std::string>();
}

}  // namespace zyn_fake
