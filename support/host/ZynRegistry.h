// The product's keys on a host and the folders derived from them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/core/Logger.h"
#include "support/host/W32Registry.h"

namespace zyn {

inline constexpr const char* hklmRoot = "HKLM\\SOFTWARE\\Tarn\\ZynaroX";
inline constexpr const char* hklmSetup = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup";
inline constexpr const char* hklmUninstall =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZynaroX";
inline constexpr const char* hklmQVX = "HKLM\\SOFTWARE\\QVX";  // the update manager's key
inline constexpr const char* kMain = "Main";

// False only when the host refuses access to its Setup key (Windows error 5); a host that
// cannot be reached, or has no such key, counts as access.
bool haveRegistryAccess(const std::string& host);

// The key on host (empty: local) in the given view (absent: as isx64Reg says), retried in
// the other view; absent when neither opens. Failures are logged at DEBUG when a logger
// is given.
std::optional<Key> openRegistry(const std::string& host, const std::string& key,
                                std::optional<bool> x64 = std::nullopt,
                                const std::shared_ptr<Logger>& logger = nullptr, bool readonly = true);
std::optional<Key> openX64Registry(const std::string& host, const std::string& key);

// One value (none when the key does not open; a missing value is WindowsError 2) or all
// values of a key. With an account the read runs impersonated, always reverted after.
Value getRegistryValue(const std::string& key, const std::string& valueName, const std::string& host = {},
                       std::optional<bool> x64 = std::nullopt, const std::string& account = {},
                       const std::string& password = {});
std::optional<Dict> getRegistryValues(const std::string& key, const std::string& host = {},
                                      std::optional<bool> x64 = std::nullopt,
                                      const std::string& account = {}, const std::string& password = {});

// The product's keys (hklmRoot, hklmUninstall) in dictionary form under their path texts.
Dict backupRegistry(const std::string& host, const std::shared_ptr<Logger>& logger = nullptr,
                    std::optional<bool> x64 = std::nullopt);

// "\\HOST\C$\...\Server" (or "\Satellite") from the Setup key; when the registry cannot be
// read, the first existing "\\HOST\<drive>$\Tarn\<line>\<type>". Absent when none exists.
std::optional<std::string> getProgramFolder(const std::string& host,
                                            const std::shared_ptr<Logger>& logger = nullptr);
// "\\HOST\E$\...\ZYNARODATASTORE\System\ProcessResourceDisk" from the Setup key, or absent.
std::optional<std::string> getResourcesFolder(const std::string& host,
                                              const std::shared_ptr<Logger>& logger = nullptr);
// Sets SendUsageData of the update manager's Web key to 1 or 0; failures only warn.
void setUpdateManager_SendUsageData(const std::string& host, const std::shared_ptr<Logger>& logger,
                                    bool value);

}  // namespace zyn
