// The wizard's constants, its two product lines and their product names.
#pragma once

#include <string>

namespace groundwork {

inline constexpr const char* revisionId = "13.81.0";
inline constexpr double MIN_FREE_DISK_SPACE_GB = 20.0;
inline constexpr double kBytesPerGB = 1073741824.0;

inline constexpr const char* shortRorerudaName = "Roreruda";
inline constexpr const char* rorerudaName = "Zynaro Roreruda";
inline constexpr const char* currentRorerudaVersion = "13.0";
inline constexpr const char* previousRorerudaVersion = "12.0";
inline constexpr const char* longRorerudaVersion = "13.0.0";
inline constexpr int minSupportedRorerudaVersionForUpgrade = 12;

inline constexpr const char* shortVelmarName = "Velmar";
inline constexpr const char* velmarName = "Velmar";
inline constexpr const char* currentVelmarVersion = "6.0";
inline constexpr const char* previousVelmarVersion = "5.0";
inline constexpr const char* longVelmarVersion = "6.0.0";
// 12 on this line too: an upgrade is checked against the Roreruda major version.
inline constexpr int minSupportedVelmarVersionForUpgrade = 12;

std::string getRorerudaProductName();
std::string getVelmarProductName();
std::string getProductName(bool isRoreruda);
std::string getPreviousRorerudaProductName();
std::string getPreviousVelmarProductName();
std::string getPreviousProductName(bool isRoreruda);

// A file below a folder given as a Windows path (joined with "\\") or a native one ("/").
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace groundwork
