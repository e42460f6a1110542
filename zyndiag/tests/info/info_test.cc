// The product configuration collector without a server database: the conversions, the
// checks and their texts, tracing, the address probes against a local web server, and the
// rows read from the demo installation's main server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/diag/diagUtils.h"
#include "support/tests/net/LoopbackSocket.h"
#include "support/tests/shared/DemoFixture.h"
#include "support/tests/shared/ExpectCheck.h"
#include "zyndiag/lib/collect/collectZynInfo.h"

namespace zyn::diag::collectZynInfo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::ExpectCheck;

// Amounts convert through a common scale and lose their fraction: 30 minutes shown in days is 0,
// while 1.5 days shown in hours is 36. A false or absent enabled flag gives 0, as does an unknown
// or absent unit. An unknown display unit falls back to days instead, so 2 weeks in "lightyears"
// is 14.
TEST(CalcPeriod, ConvertsBetweenUnits) {
  struct Case {
    Value unit, amount, enabled;
    const char* display;
    std::int64_t expected;
  } cases[] = {
      {"hours", 2, true, "minutes", 120},
      {"weeks", 1, true, "days", 7},
      {"minutes", 30, true, "days", 0},
      {"Hours", 1, true, "MINUTES", 60},
      {"days", 3, false, "days", 0},
      {"days", 3, Value(), "days", 0},
      {"fortnights", 3, true, "days", 0},
      {"weeks", 2, true, "lightyears", 14},  // an unknown display unit is days
      {"days", 1.5, true, "hours", 36},
      {"days", "2", true, "hours", 48},
      {Value(), 2, true, "days", 0},
  };
  // The table mixes numbers, numeric text and absent values because the arguments arrive as Value:
  // the text "2" in days must give 48 hours just as the number would.
  for (const auto& c : cases)
    EXPECT_EQ(calcPeriod(c.unit, c.amount, c.enabled, c.display), c.expected)
        << c.unit.repr() << " " << c.amount.repr() << " " << c.display;
  // With the display unit left out the result is in days, so one week is 7.
  EXPECT_EQ(calcPeriod("weeks", 1, true), 7);
}

TEST(Conversions, FLUIDTimeDurationAndJulianDay) {
  // Single digits are padded to two places and the date part is dropped. Empty and absent input
  // both mean midnight, but a time part that is not numeric throws rather than falling back to it.
  EXPECT_EQ(convertFLUIDTime(Value("2024-01-05 3:5:7")), "03:05:07");
  EXPECT_EQ(convertFLUIDTime(Value("2024-01-05 23:59:00")), "23:59:00");
  EXPECT_EQ(convertFLUIDTime(Value("")), "00:00:00");
  EXPECT_EQ(convertFLUIDTime(Value()), "00:00:00");
  EXPECT_THROW(convertFLUIDTime(Value("2024-01-05 x:y")), ValueError);

  // One second in microseconds, the unit durationText takes.
  const std::int64_t s = 1000000;
  EXPECT_EQ(durationText(0), "0:00:00");
  EXPECT_EQ(durationText((3 * 3600 + 4 * 60 + 5) * s), "3:04:05");
  EXPECT_EQ(durationText((86400 + 1) * s), "1 day, 0:00:01");
  // The days are split off first and use the plural from two on. The fraction is printed, with six
  // digits, when it is not zero: the 4 extra microseconds become ".000004", while the cases above
  // end at the seconds.
  EXPECT_EQ(durationText((2 * 86400 + 3600 + 2 * 60 + 3) * s + 4), "2 days, 1:02:03.000004");

  // These are whole day numbers mapped to midnight. The cases pin two well-known epochs, the first
  // day of year 1 and a leap day: 2460370 is 59 days after 2024-01-01 (2460311), hence 29
  // February.
  EXPECT_EQ(julianDay2Datetime(2451545), (DateTime{2000, 1, 1}));
  EXPECT_EQ(julianDay2Datetime(2440588), (DateTime{1970, 1, 1}));
  EXPECT_EQ(julianDay2Datetime(1721426), (DateTime{1, 1, 1}));
  EXPECT_EQ(julianDay2Datetime(2460370), (DateTime{2024, 2, 29}));
}

