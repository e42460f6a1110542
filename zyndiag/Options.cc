/*
 * Builds the option table of the command line and uses it both for parsing and for the help text,
 * so the two cannot drift apart. Each table entry carries a callback that writes straight into one
 * field of an Options object supplied by the caller. Parsing therefore fills the fields as a side
 * effect, while the parser's own result reports whether to run, what to print and the exit code.
 * Values are stored as given, without any check here of formats, paths or host names.
 */
#include "zyndiag/Options.h"


namespace zyn::diag {

namespace {

using Kind = OptionParser::Kind;

// The options in the order the help lists them; the value's placeholder is the field's name.
OptionParser MakeParser(Options& o) {
  OptionParser p(kUsage, programVersion);
  // The stored callback captures the field itself, not the helper's locals or p, so it stays valid
  // when p is returned. It does tie the parser to o, which must outlive it.
  auto flag = [&p](const char* s, const char* l, const char* help, bool& field) {
    p.add(s, l, Kind::Flag, help, [&field](const std::string&) { field = true; });
  };
  // Assigning only when the option occurs leaves the default from Options standing, such as
  // "template.txt" for the template.
  auto text = [&p](const char* s, const char* l, const char* help, const char* metavar, std::string& field) {
    p.add(s, l, Kind::Value, help, [&field](const std::string& v) { field = v; }, metavar);
  };
  // Unlike text, this keeps an option that was not given (no value) distinct from one given with
  // an empty value.
  auto optional = [&p](const char* s, const char* l, const char* help, const char* metavar,
                       std::optional<std::string>& field) {
    p.add(s, l, Kind::Value, help, [&field](const std::string& v) { field = v; }, metavar);
  };
  auto list = [&p](const char* s, const char* l, const char* help, const char* metavar,
                   std::vector<std::string>& field) {
    p.add(s, l, Kind::Append, help, [&field](const std::string& v) { field.push_back(v); }, metavar);
  };
  list("-c", "--category", " category filter (multiple categories supported)", "FILTERED_CATEGORIES",
       o.filtered_categories);
  optional("-f", "--format", " format txt, tsv, xls, xml, zip, dmp (default txt)", "FORMAT", o.format);
  flag("-l", "--localhost", " collect data for localhost only", o.local_host_only);
  text("-o", "--outputdirectory", " optional directory to save the report", "REPORT_DIRNAME", o.report_dirname);
  flag("-q", "--quick", " quick mode (collects crucial data)", o.quick);
  flag("-r", "--remote", " also collect information for remotes machines (satellites, slateferry, kilnwright server)",
       o.include_remote);
  text("-s", "--server", "server host name (default localhost)", "SERVER_HOSTNAME", o.server_hostname);
  text("-t", "--template", "template for output generation (only for txt)", "TEMPLATE", o.templateName);
  flag("-v", "--verbose", " verbose mode (output debug info)", o.verbose);
  flag("", "--checkonly", " only validation checking (no information provided)", o.checkonly);
  flag("", "--dumpcounters", " dump counter statistics", o.dumpcounters);
  flag("", "--dumpfeatures", " dump feature statistics per job", o.dumpfeatures);
  flag("", "--extended", " extended mode (info on file fragmentation and mirrors included)", o.extended);
  text("", "--filename", " optional file name to save the report (default is zyndiag_log_<system>_<time>.txt)",
       "REPORT_FILENAME", o.report_filename);
  list("", "--host", " list of hosts to collect data for", "COLLECT_HOSTS", o.collect_hosts);
  list("", "--networkhost", " list of hosts to collect data for", "COLLECT_NETWORKHOSTS", o.collect_networkhosts);
  optional("", "--hostfile", "generate hosts file name (by default not generated)", "HOST_FILENAME",
           o.host_filename);
  flag("", "--loaddump", "load server dump", o.loaddump);
  flag("", "--shrinkdata", "shrink database mdf files", o.shrinkdata);
  flag("", "--shrinklog", "shrink database log files", o.shrinklog);
  flag("", "--consoleLogger", "log to console (default to file)", o.consoleLogger);
  return p;
}

}  // namespace

CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& argv) {
  CommandLine cl;
  // Only the base part is assigned, so the options written by the callbacks during parse survive.
  static_cast<OptionParser::Result&>(cl) = MakeParser(cl.options).parse(program, argv);
  return cl;
}

std::string helpText(const std::string& program) {
  // The callbacks need fields to bind to, even though the help text reads none of them.
  Options unused;
  return MakeParser(unused).help(program);
}

std::string shortVersion(const std::string& version) {
  const auto first = version.find('.');
  const auto second = first == std::string::npos ? first : version.find('.', first + 1);
  // Fewer than two dots means there is no third component, so "1.78" comes back unchanged.
  if (second == std::string::npos) return version;
  const auto third = version.find('.', second + 1);
  return version.substr(0, second) + (third == std::string::npos ? std::string() : version.substr(third));
}

}  // namespace zyn::diag
