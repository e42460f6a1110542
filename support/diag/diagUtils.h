// What the diagnostics program, its collectors and the wizard need to reach the hosts of an
// installation: per-host WMI connections, registry reads, host names, folders, outside
// programs and shell commands, file fragmentation, small text and time conversions.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Wmi.h"
#include "support/db/ZynDBUtil.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn::diag {

inline constexpr int LAST_WEEK_DAYS = 7;
inline constexpr int LAST_MONTH_DAYS = 30;

// ---- hosts and WMI ----

using WmiConnection = std::shared_ptr<platform::WmiService>;

// One WMI connection per host, or none when connecting failed; a failed host is not tried
// again until a caller forces a new connection. A connection works only on the thread that
// opened it, so a caller on another thread forces one of its own, which then replaces the
// entry.
class WMICache2 {
 public:
  explicit WMICache2(std::shared_ptr<Logger> logger = nullptr) : logger_(std::move(logger)) {}
  WmiConnection getProvider(const std::string& host, bool forceConnection = false);

 private:
  std::shared_ptr<Logger> logger_;
  std::mutex mu_;
  std::map<std::string, WmiConnection> cache_;
};

// The normalised name of the local computer; empty on failure.
std::string getLocalHost();
// The part before the first "."; a whole name when that part is a number above 0 (an
// address); empty for none.
std::string normalizedHostName(const Value& name);
// Run parameters localHost / localSystem (compared without regard to case).
bool isLocalHost(const Dict& params, const std::string& host);
bool isZyndiagRunningOnServer(const Dict& params);
bool canAccessRegistry(const std::shared_ptr<Logger>& logger, const std::string& host);
// Whether WMI on the host knows the file (CIM_Datafile by its name).
bool WMIFileExist(const std::shared_ptr<Logger>& logger, const WmiConnection& connection, const std::string& path,
                  const std::string& host);
// Whether WMI on the host knows the folder (Win32_Directory by its name), logged alike.
bool WMIFolderExist(const std::shared_ptr<Logger>& logger, const WmiConnection& connection, const std::string& path,
                    const std::string& host);
// A CIM date-time (yyyymmddHHMMSS.mmmmmm and the offset, which is ignored); none when the
// text does not read as one.
std::optional<DateTime> wmiDateTime(const std::string& text);
// A WMI property as a value of the value model: text, integer, real, boolean, list, none;
// a date-time stays its CIM text.
Value wmiValue(const platform::WmiValue& v);

// ---- registry and folders ----

// The value (64-bit view) or empty text; the failure is logged when a logger is given.
Value getRegistryProperty(const std::shared_ptr<Logger>& logger, const std::string& keyPath,
                          const std::string& valueName, const std::string& host);
Value getZynaroInstallDirectory(const std::shared_ptr<Logger>& logger, const std::string& host);
Value getUMLogPath(const std::shared_ptr<Logger>& logger, const std::string& host);
std::string getSqlLogPath(const std::shared_ptr<Logger>& logger, const std::string& host);
// The folder of the first database file of the master database whose name holds "FW_";
// empty on any failure or without a finder.
std::string getSqlDataPath(const ZynDBUtil::ConnectionFinder_Base* finder);
std::string getWindowsDirectory();
std::string getWindowsTempDirectory();
std::string getAppDataDirectory();
// A folder reached through a read-only share is not writable.
bool isDirectoryWritable(const std::shared_ptr<Logger>& logger, const std::string& folder);
// A regular file removed, reached from its folder opened once; nothing happens when it or
// its folder is missing, or when something else (a link, a folder) stands there.
void removeFile(const std::string& name);
// The whole of a file, reached from its folder opened once and never through a link;
// OSError when it cannot be read.
std::string readFile(const std::string& path);
// bytes as the whole new content of a file: written afresh in its folder (opened once) and
// renamed over it, so nothing already at the name is written through.
void writeFile(const std::string& path, std::string_view bytes);
// Whether the local host can start the program at this path (or the file exists there).
bool programExists(const std::string& path);
// ActiveComputerName of the host's registry; empty text when it cannot be read.
std::string getActiveComputerName(const std::shared_ptr<Logger>& logger, const std::string& host);
// OSArchitecture of the host's Win32_OperatingSystem ("64-bit"); empty text when WMI fails.
std::string getOSArchitecture(const std::shared_ptr<Logger>& logger, const WmiConnection& connection);
// The pieces of the text between the separators; one piece, the text, when there is none.
std::vector<std::string> SplitAt(const std::string& text, char sep);
// One line through the logger at DEBUG, INFO, WARNING or ERROR; nothing without a logger.
void Log(const std::shared_ptr<Logger>& logger, int level, const std::string& text);
// Appends the text and a line end to zyndiag_debug.log in the program's folder; failures
// are swallowed, as the file only helps debugging.
void writeFixedLog(const std::string& text);

// ---- processes and commands ----

// Whether the local host has the program: one its runner knows, or a file at the path.
bool ProgramExists(const std::string& path);
// Runs the program (argv[0]) on the local host without a shell and returns its standard
// output as ASCII; none (and an error with the traceback) on failure.
std::optional<std::string> runProcess(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& arguments);
// Runs a fixed command line through the host's command shell: a list of lines (line ends
// kept) or one text. A failing status with logError logs two warnings and gives an empty list.
Value execcmd(const std::shared_ptr<Logger>& logger, const std::string& commandLine, bool asLines = true,
              bool logError = true);
// Fragments of a file by contig; 0 on any failure.
int getFileDiskFragmentCount(const std::shared_ptr<Logger>& logger, const std::string& contigPath,
                             const std::string& filePath);
// Defragments every file of a folder by contig (from an argument vector: the folder comes
// from outside).
void defragDirectory(const std::shared_ptr<Logger>& logger, const std::string& contigPath, const std::string& folder);

// ---- text and time ----

// Bytes decoded as code page 437; other values unchanged.
Value toUnicode(const Value& value);
// Text reduced to what code page 437 holds, others as "?"; other values as their text form.
std::string toAscii(const Value& value);
std::string normFloatString(const std::string& text);
std::int64_t getInt(const Value& value);
// The local date and time of this moment, with microseconds.
DateTime LocalNow();
// Seconds since 1970-01-01 of a date-time read as UTC.
std::int64_t WinTimeStamp(const DateTime& t);
// (stop - start) in hours.
double gettimedelta(const DateTime& start, const DateTime& stop);
// Tag name to the trimmed text between its first opening and closing tags; none without tags.
std::optional<Dict> parseStructuredZynaroXEventLog(const std::string& message);

}  // namespace zyn::diag
