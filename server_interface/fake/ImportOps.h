// The fake process-resource store's answers to the package importer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zyn_fake {

// The id createProcessResources gives a resource: "pr_store": {"created_ids": {"<unique
// name>": "<id>" or null}}; null leaves the resource out of the answer; a name not listed
// keeps its own.
std::optional<std::string> CreatedId(const nlohmann::ordered_json& prStore, const std::string& uniqueName);

}  // namespace zyn_fake
