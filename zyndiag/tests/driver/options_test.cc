// The command line of zyndiag: fields, defaults, help, version and refusals.
#include <gmock/gmock.h>

#include "zyndiag/Options.h"

namespace zyn::diag {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An empty argument list is a valid command line, so run stays true. Each field is checked against
// the value it has when its option is not given.
TEST(Options, DefaultsWithoutOptions) {
  CommandLine cl = parseCommandLine("zyndiag", {});
  ASSERT_TRUE(cl.run);
  const Options& o = cl.options;
  EXPECT_THAT(o.filtered_categories, IsEmpty());
  // These two fields are optionals, so an option that was not given differs from one given an
  // empty text. The report and server names below have the empty text as their default instead.
  EXPECT_FALSE(o.format.has_value());
  EXPECT_FALSE(o.host_filename.has_value());
  EXPECT_EQ(o.templateName, "template.txt");
  EXPECT_EQ(o.report_dirname, "");
  EXPECT_EQ(o.report_filename, "");
  EXPECT_EQ(o.server_hostname, "");
  for (bool f : {o.local_host_only, o.quick, o.include_remote, o.verbose, o.checkonly, o.dumpcounters, o.dumpfeatures,
                 o.extended, o.loaddump, o.shrinkdata, o.shrinklog, o.consoleLogger})
    EXPECT_FALSE(f);
}

TEST(Options, EveryOptionReachesItsField) {
  // The list mixes the ways a value can be given: attached to the short option (-cZynDB), as the
  // next word, and after an equals sign. Options given twice, such as -c with --category or the
  // two --networkhost, append to one list in the order of the command line.
  CommandLine cl = parseCommandLine(
      "zyndiag", {"-cZynDB", "--category", "EventLog", "-f", "TXT", "-l", "-o", "D:\\", "-q", "-r", "-s", "SRV01",
                  "-t", "mine.txt", "-v", "--checkonly", "--dumpcounters", "--dumpfeatures", "--extended",
                  "--filename=x.txt", "--host", "h1", "--host=h2", "--networkhost", "a", "--networkhost", "B",
                  "--hostfile", "hosts.txt", "--loaddump", "--shrinkdata", "--shrinklog", "--consoleLogger"});
  ASSERT_TRUE(cl.run) << cl.err;
  const Options& o = cl.options;
  EXPECT_THAT(o.filtered_categories, ElementsAre("ZynDB", "EventLog"));
  EXPECT_EQ(o.format, std::optional<std::string>("TXT"));
  EXPECT_EQ(o.report_dirname, "D:\\");
  EXPECT_EQ(o.server_hostname, "SRV01");
  EXPECT_EQ(o.templateName, "mine.txt");
  EXPECT_EQ(o.report_filename, "x.txt");
  EXPECT_THAT(o.collect_hosts, ElementsAre("h1", "h2"));
  EXPECT_THAT(o.collect_networkhosts, ElementsAre("a", "B"));
  EXPECT_EQ(o.host_filename, std::optional<std::string>("hosts.txt"));
  for (bool f : {o.local_host_only, o.quick, o.include_remote, o.verbose, o.checkonly, o.dumpcounters, o.dumpfeatures,
                 o.extended, o.loaddump, o.shrinkdata, o.shrinklog, o.consoleLogger})
    EXPECT_TRUE(f);
}

TEST(Options, ClustersPrefixesAndIgnoredWords) {
  // In the cluster, l and q take no value, so reading goes on to c, which takes the rest,
  // NetworkInfo, as its own. A long option may be cut to any prefix that fits one name. The word
  // /accepteula has to pass as a plain word because the PsExec command of a remote run ends with
  // it.
  CommandLine cl = parseCommandLine("zyndiag", {"-lqcNetworkInfo", "--out", "C:\\x", "--ext", "word", "/accepteula"});
  ASSERT_TRUE(cl.run) << cl.err;
  EXPECT_TRUE(cl.options.local_host_only);
  EXPECT_TRUE(cl.options.quick);
  EXPECT_THAT(cl.options.filtered_categories, ElementsAre("NetworkInfo"));
  EXPECT_EQ(cl.options.report_dirname, "C:\\x");
  EXPECT_TRUE(cl.options.extended);
  EXPECT_THAT(cl.args, ElementsAre("word", "/accepteula"));
  // After "--" every word is a word, also one that looks like an option.
  cl = parseCommandLine("zyndiag", {"--", "-q"});
  EXPECT_FALSE(cl.options.quick);
  EXPECT_THAT(cl.args, ElementsAre("-q"));
}

TEST(Options, RefusalsEndWithStatusTwoAndTheUsage) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // A valid option before the bad one does not help: -l -Z is still refused. A prefix is ambiguous
  // when several names begin with it, as --f does for --filename and --format, and the error lists
  // them.
  const std::vector<Case> cases = {
      {{"--bogus"}, "no such option: --bogus"},
      {{"-x"}, "no such option: -x"},
      {{"-l", "-Z"}, "no such option: -Z"},
      {{"-f"}, "-f option requires an argument"},
      {{"--format"}, "--format option requires an argument"},
      {{"--quick=yes"}, "--quick option does not take a value"},
      {{"--f", "txt"}, "ambiguous option: --f (--filename, --format?)"},
      {{"--ver"}, "ambiguous option: --ver (--verbose, --version?)"},
      {{"--help=1"}, "--help option does not take a value"},
  };
  for (const Case& c : cases) {
    CommandLine cl = parseCommandLine("zyndiag", c.argv);
    EXPECT_FALSE(cl.run) << c.error;
    EXPECT_EQ(cl.exitCode, 2) << c.error;
    EXPECT_EQ(cl.out, "");
    // The whole text is compared, so the usage line, the blank line and the single closing line
    // end are fixed as well.
    EXPECT_EQ(cl.err, "usage: zyndiag [options]\n\nzyndiag: error: " + c.error + "\n");
  }
}