// The arguments after the check in ExpectCheck are the expected result, the description, the
// advice and the level. The texts are compared in full, so a change of wording in a check has to
// be made here too.
TEST(Checks, TextsAndLevels) {
  // Neither share is writable, yet this one passes and Jobs fails, so the difference lies in the
  // share and not in the flag. The collector test further down shows the same pair of outcomes
  // with real rows.
  ShareInfo support{"SupportFiles", "C:\\Tarn\\SupportFiles", false};
  ShareInfo jobs{"Jobs", "D:\\Jobs", false};
  EXPECT_TRUE(checkNetworkShare(support, "ZYNMAIN").result());
  ExpectCheck(checkNetworkShare(jobs, "ZYNMAIN"), false,
              "Network share Jobs (directory D:\\Jobs) on system ZYNMAIN is not writable.",
              "Edit the sharing properties for share name Jobs and allow the change permission.", 1);
  // The same share passes once the flag is turned, which ties the failure above to writability
  // alone.
  jobs.writable = true;
  EXPECT_TRUE(checkNetworkShare(jobs, "ZYNMAIN").result());

  // Passing silently: empty texts, level 2.
  ExpectCheck(checkTPStatus(2, "PDF Render 1"), true, "", "", 2);
  // Status 3 is the error case and raises the level to 1; status 2 above passes with empty texts
  // at level 2.
  ExpectCheck(checkTPStatus(3, "PDF Render 1"), false, "Task Processor \"PDF Render 1\" is in error.",
              "Check the message board for errors for task processor PDF Render 1. Also check the application event "
              "log for errors.",
              1);
  ExpectCheck(checkSystemStorageSets(1, {"System", "PDF"}), true, "", "", 2);
  // A count of two is not enough to fail: the list must also name "System". Two sets with
  // {"Raster"} pass, two with {"System"} fail.
  ExpectCheck(checkSystemStorageSets(2, {"Raster"}), true, "", "", 2);
  ExpectCheck(checkSystemStorageSets(2, {"System"}), false, "There are 2 system storage sets available.",
              "Make sure there is only one system storage set before starting the upgrade.", 2);
  ExpectCheck(checkInfoAndCallTracing(true, "service", "X"), true, "", "", 2);

  // Zero is what fails here, as a number or as the text "0". Empty, absent and non-zero values
  // pass, so a missing setting must not be turned into 0 before the call.
  ExpectCheck(checkTpsUsePortRange(nullptr, Value(std::int64_t{0})), false,
              "Maximum number of task processors for firewall port range reached (50).",
              "Disable the firewall or uninstall task processors.", 2);
  for (const Value& v : {Value(""), Value(), Value(5), Value("7")})
    EXPECT_TRUE(checkTpsUsePortRange(nullptr, v).result()) << v.repr();
  EXPECT_FALSE(checkTpsUsePortRange(nullptr, Value("0")).result());

  // An empty text counts as enabled for this check, and false is what passes. This differs from
  // the port range check above, where an empty text passes.
  ExpectCheck(checkLoggingOption(Value(""), "Job Log Task Events"), false,
              "Logging setting Job Log Task Events is enabled. This will impact the size of the logging database and "
              "performance.",
              "Disable the logging of Job Log Task Events.", 2);
  EXPECT_TRUE(checkLoggingOption(Value(false), "x").result());
  EXPECT_FALSE(checkLoggingOption(Value(true), "x").result());
  EXPECT_TRUE(checkJobLoggingParameterChanges(Value(false)).result());
  EXPECT_FALSE(checkJobLoggingParameterChanges(Value(true)).result());
  // A disabled full backup is reported at level 1.
  EXPECT_EQ(checkFullBackupEnabled(false).level(), 1);
  ExpectCheck(checkPathCanBeAccessed(false, "\\\\NAS\\store"), false, "Path \\\\NAS\\store cannot be found,",
              "Check why the path is not available or correct the storage server configuration", 2);

  // One directory has nothing to be compared with, so no check comes back at all, which is
  // different from a check that passes.
  EXPECT_FALSE(checkMirroredStorageSets(nullptr, "2", {{"D:\\a", {3, 10}}}));
  // Each pair holds the file count first and the byte count second, the order getDirSize returns.
  // The text prints them the other way round: {3, 10} reads "10 bytes in 3 files".
  auto mirrors = checkMirroredStorageSets(nullptr, "2", {{"D:\\a", {3, 10}}, {"E:\\b", {4, 12}}});
  ASSERT_TRUE(mirrors);
  ExpectCheck(*mirrors, false,
              "Mirrors for storageset #2 (\"D:\\a\" (10 bytes in 3 files); \"E:\\b\" (12 bytes in 4 files)) are not "
              "in sync.",
              "Manually synchronize mirrors for storageset #2.", 1);
}

