// The wizard's constants, its two product lines and their product names, and the module
// functions the pages, checks and report share: folders, the WMI cache, the download drives,
// byte counts, the report file names and the port test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"

class wxWindow;
namespace zyn {
class Key;
class Logger;
class LogClock;
}  // namespace zyn
namespace zyn::platform {
class WmiObject;
struct WmiValue;
}
namespace zyn::diag {
class WMICache2;
}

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

// The diagnostics program's cache, with forced new connections for a thread of its own.
using WMICache2 = zyn::diag::WMICache2;

class Preferences;
class Settings;

// The product's key below HKLM.
inline constexpr const char* kProductSetupKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup";

// None: empty; otherwise the part before the first "." in lower case.
std::string normalizedHostName(const zyn::Value& name);
// The name without its last four characters (code points), whatever they are.
std::string stripext(std::string_view fileName);
std::string getApplicationFolder();
// The folder of the data files shipped with the program (bitmaps, handle.exe).
std::string getExtractedFolder();
// "OSArchitecture" of a Win32_OperatingSystem object; "32-bit" when it lacks one.
std::string getOSArchitecture(const zyn::platform::WmiObject& os);
bool is64BitOS(WMICache2& cache, const std::string& host);
// 64-bit system with the product's key in the 64-bit view.
bool is64BitZynaro(WMICache2& cache, const std::string& host);

// Whether the key has a direct sub-key of that name, compared without regard to case as
// registry names are. Every sub-key test of the wizard goes through this.
bool hasSubKey(const zyn::Key& key, std::string_view name);

// A number of a WMI property: WMI gives 64-bit counts as text. ValueError for anything else.
double WmiNumber(const zyn::platform::WmiValue& v);

// The drive letters that may receive the download (fixed disks with more than
// MIN_FREE_DISK_SPACE_GB free) and the default letter: the stored download location's when
// listed, else "D" when listed and nothing is stored, else the disk with the most free space.
// Empty list and default without a WMI connection. `parent` is not used.
struct DriveInfo {
  std::vector<std::string> drives;
  std::string defaultDrive;
};
DriveInfo getDriveInfo(wxWindow* parent, const Preferences& preferences, Settings& settings);

// Whole mebibytes: "4 MB" for five million bytes.
std::string formatByteStr(std::int64_t bytes);
// The current user's Desktop folder; empty when the host has none.
std::string GetDesktopFolder();
// PROGRAMDATA\Tarn\Groundwork, created with its parents; none (and an ERROR line) when it
// cannot be had.
std::optional<std::string> GetProgramDataFolder(const std::shared_ptr<zyn::Logger>& logger);
// "Groundwork-report-<local time %Y%m%d_%H%M%S>.bin" in GetProgramDataFolder; none when that
// is none. `clock`: nullptr for the system clock.
std::optional<std::string> GetEncryptedFileName(const std::shared_ptr<zyn::Logger>& logger,
                                                std::shared_ptr<const zyn::LogClock> clock = nullptr);
// Whether a TCP connection to the local host at the port is accepted (closed at once).
bool is_port_in_use(int port);

}  // namespace groundwork
