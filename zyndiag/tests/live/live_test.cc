// The live server collector on the demo installation, with the server replaced by readers
// that answer, fail or are absent, and the clock held still.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "zyndiag/collectZynLive.h"
#include "zyndiag/lib/report/serverDump.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Material = ZynIDL::LiveServer::Material;

// These paths have no drive, so that they can be joined to the C drive folder of whichever demo
// host a test means.
const fs::path kUM = fs::path("ProgramData") / "QVX" / "Logs" / "QVX.Service";
const fs::path kSql =
    fs::path("Program Files") / "Microsoft SQL Server" / "MSSQL15.MSSQLSERVER" / "MSSQL" / "Log";
const fs::path kCrash =
    fs::path("Users") / "zynadmin" / "AppData" / "Local" / "Temp" / "Error Reports";
const fs::path kHostsFile = fs::path("Windows") / "System32" / "drivers" / "etc" / "hosts";

// Gives the low byte first and no byte-order mark: "AB" becomes 41 00 42 00. It serves for ASCII
// only, since the high byte is always zero.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// Prepares a run on ZYNMAIN itself with a server that cannot be reached. Tests change params, env
// or the files before they call takeServerDump, and they read the logged lines through text().
class Live : public test::DemoFixture {
 protected:
  void SetUp() override {
    DemoFixture::SetUp();
    // kLocalSystem is the server to examine and kLocalHost the machine the tool runs on. While
    // both are the same, the server's files are reached by their local paths; the test that runs
    // from the satellite sets them apart.
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kCategory, "ServerDump");
    params.setTexts(kMachines, {"ZYNMAIN", "ZYNSAT1"});
    // Reads the member at each call, so the time used for file ages stays fixed however long a
    // test takes. The lambda holds this, so env must not outlive the fixture.
    env.now = [this] { return now; };
    // Failing to connect is the default, so a test about files needs no server, and one about the
    // server's answers puts its own function here.
    env.connect = [](const std::string&, const std::shared_ptr<Logger>&,
                     const ZynIDL::ConnectToServer::FinderOptions&) -> LiveServerReader {
      throw std::runtime_error("Connection timed out");
    };
    // Every fixture file a day old.
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) fs::last_write_time(e.path(), now - std::chrono::hours(24));
  }
  fs::path main(const fs::path& rel) const { return drive("zynmain", "C") / rel; }
  // The age is counted from the held clock and not from the real one, which makes limits exact to
  // the second.
  void age(const fs::path& file, std::chrono::seconds old) { fs::last_write_time(file, now - old); }

  fs::file_time_type now = fs::file_time_type::clock::now();
  RunParams params;
  LiveEnv env;
};

TEST_F(Live, WithoutTheServerTheFileStepsStillRun) {
  const LiveServerDump d = takeServerDump(logger, params, env);
  EXPECT_EQ(d.status, "ok");
  EXPECT_FALSE(d.extended_report);
  EXPECT_TRUE(d.stack_trace.empty());
  EXPECT_TRUE(d.tracing.empty());
  EXPECT_THAT(text(), HasSubstr("Cannot connect to Zynaro server"));
  // Entries are named after the file without its ending, and the log from the Updates subfolder
  // comes before service.log. Later tests index the list and rely on this order.
  EXPECT_EQ(d.update_manager, (Entries{{"updates", "2026-12-15 08:00:03 No update available\r\n"},
                                       {"service",
                                        "2026-12-15 08:00:01 Service started\r\n2026-12-15 "
                                        "08:00:02 Checking for updates\r\n"}}));
  // Both error logs, their bytes less the byte-order mark; the agent's log is not one.
  EXPECT_EQ(d.sql_log,
            (Entries{{"ERRORLOG",
                      Utf16("2026-12-15 08:00:00.00 Server      SQL Server is starting.\r\n")},
                     {"ERRORLOG.1",
                      Utf16("2026-12-14 08:00:00.00 Server      SQL Server is stopping.\r\n")}}));
  // The length has to be given, because the data contains zero bytes and would otherwise end at
  // the first one, after six bytes.
  EXPECT_EQ(d.server_crash_dump,
            (Entries{{"ZynaroCoreServer_20261215.dmp",
                      std::string("MDMP\x93\xa7\x00\x00\x01\x02\x00\xff", 12)}}));
  EXPECT_THAT(text(), HasSubstr("look for server crash dumps in "
                                "C:\\Users\\zynadmin\\AppData\\Local\\Temp\\Error Reports"));
  EXPECT_THAT(text(),
              HasSubstr("found crash dumps C:\\Users\\zynadmin\\AppData\\Local\\Temp\\Error "
                        "Reports\\ZynaroCoreServer_20261215.dmp"));
  EXPECT_EQ(d.host_files,
            (Entries{{"ZYNMAIN", "127.0.0.1       localhost\r\n10.20.0.1       zynmain\r\n"},
                     {"ZYNSAT1", "127.0.0.1       localhost\r\n10.20.0.2       zynsat1\r\n"}}));
  EXPECT_THAT(text(), Not(HasSubstr("ERROR")));
}