// The current time is passed in, so the age does not depend on when the test runs. An unknown date
// and a recent backup both give no check, so callers must test the optional before using it.
TEST(Checks, BackupDate) {
  const DateTime now{2024, 3, 5, 12, 0, 0};
  EXPECT_FALSE(checkBackUpDateTime(std::nullopt, now));
  // This backup is 23:59:59 old, one second short of the limit, and gives nothing. The next one is
  // 48 hours old and fails.
  EXPECT_FALSE(checkBackUpDateTime(DateTime{2024, 3, 4, 12, 0, 1}, now));
  auto old = checkBackUpDateTime(DateTime{2024, 3, 3, 12, 0, 0}, now);
  ASSERT_TRUE(old);
  ExpectCheck(*old, false, "Database has been backed up more then 24 hours ago.",
              "You should back up database as soon as possible. You can do it as follows:\r\n"
              "- In the System Overview window open the Configuration settings.\r\n"
              "- On the DatabaseMaintenance tab click on the Backup tab.\r\n"
              "- Push button \"Backup Now\".\r\n",
              1);
}

TEST(Tracing, DetailedTracingAndDebugFiles) {
  // These parameters turn on a file target and level 6 but leave the tracer list empty. The cases
  // reuse them with different kinds and names to show that an empty list still counts for a
  // service named like a preview server, and not for Render_1 or for a task processor.
  const Dict detailed{{"Tracing_X_File", true}, {"Tracing_X_TracerList", ""}, {"Tracing_X_TraceLevel_6", true}};
  // The remaining cases vary one condition at a time. With a filled tracer list, level 7 gives a
  // row and level 5 does not; a target set to false gives none even at level 6. For debug files
  // the default depends on the component: DefaultJobStoreServer reports "Debugging" with no
  // parameters at all and needs an explicit false to be quiet.
  struct Case {
    const char* kind;
    const char* component;
    Dict parameters;
    std::vector<std::string> counters;
  } cases[] = {
      // An empty tracer list of a preview server still traces.
      {"service", "PreviewServer_1", detailed, {"Info or Call Tracing"}},
      {"service", "Render_1", detailed, {}},
      {"task processor", "PreviewServer_1", detailed, {}},
      {"service", "Render_1",
       Dict{{"Tracing_X_StdOut", true}, {"Tracing_X_TracerList", "a"}, {"Tracing_X_TraceLevel_7", true}},
       {"Info or Call Tracing"}},
      {"service", "Render_1",
       Dict{{"Tracing_X_StdOut", true}, {"Tracing_X_TracerList", "a"}, {"Tracing_X_TraceLevel_5", true}},
       {}},
      {"service", "Render_1", Dict{{"Tracing_X_File", false}, {"Tracing_X_TraceLevel_6", true}}, {}},
      {"service", "DefaultJobStoreServer", Dict{}, {"Debugging"}},
      {"service", "DefaultJobStoreServer", Dict{{"WriteDebugFiles", false}}, {}},
      {"service", "JDFServer", Dict{{"jdfserver_WriteDebugFiles", true}}, {"Debugging"}},
      {"service", "ImpositionService", Dict{{"Impo_Debug_Log", false}}, {}},
  };
  for (const auto& c : cases) {
    // A fresh set per case, since collectTracing appends its rows to the set it is given.
    DiagResultSet rs;
    collectTracing(rs, false, "zynmain", "ZynInfo", c.kind, c.component, c.parameters);
    std::vector<std::string> counters;
    for (const auto& r : rs.rows) counters.push_back(r->counter().str());
    // Comparing whole vectors also catches an extra row or a second copy of the expected one,
    // which a search for the counter would miss.
    EXPECT_EQ(counters, c.counters) << c.kind << " " << c.component;
  }
  DiagResultSet rs;
  collectTracing(rs, false, "zynmain", "ZynInfo", "service", "PreviewServer_1", detailed);
  // This must stop the test on failure, because the lines below index the first row.
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0]->object().str(), "Tracing Config");
  EXPECT_EQ(rs.rows[0]->instance().str(), "PreviewServer_1");
  EXPECT_EQ(rs.rows[0]->value().str(), "Enabled");
  EXPECT_EQ((*rs.rows[0])[idxCheckDescription].str(),
            "Info or Call Tracing is enabled for service PreviewServer_1. This will affect the performance of the "
            "system.");
  EXPECT_EQ((*rs.rows[0])[idxCheckLevel], Value(1));
}

