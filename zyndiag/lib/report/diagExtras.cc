// Small operations of the diagnostic rows, the server dump, the host utilities, the tree
// model and the binary-version scan that the program itself does not call.
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/WinError.h"
#include "support/host/FileUtil.h"
#include "support/host/ZynPyExeRunTime.h"
#include "zyndiag/lib/collect/collectDLLVersion.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/serverDump.h"
#include "support/diag/valueClasses.h"
#include "zyndiag/lib/report/zyndiag_controller.h"

namespace zyn::diag {

// Rows are compared by object and counter only, so when several machines or instances share both,
// the earliest row wins. No match gives a null pointer, which callers have to test before use.
DiagRow filterDiagResult(const std::vector<DiagRow>& rows, const Value& objectName, const Value& counter) {
  for (const auto& r : rows)
    if (r->object() == objectName && r->counter() == counter) return r;
  return nullptr;
}

// The tab goes in front of each name but the first, so the line ends without a trailing tab.
// tsvReport writes no such line itself.
void writeHeader(std::ostream& out) {
  for (std::size_t i = 0; i < sdDiagResultKeys.size(); ++i) out << (i ? "\t" : "") << sdDiagResultKeys[i];
  out << "\r\n";
}

// The table is merged first: if extend throws, the extended report and the kinds have not been
// touched either. For a name both sides hold, add lets the other side's data replace ours.
void ServerDumpData::merge(const ServerDumpData& other) {
  if (other.diagResults_) {
    if (!diagResults_) {
      diagResults_ = other.diagResults_;
    } else {
      TSV joined = *diagResults_;
      joined.extend(*other.diagResults_);  // ValueError for other columns; ours unchanged
      diagResults_ = std::move(joined);
    }
  }
  if (!other.extendedReport_.empty())
    extendedReport_ = extendedReport_.empty() ? other.extendedReport_ : extendedReport_ + "\r\n" + other.extendedReport_;
  for (const auto& [kindName, entries] : other.kinds_)
    for (const auto& [name, data] : entries) add(kindName, name, data);
}

std::string getActiveComputerName(const std::shared_ptr<Logger>& logger, const std::string& host) {
  Value v = getRegistryProperty(logger, "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                                "ComputerName", host);
  return v.isText() ? v.asText() : std::string();
}

// The first row with a text value decides. A null connection, a failed query and a result without
// text all end in the same empty string.
std::string getOSArchitecture(const std::shared_ptr<Logger>& logger, const WmiConnection& connection) {
  if (!connection) return {};
  try {
    for (const auto& o : connection->query("Select OSArchitecture From Win32_OperatingSystem")) {
      Value v = wmiValue(o.get("OSArchitecture"));
      if (v.isText()) return v.asText();
    }
  } catch (const std::exception& e) {
    if (logger) logger->error(std::string("Failed to read the operating system's architecture: ") + e.what());
  }
  return {};
}

void writeFixedLog(const std::string& text) {
  constexpr const char* kFixedLog = "zyndiag_debug.log";
  try {
    // Appended below the program folder held open: a link at the log's name is not followed.
    const platform::Root folder = OpenRoot(GetAppPath());
    platform::UniqueFd fd;
    try {
      fd = folder.openAppend(kFixedLog);
    } catch (const platform::WinError& e) {
      // Just a missing file leads to create; other errors go to the outer handler, and the text is
      // dropped without a sign to the caller.
      if (e.code() != platform::kErrorFileNotFound) throw;
      fd = folder.create(kFixedLog, 0666);
    }
    const std::string line = text + "\r\n";
    // write may take part of the line: if 6 of 10 bytes went out, the next call starts at byte 6
    // with 4 left. An interrupted call is repeated; another error or a zero result ends the loop.
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  } catch (const std::exception&) {
  }
}

std::vector<InstanceGroup> getObjectsListData(const DumpRows& rows, const std::vector<std::string>& objectNames) {
  return getObjectsListDataInstance(rows, objectNames);
}

// Names other than "main" pass through. "Unknown" is the marker for a host that was not found, and
// then "main" itself is shown.
std::string getSystemDisplayName(const std::string& system, const DumpRows& mainRows) {
  if (system != "main") return system;
  std::string host = getHostNameFromMainSystem(mainRows);
  return host == "Unknown" ? system : host;
}

// Hosts of one path share a line, such as "srv1 1.0, srv2 1.1". The logger is required here.
void logDLLDiff(const std::shared_ptr<Logger>& logger, const DLLDiff& diff) {
  for (const auto& [path, versions] : diff.differences) {
    std::string found;
    for (const auto& [host, version] : versions) found += (found.empty() ? "" : ", ") + host + " " + version;
    logger->warning("Different versions of " + path + ": " + found);
  }
  for (const auto& [group, plugin] : diff.missing) logger->warning("Missing plug-in " + plugin + " of " + group);
  for (const auto& [group, plugin] : diff.extra) logger->warning("Extra plug-in " + plugin + " of " + group);
}

}  // namespace zyn::diag
