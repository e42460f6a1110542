// The command line of zyndiag: one field per option, read by the run driver, the collection
// loop and the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/core/OptionParser.h"

namespace zyn::diag {

inline constexpr const char* programVersion = "1.78.0.304";
inline constexpr const char* kUsage = "usage: %prog [options]";

struct Options {
  std::vector<std::string> filtered_categories;  // -c, repeatable
  std::optional<std::string> format;             // -f; none: the window
  bool local_host_only = false;                  // -l
  std::string report_dirname;                    // -o
  bool quick = false;                            // -q
  bool include_remote = false;                   // -r
  std::string server_hostname;                   // -s
  std::string templateName = "template.txt";     // -t
  bool verbose = false;                          // -v
  bool checkonly = false;
  bool dumpcounters = false;
  bool dumpfeatures = false;
  bool extended = false;
  std::string report_filename;                   // --filename
  std::vector<std::string> collect_hosts;        // --host, repeatable
  std::vector<std::string> collect_networkhosts;  // --networkhost, repeatable
  std::optional<std::string> host_filename;      // --hostfile
  bool loaddump = false;
  bool shrinkdata = false;
  bool shrinklog = false;
  bool consoleLogger = false;
};

// What the command line asks for: run with the options, or end at once with exitCode after
// out (help, version) or err (usage and the fault) were printed. Words that are not
// options are kept in args and otherwise ignored.
struct CommandLine : OptionParser::Result {
  Options options;
};
CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& argv);
std::string helpText(const std::string& program);

// The version without its third component: 1.78.304.
std::string shortVersion(const std::string& version);

}  // namespace zyn::diag