// A web server on 127.0.0.1 that answers each request with a fixed status line (none:
// it reads the request and never answers). It records the paths asked for.
class TinyServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns: its connection waits in the queue until it is accepted. The thread is
  // started in the body and not in the initializer list because mu_ and requests_ are declared
  // after thread_ and must exist before serve() runs.
  explicit TinyServer(std::optional<int> status) : status_(status) {
    fd_ = zyn::test::BindLoopback(SOCK_STREAM, port_);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: raise the flag, wait for serve() to leave its loop, and close the listening
  // socket after that, so the thread never polls a descriptor that is already closed. The join
  // also keeps the fields alive for as long as the thread uses them.
  ~TinyServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, so the caller can compare it while the server thread goes
  // on adding entries.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait lets the loop look at stop_ about every 50 ms; a blocking accept would keep
      // the destructor's join waiting for a client.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[1024];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A client that stays quiet for two seconds, closes or fails ends the loop, and
      // what came so far is still recorded.
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        // The entry is stored before the answer is written, so a test whose probe has returned
        // with a status finds its request in the list. The lock is held in its own block and not
        // during the slower socket work below.
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(req.substr(0, req.find("\r\n")));
      }
      if (status_) {
        // The Location header goes out with every status and points to a different port. A client
        // that followed the 302 would leave this server, and the 302 case would no longer reflect
        // the status sent here. Content-Length 2 matches the body "ok".
        std::string answer = "HTTP/1.1 " + std::to_string(*status_) +
                             " X\r\nContent-Length: 2\r\nLocation: http://127.0.0.1:1/elsewhere\r\n"
                             "Connection: close\r\n\r\nok";
        ssize_t written = ::write(c, answer.data(), answer.size());
        (void)written;
      } else {
        // Silent until the client gives up.
        pollfd q{c, POLLIN, 0};
        // A poll result of 0 means nothing happened for 100 ms. When the client closes its end the
        // socket becomes readable and the loop ends; stop_ ends it if the client stays.
        while (!stop_ && ::poll(&q, 1, 100) == 0) {
        }
      }
      ::close(c);
    }
  }

  std::optional<int> status_;
  int fd_ = -1, port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills and the test thread reads.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

