/*
 * Reads and changes a product's registry settings on a given host and derives share paths to its
 * folders from them. Most functions go through openRegistry, which tries both views and returns
 * nothing when neither opens, so callers must handle that case. Credentials, where given, apply to
 * the calling thread only while the function runs.
 */
#include "support/host/ZynRegistry.h"

#include <filesystem>

#include "support/host/W32Security.h"

namespace zyn {

namespace {

// "C:\Program Files\X" on host -> "\\host\C$\Program Files\X".
std::string SharePath(const std::string& host, std::string folder) {
  // The drive colon becomes the administrative share's dollar sign: "D:\Data" on SRV gives
  // "\\SRV\D$\Data".
  for (char& c : folder)
    if (c == ':') c = '$';
  return "\\\\" + host + "\\" + folder;
}

std::string JoinBackslash(std::string a, const std::string& b) {
  if (!a.empty() && a.back() != '\\') a += '\\';
  return a + b;
}

bool FolderExists(const std::string& winPath) {
  try {
    std::error_code ec;
    // The error_code overload makes an unreadable or missing folder false instead of an exception;
    // the catch does the same for paths the host layer cannot map.
    return std::filesystem::is_directory(platform::Current().localPath(winPath), ec);
  } catch (const platform::WinError&) {
    return false;
  }
}

}  // namespace

bool haveRegistryAccess(const std::string& host) {
  try {
    KeyOptions o;
    o.host = host;
    Key k(hklmSetup, std::nullopt, o);
    return true;
  } catch (const WindowsError& e) {
    // Only a refusal counts as no access. Other Windows failures, a missing key among them, give
    // true, so true does not prove that the key exists.
    return e.winerror != platform::kErrorAccessDenied;
  }
}

std::optional<Key> openRegistry(const std::string& host, const std::string& key, std::optional<bool> x64,
                                const std::shared_ptr<Logger>& logger, bool readonly) {
  // The default order comes from the local machine's registry, also when host is another one.
  bool first = x64.value_or(isx64Reg());
  for (bool use64 : {first, !first}) {
    try {
      KeyOptions o;
      o.host = host;
      o.readonly = readonly;
      // With use64 false neither view flag is set, so that try uses the process's own view. The
      // returned key passes its flags on to sub-keys opened from it.
      o.x64 = use64;
      return Key(key, std::nullopt, o);
    } catch (const Error&) {
      if (logger) logger->exception(std::string("OpenRegistry ") + (use64 ? "x64" : "Win32") + " failed");
    }
  }
  return std::nullopt;
}

std::optional<Key> openX64Registry(const std::string& host, const std::string& key) {
  return openRegistry(host, key, true);
}

Value getRegistryValue(const std::string& key, const std::string& valueName, const std::string& host,
                       std::optional<bool> x64, const std::string& account, const std::string& password) {
  // Engaged only after a log-on was requested, so a call without an account leaves the caller's
  // own impersonation alone. Declared before the key, it is destroyed after it, and the thread
  // reverts once the key is released.
  std::optional<RevertGuard> revert;
  if (!account.empty()) {
    logonOtherUser(account, password);
    revert.emplace();
  }
  auto k = openRegistry(host, key, x64);
  if (!k) return Value();
  // A key that cannot be opened gives an empty Value, but a missing value in an opened key throws
  // WindowsError 2.
  return k->get(valueName);
}

std::optional<Dict> getRegistryValues(const std::string& key, const std::string& host, std::optional<bool> x64,
                                      const std::string& account, const std::string& password) {
  std::optional<RevertGuard> revert;
  if (!account.empty()) {
    logonOtherUser(account, password);
    revert.emplace();
  }
  auto k = openRegistry(host, key, x64);
  if (!k) return std::nullopt;
  return k->values();
}

Dict backupRegistry(const std::string& host, const std::shared_ptr<Logger>& logger, std::optional<bool> x64) {
  Dict d;
  for (const char* path : {hklmRoot, hklmUninstall}) {
    auto k = openRegistry(host, path, x64, logger);
    // A key that cannot be opened is left out of the result, so the dictionary may hold fewer
    // entries than the paths tried, or none.
    if (!k) {
      if (logger) logger->warning(std::string("Missing registry ") + path);
      continue;
    }
    d.set(Value(path), Value(k->AsDict()));
  }
  return d;
}

std::optional<std::string> getProgramFolder(const std::string& host, const std::shared_ptr<Logger>& logger) {
  // The folder guesses below are used only when this key cannot be opened. Once it is open, a
  // missing value or sub-key throws instead of falling through.
  if (auto setup = openRegistry(host, hklmSetup, std::nullopt, logger)) {
    std::string sub;
    if (setup->get(kMain).truthy())
      sub = "Server";
    else if (setup->get("Satellite").truthy())
      sub = "Satellite";
    else
      throw ValueError("getProgramFolder: " + host + " is neither main server nor satellite");
    std::string folder = setup->Open("Folders").Open("ProgramFiles").get("Folder").asText();
    // For a main server with Folder "D:\Apps" on SRV this gives "\\SRV\D$\Apps\Server".
    return JoinBackslash(SharePath(host, folder), sub);
  }
  if (logger) logger->warning("Can not read registry on " + host);
  for (const char* type : {"Server", "Satellite"})
    for (const char* line : {"Roreruda", "Velmar"})
      for (const char* drive : {"C", "D", "E", "F", "G"}) {
        // Tries up to 20 paths and takes the first that exists; the drive changes fastest, so all
        // Server folders are tried before a Satellite one.
        std::string candidate = "\\\\" + host + "\\" + drive + "$\\Tarn\\" + line + "\\" + type;
        Print(candidate);
        if (FolderExists(candidate)) return candidate;
      }
  return std::nullopt;
}

std::optional<std::string> getResourcesFolder(const std::string& host, const std::shared_ptr<Logger>& logger) {
  if (auto setup = openRegistry(host, hklmSetup, std::nullopt, logger)) {
    std::string folder = setup->Open("Folders").Open("SystemStorage").get("Folder").asText();
    return JoinBackslash(SharePath(host, folder), "ZYNARODATASTORE\\System\\ProcessResourceDisk");
  }
  if (logger) logger->warning("Can not read registry on " + host);
  return std::nullopt;
}

void setUpdateManager_SendUsageData(const std::string& host, const std::shared_ptr<Logger>& logger, bool value) {
  try {
    // Opened with readonly false because Open("Web") below inherits the flag, and set needs a
    // writable key.
    auto um = openRegistry(host, hklmQVX, std::nullopt, logger, false);
    if (!um) {
      if (logger) logger->warning(std::string("Can not read registry ") + hklmQVX + " on " + host);
      return;
    }
    // Open does not create "Web"; when it is missing, the error ends in the warning below and
    // nothing is written.
    um->Open("Web").set("SendUsageData", value ? 1 : 0);
  } catch (const Error&) {
    if (logger) logger->warning("UM is not (correct) installed");
  }
}

}  // namespace zyn
