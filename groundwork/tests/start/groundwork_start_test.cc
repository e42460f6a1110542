// The wizard's command line, runMain's log and the error box of its logger.
#include "groundwork/Groundwork.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_utils.h"
#include "platform/Host.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator. Binary mode keeps line ends as they are on disk.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CommandLine, Defaults) {
  const CommandLine cl = parseCommandLine("Groundwork_Main", {});
  ASSERT_TRUE(cl.run);
  EXPECT_EQ(cl.options.server_hostname, "");
  // verbose starts as the string "False", while -v stores the boolean true, so this field can hold
  // two kinds of value and has to be compared as a zyn::Value.
  EXPECT_EQ(cl.options.verbose, zyn::Value("False"));
  EXPECT_TRUE(cl.options.debug);
  EXPECT_TRUE(cl.options.isRoreruda);
  EXPECT_FALSE(cl.options.ignorechecks);
  EXPECT_FALSE(cl.options.new_);
  EXPECT_FALSE(cl.options.upgrade);
  EXPECT_FALSE(cl.options.platformerror);
  EXPECT_EQ(cl.options.url, "production");
  EXPECT_TRUE(cl.args.empty());
  EXPECT_EQ(cl.out + cl.err, "");
}

TEST(CommandLine, EveryOption) {
  struct Case {
    std::vector<std::string> argv;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    bool (*check)(const Options&);
  };
  const Case cases[] = {
      {{"-s", "host1"}, [](const Options& o) { return o.server_hostname == "host1"; }},
      {{"-shost1"}, [](const Options& o) { return o.server_hostname == "host1"; }},
      {{"--server", "host1"}, [](const Options& o) { return o.server_hostname == "host1"; }},
      {{"--server=host1"}, [](const Options& o) { return o.server_hostname == "host1"; }},
      {{"--server="}, [](const Options& o) { return o.server_hostname.empty(); }},
      {{"-v"}, [](const Options& o) { return o.verbose == zyn::Value(true); }},
      {{"--verbose"}, [](const Options& o) { return o.verbose == zyn::Value(true); }},
      {{"-vs", "h"}, [](const Options& o) {
         // In the cluster -vs, v takes no value and s does. With nothing left in the cluster after
         // s, its value is the next argument, "h".
         return o.verbose == zyn::Value(true) && o.server_hostname == "h";
       }},
      {{"--debug"}, [](const Options& o) { return o.debug; }},
      {{"--isRoreruda"}, [](const Options& o) { return o.isRoreruda; }},
      {{"--ignorechecks"}, [](const Options& o) { return o.ignorechecks; }},
      {{"--new"}, [](const Options& o) { return o.new_ && !o.upgrade; }},
      {{"--upgrade"}, [](const Options& o) { return o.upgrade && !o.new_; }},
      {{"--new", "--upgrade"}, [](const Options& o) { return o.new_ && o.upgrade; }},
      {{"--platformerror"}, [](const Options& o) { return o.platformerror; }},
      {{"--url", "TEST"}, [](const Options& o) { return o.url == "TEST"; }},
      {{"--url=staging"}, [](const Options& o) { return o.url == "staging"; }},
      {{"--url", "--new"}, [](const Options& o) { return o.url == "--new" && !o.new_; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const CommandLine cl = parseCommandLine("Groundwork_Main", c.argv);
    // The assertion ends the test at the first row that is refused and prints the parser's own
    // message.
    ASSERT_TRUE(cl.run) << cl.err;
    EXPECT_TRUE(c.check(cl.options));
    // An empty rest shows that an option's value was consumed. In {"--url", "--new"} the word
    // --new becomes the url's value although it looks like an option, so new_ stays false.
    EXPECT_TRUE(cl.args.empty());
  }
}

// Options and arguments may be mixed. "a", the lone "-" and "b" are kept, --new is taken as an
// option, and "--" is dropped and ends option parsing. What follows it is kept as plain text, so
// --upgrade sets nothing and -x is not refused as unknown.
TEST(CommandLine, PositionalArgumentsAreKept) {
  const CommandLine cl =
      parseCommandLine("Groundwork_Main", {"a", "--new", "-", "b", "--", "--upgrade", "-x"});
  ASSERT_TRUE(cl.run);
  EXPECT_TRUE(cl.options.new_);
  EXPECT_FALSE(cl.options.upgrade);
  EXPECT_EQ(cl.args, (std::vector<std::string>{"a", "-", "b", "--upgrade", "-x"}));
}

TEST(CommandLine, MalformedLinesEndWithTheUsage) {
  struct Case {
    std::vector<std::string> argv;
    // The end of the error message. A bad letter inside a cluster is reported by itself: -vx names
    // -x, since v was accepted before it.
    std::string fault;
  };
  const Case cases[] = {
      {{"--nosuch"}, "no such option: --nosuch"},
      {{"-x"}, "no such option: -x"},
      {{"-vx"}, "no such option: -x"},
      {{"--URL", "dev"}, "no such option: --URL"},
      {{"-s"}, "-s option requires an argument"},
      {{"--server"}, "--server option requires an argument"},
      {{"--url"}, "--url option requires an argument"},
      {{"--new=yes"}, "--new option does not take a value"},
      {{"--version=2"}, "--version option does not take a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const CommandLine cl = parseCommandLine("Groundwork_Main", c.argv);
    EXPECT_FALSE(cl.run);
    // Exit code 2 marks a bad command line and 0 is the code of --help and --version. In both
    // cases run is false, so a caller has to pass exitCode on and not judge by run alone.
    EXPECT_EQ(cl.exitCode, 2);
    EXPECT_EQ(cl.out, "");
    EXPECT_EQ(cl.err, "usage: Groundwork_Main [options]\n\nGroundwork_Main: error: " + c.fault + "\n");
  }
}

TEST(CommandLine, HelpAndVersion) {
  // Arguments are handled from left to right and --version ends the parse where it stands, so the
  // unknown --nosuch after it is not reported.
  const CommandLine v = parseCommandLine("Groundwork_Main", {"--new", "--version", "--nosuch"});
  EXPECT_FALSE(v.run);
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "Groundwork_Main 1.81.0.6\n");
  for (const char* h : {"-h", "--help", "-vh"}) {
    SCOPED_TRACE(h);
    const CommandLine cl = parseCommandLine("Groundwork_Main", {h});
    EXPECT_FALSE(cl.run);
    EXPECT_EQ(cl.exitCode, 0);
    // rfind with position 0 can match at the start of the text alone, which makes it a "begins
    // with" test.
    EXPECT_EQ(cl.out.rfind("usage: Groundwork_Main [options]\n", 0), 0u) << cl.out;
    for (const char* text :
         {"server host name (default localhost)", " verbose mode (output debug info)",
          "debug mode", "roreruda product", "ignore checks", "force new mode",
          "force upgrade mode", "simulates platform error", "dev, test or production",
          "-s SERVER_HOSTNAME, --server=SERVER_HOSTNAME", "--url=URL", "--platformerror"})
      EXPECT_NE(cl.out.find(text), std::string::npos) << text;
  }
}

// The bool overloads must agree with the named functions: true picks the Roreruda names and false
// the Velmar names, for the current and for the previous release alike.
TEST(ProductNames, BothLines) {
  EXPECT_EQ(getRorerudaProductName(), "Zynaro Roreruda 13.0");
  EXPECT_EQ(getVelmarProductName(), "Velmar 6.0");
  EXPECT_EQ(getProductName(true), "Zynaro Roreruda 13.0");
  EXPECT_EQ(getProductName(false), "Velmar 6.0");
  EXPECT_EQ(getPreviousRorerudaProductName(), "Zynaro Roreruda 12.0");
  EXPECT_EQ(getPreviousVelmarProductName(), "Velmar 5.0");
  EXPECT_EQ(getPreviousProductName(true), "Zynaro Roreruda 12.0");
  EXPECT_EQ(getPreviousProductName(false), "Velmar 5.0");
  EXPECT_EQ(minSupportedVelmarVersionForUpgrade, 12);
}

// Stands in for the real error box. It keeps each title and message and, with fail set, then
// throws, to show how the logger copes with a box that cannot be displayed.
struct RecordingBox : ErrorBox {
  std::vector<std::pair<std::string, std::string>> shown;
  bool fail = false;
  void show(const std::string& title, const std::string& message) override {
    // Recorded before the throw, so a failing box still counts as shown.
    shown.emplace_back(title, message);
    if (fail) throw std::runtime_error("no display");
  }
};

// runMain in a working folder of its own, with a canary beside the log.
class RunMainTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep the folders of parallel runs apart. The log is
  // expected in the current folder, so the old one is saved first and the test then moves into
  // "work", which leaves the canary one level above.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("gwk_start_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    std::ofstream(dir_ / "canary") << "canary";
    fs::current_path(dir_ / "work");
    box_ = std::make_shared<RecordingBox>();
    set_error_box(box_);
  }
  // The box and the settings file are set through free functions and would otherwise carry over
  // into the next test. The working folder is restored before the tree that contains it is
  // deleted, and the canary is read while it still exists.
  void TearDown() override {
    set_error_box(nullptr);
    set_settings_file("");
    fs::current_path(old_);
    EXPECT_EQ(ReadBytes(dir_ / "canary"), "canary");
    fs::remove_all(dir_);
  }
  // Empties both streams first, so that each call's output can be judged by itself when a test
  // runs the program more than once. The result is runMain's exit code.
  int run(const std::vector<std::string>& argv, const RunGui& gui, bool isRoreruda = true) {
    out_.str("");
    err_.str("");
    return runMain(isRoreruda, "Groundwork_Main", argv, gui, out_, err_);
  }
  std::string log() const { return ReadBytes(dir_ / "work" / kLogFileName); }

  fs::path old_, dir_;
  std::shared_ptr<RecordingBox> box_;
  std::ostringstream out_, err_;
};