TEST(UrlProbe, StatusesRefusalsAndSchemes) {
  struct Case {
    std::optional<int> status;
    bool answers;
  } cases[] = {{200, true}, {302, true}, {404, false}, {500, false}};
  // A new server for each status keeps the recorded list to the one request of that case.
  for (const auto& c : cases) {
    TinyServer server(c.status);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/JDF/queueSubmit.htm";
    EXPECT_EQ(urlAnswers(url), c.answers) << *c.status;
    // The last part is dropped; no redirect is followed.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /JDF HTTP/1.1"}) << *c.status;
  }
  {
    TinyServer server(200);
    EXPECT_TRUE(urlAnswers("http://127.0.0.1:" + std::to_string(server.port()) + "/mis"));
    // With a single path part nothing is left after dropping it, so "/mis" asks for the root.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET / HTTP/1.1"});
    EXPECT_FALSE(urlAnswers("file:///etc/passwd"));
    // The address names the live server on purpose: a connection would add an entry to its list,
    // and the size check below would notice.
    EXPECT_FALSE(urlAnswers("ftp://127.0.0.1:" + std::to_string(server.port()) + "/a/b"));
    EXPECT_FALSE(urlAnswers("not a url"));
    EXPECT_FALSE(urlAnswers(""));
    EXPECT_TRUE(server.requests().size() == 1u);
    // A check that must not probe makes no request.
    EXPECT_FALSE(checkApprovalURL("http://127.0.0.1:" + std::to_string(server.port()) + "/JDF/x", false).result());
    EXPECT_TRUE(server.requests().size() == 1u);
    // The check passes, yet its description and advice are filled in. This differs from the checks
    // that pass with empty texts, so the texts alone do not tell whether it failed.
    ExpectCheck(checkMisURL("http://127.0.0.1:" + std::to_string(server.port()) + "/a/b"), true,
                "The MIS URL (http://127.0.0.1:" + std::to_string(server.port()) + "/a/b) can not be accessed.",
                "Make sure to specify a valid MIS URL in the JDF", 2);
  }
  int refusedPort;
  {
    // The server lives just long enough to obtain a port number. After the block nothing listens
    // there, so the probe meets a refused connection rather than a bad status.
    TinyServer gone(200);
    refusedPort = gone.port();
  }
  EXPECT_FALSE(urlAnswers("http://127.0.0.1:" + std::to_string(refusedPort) + "/JDF/x"));
}

TEST(UrlProbe, ServerThatNeverAnswersFails) {
  TinyServer silent(std::nullopt);
  // The server side waits as long as the client does, and its destructor runs after this call, so
  // the probe has to give up by itself. The second argument replaces the default the other calls
  // use.
  EXPECT_FALSE(urlAnswers("http://127.0.0.1:" + std::to_string(silent.port()) + "/JDF/x", 1));
}

// A server that answers 200 and then sends body bytes until the client goes (or far more
// than any page): the probe needs only the status and ends the transfer there.
TEST(UrlProbe, AnEndlessBodyIsNotRead) {
  // A plain socket is used because TinyServer sends one short answer and closes, while this case
  // needs a stream that goes on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the initialisation, so the system picks a free one. getsockname then
  // writes it back into the same structure, where the URL below takes it from.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(fd, 1);
  // The cap of 1 GiB ends the server thread even if the client does read everything. It lies far
  // above the 64 MiB allowed at the end, so the two outcomes cannot be confused.
  constexpr std::size_t kCap = std::size_t(1) << 30;
  // A plain number is enough although two threads use it: the server thread writes it, and the
  // test reads it after the join.
  std::size_t sent = 0;
  std::thread server([&] {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    // There is no Content-Length, so the body lasts until the connection closes and the client
    // cannot know its size beforehand.
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string chunk(1 << 16, 'x');
    if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0)
      while (sent < kCap) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error return. Without it the
        // signal would end the whole test program at the very moment this test waits for.
        const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    ::close(c);
  });
  // This must not be an ASSERT: leaving the test here would destroy a thread that has not been
  // joined, which terminates the program.
  EXPECT_TRUE(urlAnswers("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/JDF/x"));
  server.join();
  ::close(fd);
  // What the sockets' buffers took before the client closed, not the server's whole stream.
  EXPECT_LT(sent, std::size_t(64) << 20);
}

