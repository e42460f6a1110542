#include "groundwork/gwk_utils.h"

namespace groundwork {

std::string getRorerudaProductName() {
  return std::string(rorerudaName) + " " + currentRorerudaVersion;
}
std::string getVelmarProductName() { return std::string(velmarName) + " " + currentVelmarVersion; }
std::string getProductName(bool isRoreruda) {
  return isRoreruda ? getRorerudaProductName() : getVelmarProductName();
}
std::string getPreviousRorerudaProductName() {
  return std::string(rorerudaName) + " " + previousRorerudaVersion;
}
std::string getPreviousVelmarProductName() {
  return std::string(velmarName) + " " + previousVelmarVersion;
}
std::string getPreviousProductName(bool isRoreruda) {
  return isRoreruda ? getPreviousRorerudaProductName() : getPreviousVelmarProductName();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const bool windows = folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':');
  const char sep = windows ? '\\' : '/';
  return folder + (folder.back() == sep ? "" : std::string(1, sep)) + name;
}

}  // namespace groundwork