TEST_F(RunMainTest, VersionHelpAndFaultsEndBeforeTheLog) {
  bool ran = false;
  // The generic parameter pack accepts whatever arguments RunGui passes, so a test that does not
  // need them need not name them.
  const RunGui gui = [&](auto&&...) { ran = true; };
  EXPECT_EQ(run({"--version"}, gui), 0);
  EXPECT_EQ(out_.str(), "Groundwork_Main 1.81.0.6\n");
  EXPECT_EQ(run({"--help"}, gui), 0);
  EXPECT_EQ(run({"--bogus"}, gui), 2);
  EXPECT_EQ(err_.str().rfind("usage: Groundwork_Main [options]\n", 0), 0u);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(dir_ / "work" / kLogFileName));
}

TEST_F(RunMainTest, TheLogIsReplacedTimeStampedAtDebugAndTakesStandardOutput) {
  // Leftover text of an earlier run, which must be gone afterwards: the log is started afresh and
  // not appended to.
  std::ofstream(dir_ / "work" / kLogFileName) << "old run\n";
  Options seen;
  std::vector<std::string> args;
  EXPECT_EQ(run({"--isRoreruda", "-s", "srv", "-v", "extra"},
                [&](const std::shared_ptr<GWKLogger>& logger, const Options& o,
                    const std::vector<std::string>& a) {
                  // Copied out because the checks come after runMain has returned.
                  seen = o;
                  args = a;
                  logger->debug("a debug line");
                  zyn::StdOut()->write("raw \x01 out");
                  zyn::StdErr()->write("raw err\n");
                  // C-level writes of the program and its libraries land there too.
                  std::printf("printf out %d\n", 42);
                  std::fprintf(stderr, "fprintf err\n");
                  // A write straight to descriptor 2 passes by both stdio and the zyn streams, so
                  // it reaches the log only if the descriptor itself is redirected. The text is 7
                  // bytes long with its newline.
                  EXPECT_EQ(::write(2, "fd err\n", 7), 7);
                },
                false),
            0);
  EXPECT_FALSE(seen.isRoreruda);  // runMain's argument wins over --isRoreruda
  EXPECT_EQ(args, std::vector<std::string>{"extra"});
  const std::string text = log();
  EXPECT_EQ(text.find("old run"), std::string::npos);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_TRUE(std::regex_search(text, std::regex("^" + stamp + "DEBUG: Redirecting StdIO to logger\r?\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + "DEBUG: a debug line\r?\n"))) << text;
  EXPECT_NE(text.find("raw \x01 out"), std::string::npos) << text;
  EXPECT_NE(text.find("raw err"), std::string::npos) << text;
  for (const char* line : {"printf out 42\n", "fprintf err\n", "fd err\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_TRUE(box_->shown.empty());
  // No settings file beside the test program: one line, and the encryption finds none.
  std::size_t lines = 0;
  // Counts the hits: find moves at to the next one and ++at steps past its first character, so the
  // same hit is not found again.
  for (std::size_t at = 0; (at = text.find("ERROR: Cannot read the settings file", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_EQ(read_report_password(), std::nullopt);
}

// A link to the canary, a second name of it or a FIFO planted at the log's name in the
// working folder: the run gets a log file of its own there, the canary keeps its content
// (TearDown) and nothing waits for a reader.
TEST_F(RunMainTest, WhatIsPlantedAtTheLogsNameIsReplacedNotWrittenThrough) {
  const fs::path name = dir_ / "work" / kLogFileName;
  for (int plant = 0; plant < 3; ++plant) {
    SCOPED_TRACE(plant);
    // Clears the log that the round before left, since a link or FIFO cannot be created under a
    // name that exists.
    fs::remove(name);
    if (plant == 0) fs::create_symlink(dir_ / "canary", name);
    if (plant == 1) fs::create_hard_link(dir_ / "canary", name);
    if (plant == 2) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    }
    const RunGui gui = [](const std::shared_ptr<GWKLogger>& logger, auto&&...) {
      logger->info("this run");
    };
    EXPECT_EQ(run({}, gui), 0);
    // symlink_status does not follow links, so a symbolic link still in place would show as a link
    // and not as the canary's regular file.
    EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::regular);
    // A count of 1 shows that the hard link to the canary was given up; a log still sharing the
    // canary's file would count 2.
    EXPECT_EQ(fs::hard_link_count(name), 1u);
    EXPECT_NE(log().find("this run"), std::string::npos) << log();
  }
}

// On a fixture host the settings file is the program folder's, named by a Windows path; its
// password reaches the encryption and never the log.
TEST_F(RunMainTest, TheSettingsFileOfTheProgramFolder) {
  const fs::path root = dir_ / "installation";
  // Works on a copy, so that the files added below do not end up in the source tree.
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", root, fs::copy_options::recursive);
  // The folder on disk that stands for C:\Program Files\Groundwork on the fixture host: drive C:
  // is the directory drives/C.
  const fs::path folder = root / "zynmain" / "drives" / "C" / "Program Files" / "Groundwork";
  fs::create_directories(folder);
  const fs::path file = folder / "Groundwork.settings.json";
  std::ofstream(file) << "{\"report_password\": \"Pw-4-the-copy\", \"url_test\": \"https://t.example\"}";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  auto installation = zyn::platform::LoadInstallation(root);
  installation->local().setProgramFolder("C:\\Program Files\\Groundwork");
  // The host must be the current one before the path is asked for and before the run, as both look
  // up the program folder through it.
  zyn::platform::SetCurrent(installation);
  EXPECT_EQ(settingsFilePath(), "C:\\Program Files\\Groundwork\\Groundwork.settings.json");
  std::optional<std::string> password;
  // Read inside the callback, while the run is under way and the fixture host is still current.
  run({}, [&](auto&&...) { password = read_report_password(); });
  zyn::platform::SetCurrent(nullptr);
  EXPECT_EQ(password, "Pw-4-the-copy");
  const std::string text = log();  // in the working folder, not on the fixture host
  EXPECT_NE(text.find("Redirecting StdIO to logger"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cannot read the settings file"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pw-4-the-copy"), std::string::npos) << text;
  EXPECT_EQ(text.find("t.example"), std::string::npos) << text;
}

// The first step names the process to the shell; on a fixture host the request is journaled,
// even when the command line then ends the program.
TEST_F(RunMainTest, TheApplicationIdentityComesFirst) {
  const fs::path root = dir_ / "installation";
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", root, fs::copy_options::recursive);
  auto installation = zyn::platform::LoadInstallation(root);
  zyn::platform::SetCurrent(installation);
  // No gui is passed, because neither command line gets as far as opening one.
  EXPECT_EQ(run({"--version"}, nullptr), 0);
  EXPECT_EQ(run({"--nosuch"}, nullptr), 2);
  zyn::platform::SetCurrent(nullptr);
  const zyn::platform::HostAction identity{"SetAppUserModelID", {"Groundwork"}};
  // Comparing the whole journal shows one request for each of the two runs and nothing else. The
  // test's own pointer to the installation lets the journal be read after the current host is
  // reset.
  EXPECT_EQ(installation->local().journal(), (std::vector<zyn::platform::HostAction>{identity, identity}));
  EXPECT_FALSE(fs::exists(dir_ / "work" / kLogFileName));
}

// The options as the settings read them after a start: the forced modes and the portal
// choice, with the lines in the wizard's log.
TEST_F(RunMainTest, TheSettingsOfAStart) {
  // With both --new and --upgrade given, new wins. An odd url such as "staging" passes the command
  // line parser and is reported later, when Settings is built.
  struct Case {
    std::vector<std::string> argv;
    bool isNew;
    const char* product;
    const char* urlError;  // nullptr: none
  };
  const Case cases[] = {
      {{}, true, "", nullptr},
      {{"--new", "--upgrade"}, true, "", nullptr},
      {{"--upgrade"}, false, "Zynaro Roreruda 10.0", nullptr},
      {{"--upgrade", "--url", "TEST"}, false, "Zynaro Roreruda 10.0", nullptr},
      {{"--url", "staging"}, true, "", "ERROR: Unexpected url: staging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv.back());
    bool asked = false;
    std::unique_ptr<Settings> settings;
    EXPECT_EQ(run(c.argv,
                  [&](const std::shared_ptr<GWKLogger>& logger, const Options& o, auto&&...) {
                    // Built inside the run so that its lines land in the log, and kept in the
                    // outer pointer for the checks afterwards. The callback notes that it was
                    // called and answers true; asked must still be false at the end.
                    settings = std::make_unique<Settings>(logger, o, [&](auto&&...) { return asked = true; });
                  }),
              0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->isNewInstall(), c.isNew);
    EXPECT_EQ(settings->getInstalledProductName(), c.product);
    EXPECT_EQ(settings->getUmURL(), "");  // no settings file beside the test program
    EXPECT_FALSE(settings->getUmConnectionOK());
    EXPECT_FALSE(asked);
    const std::string text = log();
    EXPECT_NE(text.find("DEBUG: Settings initialized"), std::string::npos) << text;
    if (c.urlError) EXPECT_NE(text.find(c.urlError), std::string::npos) << text;
    else EXPECT_EQ(text.find("Unexpected url"), std::string::npos) << text;
  }
}

TEST_F(RunMainTest, AnEscapingFailureIsExceptionInMainAfterTheBox) {
  for (bool failingBox : {false, true}) {
    SCOPED_TRACE(failingBox);
    // Both rounds share one box, so the first round's entry has to go before the count of 1 is
    // checked again.
    box_->shown.clear();
    box_->fail = failingBox;
    // The result must be 1 in both rounds: a box that throws changes neither the exit code nor
    // what is logged.
    EXPECT_EQ(run({}, [](auto&&...) { throw std::runtime_error("page broke"); }), 1);
    ASSERT_EQ(box_->shown.size(), 1u);
    EXPECT_EQ(box_->shown[0].first, "Unexpected Error");
    // The box carries the logger's text and points to the log; the exception's own words, "page
    // broke", are looked for in the log.
    EXPECT_EQ(box_->shown[0].second,
              "Unexpected Error occurred (Exception in main).\nCheck the log file for details.");
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: Exception in main"), std::string::npos) << text;
    EXPECT_NE(text.find("page broke"), std::string::npos) << text;
  }
}

TEST_F(RunMainTest, ExceptionShowsTheBoxThenWrites) {
  run({}, [&](const std::shared_ptr<GWKLogger>& logger, auto&&...) {
    try {
      // Thrown and caught so that an exception is being handled while logger->exception runs.
      throw std::runtime_error("disk gone");
    } catch (...) {
      logger->exception("Reading the drives failed");
      // Both calls show a box. The log is searched for the first text at DEBUG and for this one,
      // whose third argument is true, at ERROR.
      logger->exception("Again", 0, true);
    }
    EXPECT_GE(logger->getErrorCnt(), 2);  // the text and each trace line, as errors
  });
  ASSERT_EQ(box_->shown.size(), 2u);
  EXPECT_EQ(box_->shown[0].second,
            "Unexpected Error occurred (Reading the drives failed).\nCheck the log file for details.");
  const std::string text = log();
  EXPECT_NE(text.find("DEBUG: Reading the drives failed"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Again"), std::string::npos) << text;
}

}  // namespace
}  // namespace groundwork