// Runs the whole collector against the demo installation. A test first edits the host's files,
// then calls run(), then looks up rows by object, instance and counter; edits made after run()
// have no effect on the rows it returned.
class Collect : public test::DemoFixture {
 protected:
  void SetUp() override {
    DemoFixture::SetUp();
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kCategory, "ZynInfo");
    // The fixed time carries half a second so that the up time cases can show both a fraction that
    // cancels out and one that remains.
    setClock([] { return DateTime{2024, 3, 5, 12, 0, 0, 500000}; });
    // The main server with the product's bare keys only, and no processes or shares: each
    // test adds what it looks at.
    std::ofstream(folder / "zynmain" / "registry" / "10-software.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n"
           "\"Main\"=dword:00000001\r\n\"ReleaseID\"=\"13.1.0\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main]\r\n"
           "\"TargetDir\"=\"C:\\\\Program Files\\\\Tarn\\\\ZynaroX\"\r\n";
    editHost("zynmain", [](nlohmann::json& j) {
      j.erase("processes");
      j.erase("shares");
      j.erase("services");
    });
    // Removes the demo's Jobs directory; the share test creates it again empty, so that it can
    // check that nothing was left in it.
    fs::remove_all(drive("zynmain", "D") / "Jobs");
  }
  void TearDown() override {
    // Undoes the fixed time of SetUp before the base class cleans up.
    setClock(nullptr);
    DemoFixture::TearDown();
  }
  void addRegistry(const std::string& host, const std::string& text) {
    // This file stands beside the one SetUp wrote, and the collector sees the values of both. A
    // second call for the same host replaces the earlier text. The temporary stream closes at the
    // end of the statement, so the text is on disk before run() loads it.
    std::ofstream(folder / host / "registry" / "20-info.reg") << "Windows Registry Editor Version 5.00\r\n\r\n" << text;
  }
  DiagResultSet run() {
    load();
    // A new cache for each run, because the up time test changes the process list between runs and
    // must not see answers kept from the one before.
    params.WMICache = std::make_shared<WMICache2>(logger);
    return collect(logger, params);
  }
  // The row of object, instance and counter; fails the test when there is not exactly one.
  DiagRow row(const DiagResultSet& rs, const std::string& object, const std::string& instance,
              const std::string& counter) {
    std::vector<DiagRow> found;
    for (const auto& r : rs.rows)
      if (r->object().str() == object && r->instance().str() == instance && r->counter().str() == counter)
        found.push_back(r);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // empty row below lets callers go on dereferencing the result after a failure.
    EXPECT_EQ(found.size(), 1u) << object << "/" << instance << "/" << counter;
    return found.empty() ? std::make_shared<const DiagResult>("", "", "", "", "", "") : found[0];
  }
  RunParams params;
};

