// The binary-version scan: an inventory of the product's binaries (.dll and .exe below the
// program folder) on each host of the installation, the binaries whose versions differ
// between hosts, and the job-store and JDF-server plug-ins checked against the list the
// installed release expects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn::diag {

// Top-level folders of the program folder that are not scanned (any case).
inline constexpr std::array<const char*, 2> kDLLSkipFolders = {"SupportFiles", "Uninstall"};
// The content is hashed in blocks of this size.
inline constexpr std::size_t kMD5BlockSize = 1048576;
// The binary whose version names the installed release.
inline constexpr const char* kReleaseBinary = "TLib\\bin\\threads_dl.dll";

// One binary on one host.
struct BinaryRecord {
  std::array<int, 4> Version{0, 0, 0, 0};  // 0.0.0.0 without version information
  DateTime MTime;                          // modification time, local
  std::uint64_t FSize = 0;
  // With the digest option only: lower-case hex MD5 of the content, and "x64", "Win32" or
  // "unknown" (header unreadable, or another machine) from the executable's header.
  std::optional<std::string> MD5, Platform;
  // Its place among the records of its normalised path, in the order they were recorded
  // (0 first): the caller records the main server first, and its release counts.
  std::size_t Recorded = 0;

  std::string versionString() const;  // "11.76.0.12"
};

// Normalised path (relative to the program folder) -> full path ("\\HOST\C$\...") -> record.
using DLLInventory = std::map<std::string, std::map<std::string, BinaryRecord>>;

// A plug-in group: its name in the findings and the file-name prefix of its plug-ins.
struct PluginGroup {
  const char* name;
  const char* prefix;
};
// "JobStore Plugins" (jspl), "JDFServer Plugins" (jdfpl).
const std::vector<PluginGroup>& piCfg();
// Release ("V76") -> prefix -> the plug-ins it expects, in the order of the lists.
const std::map<std::string, std::map<std::string, std::vector<std::string>>>& piExpected();

// The content's MD5 as lower-case hex, read in blocks of kMD5BlockSize; OSError when the
// file cannot be read.
std::string getMD5(const std::string& file);
// The path as compared across hosts: "TP_x\sub\bin\a.dll" loses its second part; every other
// path stays as it is, an unexpected one with a warning.
std::string getNormPath(const std::shared_ptr<Logger>& logger, const std::string& relativePath);

// Records every binary below the direct subfolders of folder (a host's program folder)
// except the skipped ones. Links are never followed; a folder or file that cannot be read
// is logged and left out.
void collectDLLVersionInfoForFolder(const std::shared_ptr<Logger>& logger, DLLInventory& inventory,
                                    const std::string& folder, bool useMD5);
// The host's program folder (getProgramFolder), scanned; nothing without one.
void collectDLLVersionInfoForHost(const std::shared_ptr<Logger>& logger, DLLInventory& inventory,
                                  const std::string& host, bool useMD5, bool verbose);
// The inventory of the hosts, added to `initial`. With a user ("DOMAIN\user") the scan runs
// with that log-on, reverted afterwards however the scan ends. A host that fails is logged
// and the others are still scanned. The password is never logged.
DLLInventory collectDLLVersionInfo(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& hosts,
                                   const std::string& user = {}, const std::string& password = {},
                                   bool useMD5 = false, bool verbose = true, DLLInventory initial = {});

struct DLLDiff {
  // Normalised path -> (host, version) per full path, in full-path order, for the binaries
  // found on several hosts whose versions (with the digest option: digests too) differ.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> differences;
  // (group name, plug-in): expected but not found, in the order of the expected list; found
  // but not expected (never "ExportDSPP"), by name.
  std::vector<std::pair<std::string, std::string>> missing, extra;
};
// The release is that of the first release binary recorded (not the first by path).
// Without the release binary the plug-ins are not checked (a warning says so); an unknown
// release is checked against the highest release known, with a warning per group.
DLLDiff getDLLDiff(const std::shared_ptr<Logger>& logger, const DLLInventory& inventory, bool useMD5 = false);
// The findings of getDLLDiff as log lines: a warning per differing binary with its hosts
// and versions, one per missing and per extra plug-in.
void logDLLDiff(const std::shared_ptr<Logger>& logger, const DLLDiff& diff);

}  // namespace zyn::diag
