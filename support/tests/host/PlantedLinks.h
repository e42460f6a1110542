// Links planted where a writer puts its temporary file: what someone who can write into the
// target's folder would do to make the writer write elsewhere.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zyn::test {

// Links to victim under the first count temporary names that a ReplacingFile of target
// takes in this process, and under target + ".new"; returns them.
inline std::vector<std::filesystem::path> PlantLinks(const std::filesystem::path& target,
                                                     const std::filesystem::path& victim, int count = 200) {
  std::vector<std::filesystem::path> links{target.string() + ".new"};
  for (int n = 0; n < count; ++n)
    links.emplace_back(target.string() + ".~" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
  for (const auto& l : links) std::filesystem::create_symlink(victim, l);
  return links;
}

inline void RemoveLinks(const std::vector<std::filesystem::path>& links) {
  for (const auto& l : links) std::filesystem::remove(l);
}

}  // namespace zyn::test