TEST_F(Collect, RegistryPatchesHistoryAndUpdateManagerAbsentWithoutFinder) {
  // The two patch keys differ on purpose: P100 has values and P101 is empty, so the expected count
  // of 2 shows that keys are counted, not names.
  addRegistry("zynmain",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main]\r\n"
              "\"SystemDisplayName\"=\"Demo System\"\r\n"
              "\"BetaCustomerName\"=\"Acme\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n"
              "\"ProductVersion\"=\"13.1.0.7\"\r\n"
              "\"TpsUsePortRange\"=dword:00000000\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Patch\\P100]\r\n"
              "\"Name\"=\"Hotfix 100\"\r\n"
              "\"Date\"=\"2024-01-02\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Patch\\P101]\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\InstallHistory_2]\r\n"
              "\"Date\"=\"2024-02-01\"\r\n"
              "\"Description\"=\"Update\"\r\n"
              "\"ReleaseID\"=\"13.1.1\"\r\n");
  DiagResultSet rs = run();
  EXPECT_EQ(row(rs, "Roreruda", "", "Display Name")->value(), Value("Demo System"));
  // This value and the release ID come from the file SetUp wrote, the others from the one added
  // above.
  EXPECT_EQ(row(rs, "Roreruda", "", "Install Directory")->value(), Value("C:\\Program Files\\Tarn\\ZynaroX"));
  EXPECT_EQ(row(rs, "Roreruda", "", "BetaCustomerName")->value(), Value("Acme"));
  // A missing value still gives a row, with an empty text.
  EXPECT_EQ(row(rs, "Roreruda", "", "BetaCustomerCountry")->value(), Value(""));
  EXPECT_EQ(row(rs, "Roreruda", "", "Product Version")->value(), Value("13.1.0.7"));
  EXPECT_EQ(row(rs, "Roreruda", "", "Release ID")->value(), Value("13.1.0"));
  // The row shows the number stored under TpsUsePortRange, here 0, which is the value the port
  // range check fails on.
  EXPECT_EQ(row(rs, "Roreruda", "", "Maximum Number TPS")->value(), Value(0));
  EXPECT_EQ(row(rs, "Roreruda Patches", "", "Count")->value(), Value(2));
  EXPECT_EQ(row(rs, "Roreruda Patches", "P100", "Name")->value(), Value("Hotfix 100"));
  EXPECT_EQ(row(rs, "Roreruda Patches", "P100", "Date")->value(), Value("2024-01-02"));
  // The instance is what follows "InstallHistory" in the key name, and the value joins date,
  // description and release with colons.
  EXPECT_EQ(row(rs, "Roreruda", "_2", "Install History")->value(), Value("2024-02-01: Update: 13.1.1"));
  // The first twelve rows are the registry table, in its order.
  ASSERT_GE(rs.rows.size(), 12u);
  EXPECT_EQ(rs.rows[0]->counter(), Value("Display Name"));
  EXPECT_EQ(rs.rows[11]->counter(), Value("Maximum Number TPS"));
  for (const auto& r : rs.rows) {
    EXPECT_EQ(r->category(), Value("ZynInfo"));
    EXPECT_NE(r->object(), Value("Update Manager"));
  }
  // Quiet values log nothing when missing; the others say which.
  EXPECT_THAT(text(), HasSubstr("Failed to retrieve registry key ProductFlavour in path"));
  EXPECT_THAT(text(), ::testing::Not(HasSubstr("registry key Fallback")));
  // WMI answered without the job store's process: no uptime, and nothing to log.
  EXPECT_THAT(text(), ::testing::Not(HasSubstr("Up Time")));
  for (const auto& r : rs.rows) EXPECT_NE(r->counter(), Value("Up Time"));
}

TEST_F(Collect, UpTimeOfTheJobStoreProcess) {
  struct Case {
    const char* created;
    const char* expected;
  } cases[] = {
      {"20240305080000.500000+060", "4:00:00"},
      {"20240304115959.500000+000", "1 day, 0:00:01"},
      {"20240303095857.250000+000", "2 days, 2:01:03.250000"},
  };
  for (const auto& c : cases) {
    editHost("zynmain", [&](nlohmann::json& j) {
      j["processes"] = nlohmann::json::array(
          {{{"ProcessId", 812}, {"Name", "FW_JobStoreServer2.exe"}, {"CreationDate", {{"datetime", c.created}}}}});
    });
    DiagResultSet rs = run();
    EXPECT_EQ(row(rs, "Roreruda", "", "Up Time")->value(), Value(c.expected)) << c.created;
  }
  // Two such processes give no row.
  editHost("zynmain", [&](nlohmann::json& j) {
    j["processes"] = nlohmann::json::array(
        {{{"ProcessId", 812}, {"Name", "FW_JobStoreServer2.exe"}}, {{"ProcessId", 813}, {"Name", "FW_JobStoreServer2.exe"}}});
  });
  // Looping over a member of the returned set is sound because the reference keeps the whole
  // temporary alive. That would not hold if rows were reached through a function returning a
  // reference.
  for (const auto& r : run().rows) EXPECT_NE(r->counter(), Value("Up Time"));
  // Without WMI the row is left out and the log says why.
  params.values.set(kLocalSystem, "ZYNGONE");
  for (const auto& r : run().rows) EXPECT_NE(r->counter(), Value("Up Time"));
  EXPECT_THAT(text(), HasSubstr("Failed to calculate Zynaro Roreruda system 'Up Time' because WMI was not available."));
}