TEST_F(Live, TheServersMaterialIsTaken) {
  // Three outcomes of connecting: a reader that answers, one that throws when called, and an empty
  // one that stands for no server found. The last two are logged differently, and in neither case
  // may the file steps suffer.
  struct Case {
    const char* name;
    std::function<Material(const std::shared_ptr<Logger>&)> reader;
    bool report;
    const char* logged;
  } cases[] = {
      {"answers",
       [](const std::shared_ptr<Logger>&) {
         Material m;
         m.extendedReport = "<Report/>";
         m.stackTrace = {{"JobStore", "stack J"}, {"Screen1", "stack S"}};
         m.tracing = {{"Screen1", "trace S"}};
         return m;
       },
       true, ""},
      {"fails",
       [](const std::shared_ptr<Logger>&) -> Material { throw std::runtime_error("gone"); }, false,
       "Error collecting tracing or stack dump"},
      {"names no server", nullptr, false, "Cannot connect to Zynaro server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a message from an earlier case could satisfy the check of a later one.
    log->clear();
    // Refers to the loop's current case, so this function is good for one round only and is
    // replaced in the next.
    env.connect = [&c](const std::string& host, const std::shared_ptr<Logger>&,
                       const ZynIDL::ConnectToServer::FinderOptions&) {
      EXPECT_EQ(host, "ZYNMAIN");
      return LiveServerReader(c.reader);
    };
    const LiveServerDump d = takeServerDump(logger, params, env);
    EXPECT_EQ(d.status, "ok");
    EXPECT_EQ(d.extended_report.has_value(), c.report);
    if (c.report) {
      EXPECT_EQ(d.stack_trace, (Entries{{"JobStore", "stack J"}, {"Screen1", "stack S"}}));
      EXPECT_EQ(d.tracing, (Entries{{"Screen1", "trace S"}}));
    }
    EXPECT_THAT(text(), HasSubstr(c.logged));
    // The file steps do not depend on the server: both logs arrive in each case.
    EXPECT_EQ(d.update_manager.size(), 2u);

    const DiagResultSet rows = collectZynLive(logger, params, env);
    ASSERT_EQ(rows.rows.size(), 1u);
    const DiagResult& r = *rows.rows[0];
    // The machine is reported in lower case although the parameter is "ZYNMAIN".
    EXPECT_EQ(r.machine(), Value("zynmain"));
    EXPECT_EQ(r.category(), Value("ServerDump"));
    EXPECT_EQ(r.object(), Value("Server State"));
    EXPECT_EQ(r.instance(), Value(""));
    EXPECT_EQ(r.counter(), Value("Running"));
    // Running means that a reader was obtained. In the case "fails" the value is true even though
    // the material could not be read.
    EXPECT_EQ(r.value(), Value(c.reader != nullptr));
    EXPECT_EQ(rows.getCheckStatistics(), std::make_pair(0, 0));
  }
}

TEST_F(Live, OnlyFilesOfTheLastWeekCount) {
  // The limit itself is outside: a file of exactly 168 hours is left out, while updates.log, one
  // second younger, is taken.
  age(main(kUM / "service.log"), std::chrono::hours(24 * 7));
  age(main(kUM / "Updates" / "updates.log"), std::chrono::hours(24 * 7) - std::chrono::seconds(1));
  age(main(kSql / "ERRORLOG.1"), std::chrono::hours(24 * 7));
  age(main(kCrash / "ZynaroCoreServer_20261215.dmp"), std::chrono::hours(24 * 30));
  const LiveServerDump d = takeServerDump(logger, params, env);
  EXPECT_EQ(d.update_manager,
            (Entries{{"updates", "2026-12-15 08:00:03 No update available\r\n"}}));
  ASSERT_EQ(d.sql_log.size(), 1u);
  EXPECT_EQ(d.sql_log[0].first, "ERRORLOG");
  EXPECT_TRUE(d.server_crash_dump.empty());
  // Hosts files are taken whatever their age.
  EXPECT_EQ(d.host_files.size(), 2u);
}

TEST_F(Live, AnErrorLogWithoutByteOrderMarkKeepsItsBytes) {
  // Has no byte-order mark, so its first two bytes must not be cut off as if they were one.
  std::ofstream(main(kSql / "ERRORLOG"), std::ios::binary | std::ios::trunc) << "AB plain";
  // Starts with the big-endian mark FE FF, which is kept. What is removed in the demo logs is a
  // mark in front of little-endian text.
  std::ofstream(main(kSql / "ERRORLOG.2"), std::ios::binary | std::ios::trunc)
      << std::string("\xFE\xFFxy", 4);
  // Writing the files gave them the real current time, so they are dated against the held clock
  // again.
  age(main(kSql / "ERRORLOG"), std::chrono::hours(1));
  age(main(kSql / "ERRORLOG.2"), std::chrono::hours(1));
  const LiveServerDump d = takeServerDump(logger, params, env);
  ASSERT_EQ(d.sql_log.size(), 3u);
  EXPECT_EQ(d.sql_log[0], (std::pair<std::string, std::string>{"ERRORLOG", "AB plain"}));
  EXPECT_EQ(d.sql_log[2],
            (std::pair<std::string, std::string>{"ERRORLOG.2", std::string("\xFE\xFFxy", 4)}));
}

TEST_F(Live, HostsWithoutAHostsFileGiveAWarningAndNoEntry) {
  fs::remove(drive("zynsat1", "C") / kHostsFile);
  // Listed without a folder: no share to reach.
  editInstallation([](nlohmann::json& j) {
    j["hosts"].push_back({{"name", "ZYNOLD"}, {"address", "10.20.0.9"}});
  });
  load();
  // The last names are unfit as part of a path: one would climb to another host's folder, and one
  // contains a zero byte. Each may cost a warning but must not lead to a file. ZYN\0X is missing
  // from the loop below because a plain C string would end at the zero; the count of one entry
  // covers it.
  params.setTexts(kMachines, {"ZYNMAIN", "ZYNSAT1", "ZYNOLD", "..\\ZYNMAIN", "ZYN]'};",
                              std::string("ZYN\0X", 5)});
  const LiveServerDump d = takeServerDump(logger, params, env);
  ASSERT_EQ(d.host_files.size(), 1u);
  EXPECT_EQ(d.host_files[0].first, "ZYNMAIN");
  for (const char* host : {"ZYNSAT1", "ZYNOLD", "..\\ZYNMAIN", "ZYN]'};"})
    EXPECT_THAT(text(), HasSubstr(std::string("WARNING: Hosts file for ") + host + " not found"))
        << host;
}

// A satellite whose shares refuse this account: its hosts file is reported as denied, not
// as missing.
TEST_F(Live, ADeniedShareIsReportedAsAccessDenied) {
  // The share list now names another account only, so the file exists but cannot be reached.
  // load() has to follow for the edit to take effect.
  editHost("zynsat1", [](nlohmann::json& j) { j["access"]["shares"] = nlohmann::json::array({"someone.else"}); });
  load();
  params.setTexts(kMachines, {"ZYNMAIN", "ZYNSAT1"});
  const LiveServerDump d = takeServerDump(logger, params, env);
  ASSERT_EQ(d.host_files.size(), 1u);
  EXPECT_EQ(d.host_files[0].first, "ZYNMAIN");
  EXPECT_THAT(text(), HasSubstr("WARNING: Hosts file for ZYNSAT1 not read: access denied to "
                                "\\\\ZYNSAT1\\C$\\Windows\\System32\\drivers\\etc\\hosts\n"));
  EXPECT_THAT(text(), Not(HasSubstr("Hosts file for ZYNSAT1 not found")));
}

TEST_F(Live, FromAnotherHostTheServersLogsComeThroughItsShare) {
  // zyndiag runs on the satellite with -s ZYNMAIN; the satellite has files of its own at
  // the same places, which must not be taken.
  editInstallation([](nlohmann::json& j) { j["local"] = "ZYNSAT1"; });
  // The satellite's copies are an hour old and so pass the limit of a week. If the wrong host were
  // read they would be taken, and their text would give it away.
  for (const fs::path& rel : {kUM / "service.log", kSql / "ERRORLOG"}) {
    fs::create_directories((drive("zynsat1", "C") / rel).parent_path());
    std::ofstream(drive("zynsat1", "C") / rel) << "satellite's own";
    age(drive("zynsat1", "C") / rel, std::chrono::hours(1));
  }
  load();
  // Now differs from kLocalSystem, which is what sends the reads through the server's share.
  params.values.set(kLocalHost, "ZYNSAT1");
  const LiveServerDump d = takeServerDump(logger, params, env);
  ASSERT_EQ(d.update_manager.size(), 2u);
  EXPECT_THAT(d.update_manager[1].second, HasSubstr("Service started"));
  ASSERT_EQ(d.sql_log.size(), 2u);
  EXPECT_EQ(d.sql_log[0].second,
            Utf16("2026-12-15 08:00:00.00 Server      SQL Server is starting.\r\n"));
}

// Each step copes with its own missing folder: the lists stay empty, the status stays ok, and the
// hosts files of both machines are still collected.
TEST_F(Live, MissingFoldersAndFailuresAreLoggedPerStep) {
  fs::remove_all(main(kUM));
  fs::remove_all(main(kSql));
  fs::remove_all(main(kCrash));
  const LiveServerDump d = takeServerDump(logger, params, env);
  EXPECT_EQ(d.status, "ok");
  EXPECT_THAT(text(), HasSubstr("WARNING: Update Manager log path not found"));
  EXPECT_TRUE(d.update_manager.empty());
  EXPECT_TRUE(d.sql_log.empty());
  EXPECT_TRUE(d.server_crash_dump.empty());
  EXPECT_EQ(d.host_files.size(), 2u);
}

TEST_F(Live, FilesAreBoundedAndLinksNotFollowed) {
  // A link in the log folder to a file elsewhere on this machine is not read.
  const fs::path secret = folder / "secret.txt";
  std::ofstream(secret) << "secret";
  fs::create_symlink(secret, main(kUM / "link.log"));
  // Points to a folder that contains this log folder, so a search that followed it would go round
  // in circles.
  fs::create_directory_symlink(folder, main(kUM / "loop"));
  // Set between the two log sizes, so one file shows each side of the limit. The file above it is
  // left out whole, not cut to 60 bytes.
  env.maxFileBytes = 60;
  const LiveServerDump d = takeServerDump(logger, params, env);
  // service.log (79 bytes) is above the bound, updates.log (41) below.
  EXPECT_EQ(d.update_manager,
            (Entries{{"updates", "2026-12-15 08:00:03 No update available\r\n"}}));
  EXPECT_THAT(text(), HasSubstr("QVX.Service\\service.log is larger than 60 bytes: left out"));
  EXPECT_THAT(text(), Not(HasSubstr("secret")));

  env.maxFileBytes = 1000;
  // The total runs across the steps, not within each one: 41 + 79 = 120 leaves 10 bytes, and even
  // the 12-byte crash dump no longer fits.
  env.maxTotalBytes = 130;  // the two update manager logs (120 bytes), then nothing more
  log->clear();
  const LiveServerDump t = takeServerDump(logger, params, env);
  EXPECT_EQ(t.update_manager.size(), 2u);
  EXPECT_TRUE(t.sql_log.empty());
  EXPECT_TRUE(t.server_crash_dump.empty());
  EXPECT_TRUE(t.host_files.empty());
  EXPECT_THAT(text(), HasSubstr("goes beyond the dump's 130 bytes: left out"));
}

// A folder of the log folder that becomes a link to a folder elsewhere on this machine after
// the files were listed and before they are read: what is read stays below the log folder.
TEST_F(Live, AFolderSwappedForALinkWhileTheDumpIsTakenIsNotFollowed) {
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "updates.log") << "secret";
  bool swapped = false;
  // Asked before each file's read: the first file is Updates\updates.log.
  env.now = [&] {
    // Swaps once only; a second rename would find the link in place of the folder.
    if (!swapped) {
      swapped = true;
      // The renamed folder still holds the real log. The link then takes over the old name, so
      // opening the file by its full path again would reach the outside copy.
      fs::rename(main(kUM / "Updates"), main(kUM / "Updates.moved"));
      fs::create_directory_symlink(outside, main(kUM / "Updates"));
    }
    return now;
  };
  // Has to be read before the dump, since afterwards this path leads through the link.
  const std::string updates = test::Slurp(main(kUM / "Updates" / "updates.log"));
  const LiveServerDump d = takeServerDump(logger, params, env);
  // Guards the test itself: had the clock never been asked, no swap would have happened and the
  // checks below would prove nothing.
  EXPECT_TRUE(swapped);
  for (const auto& [name, data] : d.update_manager)
    EXPECT_THAT(data, Not(HasSubstr("secret"))) << name;
  // The folder listed is the folder read, wherever its name has gone meanwhile.
  ASSERT_EQ(d.update_manager.size(), 2u);
  EXPECT_EQ(d.update_manager[0], (std::pair<std::string, std::string>{"updates", updates}));
  EXPECT_EQ(d.update_manager[1].first, "service");
}

