// Uploads, CheckConnection and the transport rules (TLS, proxies, allowed ranges) against
// the test portal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/tests/portal/test_portal.h"
#include "platform/Network.h"
#include "support/tests/net/LoopbackSocket.h"

namespace groundwork::testing {
namespace {

using nlohmann::json;

// Checks uploads, the connection check and plain HTTP transfers against the test portal, through
// the answers it is told to give and the requests it journals. An upload by the wizard's client
// opens or resumes a session, asks startUpload for a destination, sends the file there, confirms
// it with endUpload and its MD5, and releases the session. When a step after opening the session
// fails, endUpload is skipped but release still follows. Faults in one upload are returned as an
// empty result, whereas list calls and raw transfers throw.
const json kUploadSession = {{"qvxSessionId", "UPLD-5566-secret"}};
// md5sum of "hello\n"
const char* kHelloMd5 = "B1946AC92492D2347C6235B4D2611184";

// A loopback port nobody listens on: held bound, never listened on, so that no other
// test's server takes it while it is used (a connection there is refused).
class ClosedPort {
 public:
  // The call returns the descriptor and fills in the port it was given by the system. The missing
  // listen() is what makes connections fail.
  ClosedPort() { fd_ = zyn::test::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC, port_); }
  // Closing gives the port back, so the object must live as long as its number is in use.
  ~ClosedPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Supplies a wizard client for a chosen base address, a small report file, and the error lines
// alone.
class TransferTest : public PortalTest {
 protected:
  std::unique_ptr<GWKDownloaderClient> wizardClient(const std::string& base) {
    auto prefs = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs->setDownloadLocation("D:\\Tarn_DVD");
    return std::make_unique<GWKDownloaderClient>(logger_, prefs, GWKClientContext{true, true, "GWKHOST"}, base);
  }
  // Writes the file where the test host maps the C drive and returns the Windows path that the
  // client understands. Each call writes the file anew, which matters to a test that has put
  // something else in its place.
  std::string report() {
    WriteFile(dir_ / "host" / "drives" / "C" / "Users" / "Administrator" / "Desktop" / "status report.txt",
              "hello\n");
    return "C:\\Users\\Administrator\\Desktop\\status report.txt";
  }
  // Leaves out the other shown lines, such as the one announcing an upload, so that tests can
  // compare errors exactly.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& l : shownLines())
      if (l.rfind("ERROR: ", 0) == 0) out.push_back(l);
    return out;
  }
};

// Goes through a complete upload over both schemes and compares what the client returns with what
// the portal received.
TEST_F(TransferTest, UploadSendsTheFileThenItsMd5) {
  for (const bool https : {true, false}) {
    SCOPED_TRACE(https);
    const std::string base = https ? portal().httpsBase() : portal().httpBase();
    // The upload id holds a space, "&" and "=", so it reaches the portal whole just when it is
    // escaped in the address. Unescaped, "UP 7&x=1" would split into two query values.
    portal().scenario({{"session", kUploadSession}, {"upload", {{"uploadSessionId", "UP 7&x=1"}}}});
    fs::remove(stateFile());
    auto c = wizardClient(base);
    log_->clear();
    const auto result = c->uploadFileData(report());
    ASSERT_TRUE(result) << log();
    // The result's message is the MD5 of the six bytes sent, the same sum that endUpload reports.
    EXPECT_EQ(*result, zyn::Value(zyn::Dict{{"status", "OK"}, {"message", kHelloMd5}}));
    const auto uploads = portal().journal("upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["part"], "uploadFile");
    // Just the last part of the Windows path is sent, not the folders.
    EXPECT_EQ(uploads[0]["filename"], "status report.txt");
    EXPECT_EQ(uploads[0]["type"], "application/octet-stream");
    EXPECT_EQ(uploads[0]["query"], json({{"uploadSessionId", {"UP 7&x=1"}}}));
    EXPECT_EQ(uploads[0]["md5"], kHelloMd5);
    // The upload call handles the session by itself: connect's three operations come before it and
    // release after it.
    EXPECT_EQ(portal().ops(), (std::vector<std::string>{"initialise", "setSessionMetaItem", "setSessionMetaItem",
                                                        "startUpload", "endUpload", "release"}));
    const auto ops = portal().journal("op");
    // Argument 0 is the session, so the upload's own arguments start at index 1.
    EXPECT_EQ(ops[3]["args"][1], json({"uploadType", "InstallReport"}));
    EXPECT_EQ(ops[4]["args"][1], json({"uploadSessionId", "UP 7&x=1"}));
    EXPECT_EQ(ops[4]["args"][2], json({"md5", kHelloMd5}));
    EXPECT_NE(log().find("\nUpload InstallReport " + report() + "\n"), std::string::npos) << log();
    EXPECT_TRUE(errors().empty()) << log();
  }
}

// Each case breaks the upload at a different point. The result is empty in all of them, and the
// file's content is sent just where the portal itself answers with 500.
TEST_F(TransferTest, UploadFailures) {
  struct Case {
    const char* name;
    json upload;       // the scenario's "upload"
    json startUpload;  // a reply of startUpload instead of the default, or null
    std::vector<std::string> errors;
    const char* debugLine;  // a DEBUG line expected, or nullptr
  };
  const std::string http = portal().httpBase();
  // A refusal by the portal is shown to the user with its text; the other causes leave a DEBUG
  // line at most. A destination must have a scheme, must not be a file or ftp address, must not
  // contain line breaks, and must not fall back to http when the portal is reached by https.
  const Case cases[] = {
      {"answer 500", {{"status", 500}, {"body", "disk full"}}, nullptr, {"ERROR: Error with upload disk full"}, nullptr},
      {"no url", json::object(), {{"result", {{"uploadSessionId", "U1"}}}}, {},
       "DEBUG: Error in startUpload resonse {'uploadSessionId': 'U1'}"},
      {"file scheme", {{"url", "file:///x"}}, nullptr, {}, "DEBUG: Exception in uploadFileData"},
      {"ftp scheme", {{"url", "ftp://127.0.0.1/up"}}, nullptr, {}, "DEBUG: Exception in uploadFileData"},
      {"http under https", {{"url", http + "/upload"}}, nullptr, {}, "DEBUG: Exception in uploadFileData"},
      {"line break", {{"url", "{base}/upload\r\nX-Injected: 1"}}, nullptr, {}, "DEBUG: Exception in uploadFileData"},
      {"no scheme", {{"url", "/upload"}}, nullptr, {}, "DEBUG: Exception in uploadFileData"},
      {"startUpload fault", json::object(), {{"fault", {{"code", 9}, {"message", "no uploads today"}}}}, {},
       "DEBUG: Exception in uploadFileData"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    json sc = {{"session", kUploadSession}, {"upload", k.upload}};
    // Without this entry the portal gives its default startUpload answer, built from the "upload"
    // part of the scenario.
    if (!k.startUpload.is_null()) sc["ops"] = {{"startUpload", k.startUpload}};
    portal().scenario(sc);
    fs::remove(stateFile());
    auto c = wizardClient(portal().httpsBase());
    log_->clear();
    EXPECT_FALSE(c->uploadFileData(report()));
    EXPECT_EQ(errors(), k.errors);
    if (k.debugLine) {
      EXPECT_NE(log().find(std::string(k.debugLine) + "\n"), std::string::npos) << log();
    }
    const auto ops = portal().ops();
    // Confirming an upload that did not succeed would tell the portal that the report is complete.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "endUpload"), 0);
    EXPECT_EQ(ops.back(), "release");
    // This case did reach the upload address, so the checks below for no request do not apply to
    // it.
    if (std::string(k.name) == "answer 500") continue;
    EXPECT_TRUE(portal().journal("upload").empty());
    // Looks at the raw requests as well, since one that failed before it counted as an upload
    // would be missing from the upload journal.
    for (const auto& r : portal().journal("http"))
      EXPECT_EQ(r["path"].get<std::string>().find("/upload"), std::string::npos);
  }
}

// The path names a link to a readable file in the same folder. The client must refuse it by its
// kind, as following it would have worked.
TEST_F(TransferTest, ALinkAtTheReportIsNotSent) {
  portal().scenario({{"session", kUploadSession}, {"upload", {{"uploadSessionId", "U1"}}}});
  fs::remove(stateFile());
  auto c = wizardClient(portal().httpsBase());
  // Taken before the rename, because calling report() again later would write to the report's
  // path.
  const std::string path = report();
  const fs::path desktop = dir_ / "host" / "drives" / "C" / "Users" / "Administrator" / "Desktop";
  fs::rename(desktop / "status report.txt", desktop / "other.txt");
  // The relative target is resolved from the link's own folder, so the link is valid.
  fs::create_symlink("other.txt", desktop / "status report.txt");
  log_->clear();
  EXPECT_FALSE(c->uploadFileData(path));
  EXPECT_TRUE(portal().journal("upload").empty());
  const auto ops = portal().ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "endUpload"), 0);
}

// A missing file is noticed before any session is opened, so the portal sees no request at all.
TEST_F(TransferTest, MissingReportMakesNoCall) {
  portal().scenario({{"session", kUploadSession}});
  auto c = wizardClient(portal().httpsBase());
  // Building the client already fetched the service description. Setting the scenario again clears
  // that from the journal, which must be entirely empty below.
  portal().scenario({{"session", kUploadSession}});
  log_->clear();
  EXPECT_FALSE(c->uploadFileData("C:\\Users\\Administrator\\Desktop\\missing.txt"));
  EXPECT_EQ(shownLines(), std::vector<std::string>{
                              "ERROR: Upload file skipped, C:\\Users\\Administrator\\Desktop\\missing.txt does not exist"});
  EXPECT_TRUE(portal().journal().empty());
  // Without a session the base client's upload fails before any call.
  UMDownloaderClient base(logger_, "C:\\Groundwork\\umc.dat", "", portal().httpsBase());
  // Again clears what building the second client left in the journal.
  portal().scenario({{"session", kUploadSession}});
  EXPECT_FALSE(base.uploadFileData(upInstallReport, report()));
  EXPECT_TRUE(portal().ops().empty());
}

// Checks which addresses count as a working portal. The answer is a plain yes or no; a success
// shows no line and a failure exactly one, with the address and the cause.
TEST_F(TransferTest, CheckConnection) {
  struct Case {
    const char* name;
    std::string base;
    std::string trustedRoots;  // empty: the portal's CA
    bool ok;
  };
  const std::string certs = GWK_PORTAL_CERTS;
  // Must outlive the loop, since one case relies on this port being refused.
  const ClosedPort closed;
  // The good certificate is accepted for localhost and for 127.0.0.1. The failures cover a
  // certificate for another host, an unknown authority, a refused connection, TLS spoken to a
  // plain port, and a server that answers without offering the service.
  const Case cases[] = {
      {"trusted certificate", portal().httpsBase(), "", true},
      {"plain http", portal().httpBase(), "", true},
      {"trusted by address", "https://127.0.0.1:" + std::to_string(portal().https()), "", true},
      {"wrong host", "https://localhost:" + std::to_string(portal().wronghost()), "", false},
      {"unknown CA", portal().httpsBase(), certs + "/other_ca.pem", false},
      {"closed port", "http://localhost:" + closed.text(), "", false},
      {"https to the http port", "https://localhost:" + std::to_string(portal().http()), "", false},
      {"not found", portal().httpsBase() + "/nothing", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Sets the trusted roots anew for each case, so that the foreign authority does not carry over
    // into the next.
    useHost(k.trustedRoots.empty() ? certs + "/ca.pem" : k.trustedRoots);
    log_->clear();
    EXPECT_EQ(CheckConnection(logger_, k.base), k.ok);
    const std::string url = k.base + "/wsdlPortal/services/QVXServiceV01?wsdl";
    EXPECT_NE(log().find("DEBUG: CheckConnection url: " + url + "\n"), std::string::npos);
    const auto shown = shownLines();
    if (k.ok) {
      EXPECT_TRUE(shown.empty()) << log();
    } else {
      ASSERT_EQ(shown.size(), 1u) << log();
      EXPECT_EQ(shown[0].rfind("ERROR: Error connecting to " + url + ": ", 0), 0u) << shown[0];
    }
  }
}

// A portal that sends a byte every half second is never silent for the stall limit; each
// call's deadline ends it as a connection error: the description, a SOAP call, an upload.
TEST_F(TransferTest, APortalThatTricklesMeetsTheCallsDeadline) {
  UMConfig config;
  // A limit on the whole call. The half-second bytes keep resetting the stall limit, so just this
  // one can end the call.
  config.transport.deadlineS = 2;
  auto prefs = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
  prefs->setDownloadLocation("D:\\Tarn_DVD");
  portal().scenario({{"session", kUploadSession}});
  GWKDownloaderClient c(logger_, prefs, GWKClientContext{true, true, "GWKHOST"}, portal().httpsBase(), config);
  // Connects while the portal still answers at full speed, so that the slow answers below hit the
  // intended calls alone.
  c.connect();
  const auto began = std::chrono::steady_clock::now();
  portal().scenario({{"session", kUploadSession}, {"wsdl", {{"trickle", 0.5}}}});
  // The connection check works without a client and has to be handed the transport limits itself.
  EXPECT_FALSE(CheckConnection(logger_, portal().httpsBase(), config.transport));
  EXPECT_NE(log().find("no complete answer within 2 s from localhost"), std::string::npos) << log();
  portal().scenario({{"session", kUploadSession}, {"ops", {{"getUpdateList", {{"trickle", 0.5}}}}}});
  try {
    c.getAvailableItems();
    ADD_FAILURE() << "no failure";
  } catch (const HttpError& e) {
    // False because no complete answer arrived, which lets callers treat a deadline like a lost
    // connection.
    EXPECT_FALSE(e.reached());
    EXPECT_STREQ(e.what(), "no complete answer within 2 s from localhost");
  }
  // Just the file transfer is slow: startUpload is answered, the upload runs into its deadline,
  // and release still goes out. That is why endUpload is missing from the operations below.
  portal().scenario({{"session", kUploadSession}, {"upload", {{"trickle", 0.5}, {"body", std::string(100, 'x')}}}});
  EXPECT_FALSE(c.uploadFileData(report()));
  EXPECT_EQ(portal().ops(),
            (std::vector<std::string>{"setSessionMetaItem", "setSessionMetaItem", "startUpload", "release"}))
      << log();
  // Three calls of two seconds each, not the minutes the answers would take.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  // The settings file sets the deadline; without one, calls have the default.
  SettingsFile file;
  // Covers both sources of the default: the settings file's when it names no limit, and the one in
  // a bare config, 120 seconds.
  EXPECT_EQ(UMConfigFromSettings(file).transport.deadlineS, kDefaultPortalCallTimeoutS);
  file.portal_call_timeout_s = 7;
  EXPECT_EQ(UMConfigFromSettings(file).transport.deadlineS, 7);
  EXPECT_EQ(UMConfig{}.transport.deadlineS, 120);
}

// The body is plain text and not XML, so the CR survives and both characters appear escaped,
// unlike in the fault messages of SOAP answers.
TEST_F(TransferTest, AnUploadErrorBodyStaysInItsLine) {
  portal().scenario({{"session", kUploadSession}, {"upload", {{"status", 500}, {"body", "down\r\nERROR: forged"}}}});
  auto c = wizardClient(portal().httpsBase());
  EXPECT_FALSE(c->uploadFileData(report()));
  EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Error with upload down\\r\\nERROR: forged"});
}

TEST_F(TransferTest, ProxyVariablesChangeNothing) {
  const ClosedPort closed;
  // The proxy address refuses connections, so a client that used it would fail both checks.
  const std::string proxy = "http://127.0.0.1:" + closed.text();
  const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  // The names cover both spellings, since libraries differ in which they read. They are removed at
  // the end so that later tests in the process do not see them.
  for (const char* n : names) ::setenv(n, proxy.c_str(), 1);
  EXPECT_TRUE(CheckConnection(logger_, portal().httpsBase())) << log();
  EXPECT_TRUE(CheckConnection(logger_, portal().httpBase())) << log();
  for (const char* n : names) ::unsetenv(n);
}

// A destination outside the allowed ranges is refused before any connection, so the portal's
// journal stays empty. Each refusal is also passed to the reporter.
TEST_F(TransferTest, DestinationsOutsideTheAllowedRanges) {
  std::vector<std::string> refused;
  // The reporter keeps a reference to a local list, so it has to be taken out again before this
  // test returns.
  zyn::platform::SetRefusedTrafficReporter([&](const std::string& l) { refused.push_back(l); });
  ::setenv("ZYN_NET_ALLOW", "10.9.0.5", 1);
  portal().scenario({});
  EXPECT_FALSE(CheckConnection(logger_, portal().httpsBase()));
  // Names both the host as written and the address it resolved to, as the ranges are compared with
  // the latter. It is checked here because building the client below is refused as well.
  EXPECT_EQ(refused, std::vector<std::string>{"http: localhost (127.0.0.1) is outside ZYN_NET_ALLOW"});
  EXPECT_TRUE(portal().journal().empty());
  EXPECT_THROW(UMDownloaderClient(logger_, "C:\\Groundwork\\umc.dat", "", portal().httpsBase()), HttpError);
  zyn::platform::SetRefusedTrafficReporter(nullptr);
}

// The constructor fetches the service description, so a client cannot exist without a portal that
// offers it.
TEST_F(TransferTest, ClientNeedsTheDescription) {
  struct Case {
    const char* name;
    std::string base;
  };
  const ClosedPort closed;
  // The last address has a NUL inside, and its length of 17 is given so that the string keeps the
  // part after it. Cut short, it would name a different host.
  const Case cases[] = {
      {"no portal", "http://localhost:" + closed.text()},
      {"no description there", portal().httpBase() + "/elsewhere"},
      {"not an address", "localhost:1"},
      {"a NUL", std::string("http://local\0host", 17)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases fail for different reasons, so just the common base type is required.
    EXPECT_THROW(UMDownloaderClient(logger_, "C:\\Groundwork\\umc.dat", "", k.base), std::runtime_error);
  }
}

// The portal's files, as the downloads fetch them: ranges, and each way a transfer can fail.
TEST_F(TransferTest, FilesByMode) {
  // The modes make the portal ignore a range, close the connection halfway, refuse, send an empty
  // body, or fall silent for four seconds, longer than the one-second limit set below.
  portal().scenario({{"files",
                      {{"a.bin", {{"size", 1000}}},
                       {"ignore.bin", {{"size", 1000}, {"mode", "ignore-range"}}},
                       {"half.bin", {{"size", 1000}, {"mode", "close-half"}}},
                       {"e403", {{"size", 10}, {"mode", "403"}}},
                       {"e404", {{"size", 10}, {"mode", "404"}}},
                       {"e500", {{"size", 10}, {"mode", "500"}}},
                       {"empty.bin", {{"size", 1000}, {"mode", "empty"}}},
                       {"stall.bin", {{"size", 1000}, {"mode", "stall"}, {"stall_seconds", 4}}}}}});
  // The value depends on the position, so a piece from the wrong offset does not match: byte 0 is
  // 0, byte 36 is 252 % 251 = 1, and byte 400 is 2800 % 251 = 39.
  auto bytes = [](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += static_cast<char>(i * 7 % 251);
    return s;
  };
  struct Case {
    const char* file;
    int from;  // the Range asked for; -1: none
    long status;  // 0: the transfer fails
    std::string body;
    const char* contentRange;
  };
  // Half is counted from the range asked for: from 600, 400 bytes remain and 200 arrive, so the
  // body ends at 800. A portal that ignores the range answers 200 with all 1000 bytes, and a
  // caller resuming at 400 has to tell that from a 206.
  const Case cases[] = {
      {"a.bin", -1, 200, bytes(0, 1000), nullptr},
      {"a.bin", 400, 206, bytes(400, 1000), "bytes 400-999/1000"},
      {"ignore.bin", 400, 200, bytes(0, 1000), nullptr},
      {"half.bin", 0, 0, bytes(0, 500), nullptr},
      {"half.bin", 600, 0, bytes(600, 800), nullptr},
      {"e403", 0, 403, "refused", nullptr},
      {"e404", 0, 404, "refused", nullptr},
      {"e500", 0, 500, "refused", nullptr},
      {"missing", 0, 404, "no such file", nullptr},
      {"empty.bin", 0, 200, "", nullptr},
      {"stall.bin", 0, 0, bytes(0, 500), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " " + std::to_string(k.from));
    HttpRequest req;
    req.url = portal().httpBase() + "/files/" + k.file;
    if (k.from >= 0) req.headers.push_back("Range: bytes=" + std::to_string(k.from) + "-");
    std::string got;
    // Returning true lets the transfer go on. What was passed in before a failure stays in the
    // buffer, which is how the partial bodies can be checked.
    req.sink = [&](std::string_view piece) {
      got.append(piece);
      return true;
    };
    HttpTransport transport;
    transport.stallTimeoutS = 1;
    try {
      const HttpResponse r = HttpPerform(req, transport);
      // A case marked 0 fails here too if the transfer ends without an exception, because a real
      // status is not 0.
      EXPECT_EQ(r.status, k.status);
      std::string range;
      for (const auto& [name, value] : r.headers)
        if (name == "Content-Range") range = value;
      EXPECT_EQ(range, k.contentRange ? k.contentRange : "");
    } catch (const HttpError& e) {
      EXPECT_EQ(k.status, 0) << e.what();
      // The server had begun to answer before these transfers broke off, unlike the deadline
      // failures, which report false.
      EXPECT_TRUE(e.reached());
    }
    // Compared as a plain condition so that a failure prints the length and not a thousand binary
    // bytes.
    EXPECT_TRUE(got == k.body) << got.size();
  }
  const auto requests = portal().journal("http");
  // One request for each case: a failed transfer is not repeated on its own, and the indexes below
  // match the order of the cases.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_FALSE(requests[0]["headers"].contains("Range"));
  EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=400-");
}

}  // namespace
}  // namespace groundwork::testing