TEST_F(Collect, SharesAndTheirChecks) {
  // The directories behind the shares are created on the demo drives, since the check works with a
  // probe file in them.
  fs::create_directories(drive("zynmain", "C") / "Tarn" / "SupportFiles");
  fs::create_directories(drive("zynmain", "D") / "Hot");
  fs::create_directories(drive("zynmain", "D") / "Jobs");
  // SupportFiles and Hot are both read-only, yet the first is expected to pass and the second to
  // fail. Jobs has no read_only entry and counts as writable.
  editHost("zynmain", [](nlohmann::json& j) {
    j["shares"] = nlohmann::json::array({{{"name", "SupportFiles"}, {"path", "C:\\Tarn\\SupportFiles"}, {"read_only", true}},
                                         {{"name", "Hot"}, {"path", "D:\\Hot"}, {"read_only", true}},
                                         {{"name", "Jobs"}, {"path", "D:\\Jobs"}}});
  });
  addRegistry("zynmain",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\Support]\r\n"
              "\"ShareName\"=\"SupportFiles\"\r\n\"Folder\"=\"C:\\\\Tarn\\\\SupportFiles\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\Hot]\r\n"
              "\"ShareName\"=\"Hot\"\r\n\"Folder\"=\"D:\\\\Hot\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\Jobs]\r\n"
              "\"ShareName\"=\"Jobs\"\r\n\"Folder\"=\"D:\\\\Jobs\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\Unshared]\r\n"
              "\"ShareName\"=\"\"\r\n\"Folder\"=\"D:\\\\Other\"\r\n");
  DiagResultSet rs = run();
  DiagRow support = row(rs, "Network Shares", "SupportFiles", "Folder Name");
  EXPECT_EQ(support->value(), Value("C:\\Tarn\\SupportFiles"));
  EXPECT_EQ(support->checkResult(), Value(true));
  DiagRow hot = row(rs, "Network Shares", "Hot", "Folder Name");
  EXPECT_EQ(hot->checkResult(), Value(false));
  EXPECT_EQ((*hot)[idxCheckLevel], Value(1));
  EXPECT_EQ((*hot)[idxCheckDescription], Value("Network share Hot (directory D:\\Hot) on system ZYNMAIN is not writable."));
  EXPECT_EQ(row(rs, "Network Shares", "Jobs", "Folder Name")->checkResult(), Value(true));
  int shares = 0;
  // The comparison adds 1 for a match and 0 otherwise, so the sum is the number of share rows.
  for (const auto& r : rs.rows) shares += r->object() == Value("Network Shares");
  EXPECT_EQ(shares, 3);  // the folder without a share name has none
  // Nothing of the probe file is left behind.
  EXPECT_TRUE(fs::is_empty(drive("zynmain", "D") / "Jobs"));
}

TEST(Helpers, DirSizeAndDump) {
  // The process id keeps test programs running at the same time apart, and the removal below
  // clears what an earlier run with the same id may have left.
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / ("dirsize-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / "one") << "12345";
  std::ofstream(dir / "a" / "b" / "two") << "123";
  // The link leads to a large tree outside the directory. The expected 2 files and 8 bytes (5 + 3)
  // hold only if it is neither followed nor counted.
  fs::create_directory_symlink("/usr", dir / "link");
  EXPECT_EQ(getDirSize(nullptr, dir.string()), (std::pair<std::int64_t, std::uint64_t>{2, 8}));
  // A missing directory counts as empty and does not throw.
  EXPECT_EQ(getDirSize(nullptr, (dir / "missing").string()), (std::pair<std::int64_t, std::uint64_t>{0, 0}));
  fs::remove_all(dir);

  ::testing::internal::CaptureStdout();
  dump(Dict{{"a", 1}, {"b", "x y"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\t1\nb\tx y\n");
}

}  // namespace
}  // namespace zyn::diag::collectZynInfo