TEST(Options, HelpAndVersionPrintAndEnd) {
  // Help is also found inside a cluster (-lh) and by prefix: --he is enough, since --host parts
  // from --help at the third letter.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-lh"}, {"--he"}}) {
    CommandLine cl = parseCommandLine("zyndiag.exe", argv);
    EXPECT_FALSE(cl.run);
    EXPECT_EQ(cl.exitCode, 0);
    EXPECT_EQ(cl.out, helpText("zyndiag.exe"));
  }
  CommandLine v = parseCommandLine("zyndiag", {"-l", "--version"});
  EXPECT_FALSE(v.run);
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "zyndiag 1.78.0.304\n");
}

TEST(Options, HelpTextKeepsTheLeadingBlanks) {
  const std::string h = helpText("zyndiag");
  // 35 is the length of the expected opening: 24 characters of usage, two line ends, eight for
  // "Options:" and one more line end.
  EXPECT_EQ(h.substr(0, 35), "usage: zyndiag [options]\n\nOptions:\n");
  // Each text starts with a line end, so it must match from the start of a line. Descriptions
  // begin in column 24, or in column 25 where the description itself has a leading blank, as for
  // -c and -l. An option too long for that column puts its description on the next line.
  for (const char* line : {
           "\n  --version             show program's version number and exit\n",
           "\n  -h, --help            show this help message and exit\n",
           "\n  -c FILTERED_CATEGORIES, --category=FILTERED_CATEGORIES\n"
           "                         category filter (multiple categories supported)\n",
           "\n  -l, --localhost        collect data for localhost only\n",
           "\n  -s SERVER_HOSTNAME, --server=SERVER_HOSTNAME\n"
           "                        server host name (default localhost)\n",
           "\n  --filename=REPORT_FILENAME\n"
           "                         optional file name to save the report (default is "
           "zyndiag_log_<system>_<time>.txt)\n",
           "\n  --host=COLLECT_HOSTS   list of hosts to collect data for\n",
           "\n  --loaddump            load server dump\n",
           "\n  --consoleLogger       log to console (default to file)\n",
       })
    EXPECT_THAT(h, HasSubstr(line));
}

TEST(Options, ShortVersionDropsTheThirdComponent) {
  EXPECT_EQ(shortVersion(programVersion), "1.78.304");
  EXPECT_EQ(shortVersion("1.2"), "1.2");
  EXPECT_EQ(shortVersion("1.2.3"), "1.2");
}

}  // namespace
}  // namespace zyn::diag