TEST(ServerFolder, HowThisHostReachesTheServersFolders) {
  // On the server itself a folder stays as it is. From another host the drive becomes its share,
  // so D:\Logs turns into \\ZYNMAIN\D$\Logs; forward slashes become backslashes, and the letter
  // keeps its case. A path that already names a share is left alone. One without a single drive
  // letter in front, such as "Logs" or "DD:\x", gives an empty result.
  struct Case {
    const char* folder;
    const char* localHost;
    std::string expected;
  } cases[] = {
      {"D:\\Logs", "ZYNMAIN", "D:\\Logs"},
      {"D:\\Logs", "ZYNSAT1", "\\\\ZYNMAIN\\D$\\Logs"},
      {"d:/Logs/x", "ZYNSAT1", "\\\\ZYNMAIN\\d$\\Logs\\x"},
      {"D:", "ZYNSAT1", "\\\\ZYNMAIN\\D$"},
      {"\\\\NAS\\logs", "ZYNSAT1", "\\\\NAS\\logs"},
      {"Logs", "ZYNSAT1", ""},
      {"/var/log", "ZYNSAT1", ""},
      {"DD:\\x", "ZYNSAT1", ""},
  };
  for (const Case& c : cases) {
    Dict params;
    params.set(kLocalSystem, "ZYNMAIN");
    params.set(kLocalHost, c.localHost);
    EXPECT_EQ(serverFolder(c.folder, params), c.expected) << c.folder << " from " << c.localHost;
  }
  Dict bad;
  // The server's name becomes part of the share path, so a name that contains path steps gives an
  // empty result instead of a path elsewhere.
  bad.set(kLocalSystem, "..\\X");
  bad.set(kLocalHost, "ZYNSAT1");
  EXPECT_EQ(serverFolder("D:\\Logs", bad), "");
}

TEST(LiveBounds, ADumpWithinTheReadBoundsLoadsBack) {
  const LiveEnv env;
  const DumpLimits limits;
  // Ties the defaults of reading to those of loading. If either read bound were raised above its
  // counterpart, a dump could be taken that is then refused when it is opened.
  EXPECT_LE(env.maxFileBytes, limits.maxEntrySize);
  EXPECT_LE(env.maxTotalBytes, limits.maxTotalSize);
  // Ordinary logs and crash dumps fit.
  EXPECT_GE(env.maxFileBytes, std::uint64_t(256) << 20);
}

}  // namespace
}  // namespace zyn::diag
