/*
 * Answers questions about the machine being prepared and about the local one: product names,
 * bitness, drives that can take the download, and where the report file goes. Host facts come
 * through the WMI cache and the registry, local ones through the platform layer. The functions
 * build on each other: the product test first needs a 64-bit system, and the report name first
 * needs the program data folder. Most host failures are caught here and become a fallback value,
 * so a false or empty result can also mean that the question could not be answered.
 */
#include "groundwork/gwk_utils.h"

#include <ctime>
#include <filesystem>

#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings.h"
#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/host/ZynPyExeRunTime.h"
#include "support/diag/diagUtils.h"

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


// ---- module functions ----

std::string normalizedHostName(const zyn::Value& name) {
  if (name.isNone()) return {};
  const std::string s = name.str();
  // Without a dot, find gives npos and substr keeps the whole text; "SRV1.lan" becomes "srv1".
  return zyn::LowerText(s.substr(0, s.find('.')));
}

std::string stripext(std::string_view fileName) {
  std::vector<std::size_t> starts;  // of each code point; an invalid byte counts as one
  for (std::size_t i = 0; i < fileName.size();) {
    starts.push_back(i);
    char32_t cp = 0;
    const int n = zyn::Utf8Decode(fileName, i, cp);
    // An undecodable byte still moves the index on by one, otherwise the loop would never end.
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  // Guards the subtraction below: four or fewer code points leave nothing, so ".iso" gives an
  // empty name. "a.iso" has five, and the cut falls at starts[1], leaving "a".
  if (starts.size() <= 4) return {};
  return std::string(fileName.substr(0, starts[starts.size() - 4]));
}

std::string getApplicationFolder() { return zyn::GetAppPath(); }
std::string getExtractedFolder() { return zyn::GetExtractedPath(); }

std::string getOSArchitecture(const zyn::platform::WmiObject& os) {
  try {
    // A property that throws on reading and one that is not text both end at the same fallback
    // below.
    const zyn::platform::WmiValue& v = os.get("OSArchitecture");
    if (v.kind == zyn::platform::WmiValue::Kind::Text) return v.text;
  } catch (const std::exception&) {
  }
  return "32-bit";
}

bool is64BitOS(WMICache2& cache, const std::string& host) {
  try {
    auto wmi = cache.getProvider(host);
    if (!wmi) return false;
    auto os = wmi->query("Select * From Win32_OperatingSystem");
    // An empty answer is tested first, because front() on it would be undefined.
    return !os.empty() && zyn::StartsWith(getOSArchitecture(os.front()), "64");
  } catch (const std::exception&) {
    return false;
  }
}

bool is64BitZynaro(WMICache2& cache, const std::string& host) {
  if (!is64BitOS(cache, host)) return false;
  try {
    zyn::KeyOptions o;
    o.host = host;
    o.x64 = true;
    // Opening the key is the whole test: a failure throws and becomes false, and the object itself
    // is not read.
    zyn::Key key(kProductSetupKey, std::nullopt, o);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool hasSubKey(const zyn::Key& key, std::string_view name) {
  const std::string wanted = zyn::LowerText(name);
  for (const std::string& k : key.keys())
    if (zyn::LowerText(k) == wanted) return true;
  return false;
}

double WmiNumber(const zyn::platform::WmiValue& v) {
  using K = zyn::platform::WmiValue::Kind;
  // Text is parsed to a double, which is exact for whole numbers up to 2^53, far beyond a disk's
  // byte count. A kind other than these three throws, and getDriveInfo uses that to skip the disk.
  if (v.kind == K::Int) return static_cast<double>(v.integer);
  if (v.kind == K::Real) return v.real;
  if (v.kind == K::Text) return std::stod(v.text);
  throw zyn::ValueError("not a number");
}

DriveInfo getDriveInfo(wxWindow*, const Preferences& preferences, Settings& settings) {
  DriveInfo info;
  WMICache2& cache = settings.getWMICache();
  // A connection of this thread, whichever thread asked before.
  auto wmi = cache.getProvider(settings.getServerHostName(), true);
  if (!wmi) return info;
  // Below any real free space, so that even a full disk with 0 bytes free can become the default.
  double most = -1;
  for (const auto& disk : wmi->query("Select * From Win32_LogicalDisk Where DriveType = 3")) {
    const auto& caption = disk.get("Caption");
    if (caption.kind != zyn::platform::WmiValue::Kind::Text || caption.text.empty()) continue;
    const std::string letter = caption.text.substr(0, 1);
    double gb = 0;
    try {
      gb = WmiNumber(disk.get("FreeSpace")) / kBytesPerGB;
    } catch (const std::exception&) {
      continue;  // a volume without a file system (RAW) has no free space to offer
    }
    // The largest disk is tracked before the size limit applies. With 12 GB free on C and 15 GB on
    // E, the list stays empty but the default is "E". On a tie the disk seen first stays.
    if (gb > most) {
      most = gb;
      info.defaultDrive = letter;
    }
    if (gb > MIN_FREE_DISK_SPACE_GB) info.drives.push_back(letter);
  }
  auto listed = [&info](const std::string& l) {
    for (const auto& d : info.drives)
      if (d == l) return true;
    return false;
  };
  const std::string stored = preferences.getDownloadLocation();
  // A stored "E:\Tarn_DVD" gives "E". The result replaces the roomiest disk only if that letter
  // passed the size limit above.
  const std::string last = stored.empty() ? std::string(1, 'D') : stored.substr(0, 1);
  if (listed(last)) info.defaultDrive = last;
  return info;
}

std::string formatByteStr(std::int64_t bytes) {
  // Both integer divisions drop the remainder, so 1048575 bytes show as "0 MB".
  return std::to_string(bytes / 1024 / 1024) + " MB";
}

std::string GetDesktopFolder() {
  return zyn::platform::Current().local().shellFolder(zyn::platform::ShellFolder::Desktop).value_or("");
}

std::optional<std::string> GetProgramDataFolder(const std::shared_ptr<zyn::Logger>& logger) {
  try {
    const auto root = zyn::platform::Current().local().env("PROGRAMDATA");
    // Thrown only to reach the common exit below, where an unset variable and a folder that cannot
    // be made are logged alike.
    if (!root || root->empty()) throw zyn::OSError("PROGRAMDATA is not set");
    const std::string folder = zyn::PathJoin(zyn::PathJoin(*root, "Tarn"), "Groundwork");
    // Made from the drive's held folder down, part by part: nothing on the way is looked
    // up again by its whole name.
    zyn::OpenRoot(folder, true);
    return folder;
  } catch (const std::exception&) {
  }
  if (logger) logger->error("Error in GetProgramDataFolder");
  return std::nullopt;
}

std::optional<std::string> GetEncryptedFileName(const std::shared_ptr<zyn::Logger>& logger,
                                                std::shared_ptr<const zyn::LogClock> clock) {
  const auto folder = GetProgramDataFolder(logger);
  if (!folder) return std::nullopt;
  const std::tm t = (clock ? clock : zyn::DefaultLogClock())->localNow();
  // The stamp takes 15 characters for a four-digit year, plus the terminator, so it fits.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &t);
  std::string name = "Groundwork-report-";
  name.append(stamp).append(".bin");
  return zyn::PathJoin(*folder, name);
}

bool is_port_in_use(int port) { return zyn::platform::Current().local().localPortAccepts(port); }

}  // namespace groundwork
