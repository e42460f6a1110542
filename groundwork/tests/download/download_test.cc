// Media downloads against the test portal: resume, the answers a transfer can meet, the MD5,
// cancel, the outcome kept in the preferences, and the unpacking of the three kinds of file.
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/tests/download/test_download.h"
#include "support/archive/Z7Util.h"
#include "support/archive/ZynZIP.h"

namespace groundwork::testing {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

const ojson kSession = {{"qvxSessionId", "SESS-dl-1"}};

// The portal's generated file: byte i is i*7 % 251.
std::string Generated(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

std::string Md5(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";  // the portal may write it in lower case
  std::string s;
  for (unsigned int i = 0; i < n; ++i) (s += hex[md[i] >> 4]) += hex[md[i] & 15];
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

ojson Item(const std::string& id, const std::string& name, std::size_t size, const std::string& md5) {
  return ojson{{"updateId", id}, {"baseFilename", name}, {"detailedRevision", "13.0.0.12"},
               {"type", "DVD"},  {"size", size},         {"md5", md5}};
}

// Keeps every progress value the page would have seen.
class RecordingClient : public GWKDownloaderClient {
 public:
  using GWKDownloaderClient::GWKDownloaderClient;
  void signalProgress(DownloadThread& t) override {
    GWKDownloaderClient::signalProgress(t);
    std::lock_guard lock(downloadLock());
    values.push_back(progress()._progressValue);
    statuses.push_back(progress()._downloadStatus);
  }
  std::vector<int> values;
  std::vector<std::string> statuses;
};

class DownloadTest : public DownloadHostTest {
 protected:
  std::unique_ptr<RecordingClient> client(int stallS = 300) {
    prefs_ = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs_->setDownloadLocation("D:\\Tarn_DVD");
    UMConfig config;
    config.downloadStallTimeoutS = stallS;
    return std::make_unique<RecordingClient>(logger_, prefs_, GWKClientContext{true, true, "GWKHOST"},
                                             portal().httpBase(), config);
  }
  fs::path partial(const std::string& id, const std::string& name) const { return D() / "Scratch" / id / name; }
  std::vector<json> fileRequests() {
    std::vector<json> out;
    for (const json& j : portal().journal("http"))
      if (j["path"].get<std::string>().rfind("/files/", 0) == 0) out.push_back(j);
    return out;
  }
  static std::string RangeOf(const json& request) {
    for (const auto& [k, v] : request["headers"].items())
      if (k == "Range") return v;
    return "";
  }
  void run(RecordingClient& c, const std::vector<std::string>& names) {
    c.connect();
    c.download(names);
    c.waitForDownloads();
  }
  std::shared_ptr<Preferences> prefs_;
};

TEST_F(DownloadTest, TransfersMeetTheirAnswers) {
  const std::size_t size = 300000;
  const std::string data = Generated(size), md5 = Md5(data);
  struct Case {
    const char* what;
    ojson file;
    std::size_t partialBytes;  // 0: no partial file
    int stallS;
    std::string md5;
    std::string error;        // Download_Error
    std::string firstRange;   // "" when no request is expected
    bool errorDuringLine;
    bool partialKept;
  };
  const std::string wrongMd5 = "00112233445566778899aabbccddeeff";
  // A ".bin" is no archive: "UnsupportedFormat" says that the transfer and the MD5 passed.
  const std::vector<Case> cases = {
      {"resume 40 %", {{"size", size}}, 120000, 300, md5, "UnsupportedFormat", "bytes=120000-", false, false},
      {"complete partial", {{"size", size}}, size, 300, md5, "UnsupportedFormat", "", false, false},
      {"fresh", {{"size", size}}, 0, 300, Upper(md5), "UnsupportedFormat", "bytes=0-", false, false},
      {"range ignored", {{"size", size}, {"mode", "ignore-range"}}, 120000, 300, md5, "UnsupportedFormat",
       "bytes=120000-", false, false},
      // Each answer brings half of the rest: the last byte never comes.
      {"closed half-way", {{"size", size}, {"mode", "close-half"}}, 0, 300, md5, "URL Error", "bytes=0-", true, true},
      {"empty bodies", {{"size", size}, {"mode", "empty"}}, 0, 300, md5, "URL Error", "bytes=0-", true, true},
      {"stall", {{"size", size}, {"mode", "stall"}, {"stall_seconds", 20}}, 0, 2, md5, "URL Error", "bytes=0-", true,
       true},
      {"404", {{"size", size}, {"mode", "404"}}, 0, 300, md5, "HTTP Error", "bytes=0-", true, true},
      {"500", {{"size", size}, {"mode", "500"}}, 1000, 300, md5, "HTTP Error", "bytes=1000-", true, true},
      {"403", {{"size", size}, {"mode", "403"}}, 0, 300, md5, "HTTP Error 403", "bytes=0-", false, true},
      {"wrong md5", {{"size", size}}, 0, 300, wrongMd5, "MD5Mismatch", "bytes=0-", false, false},
      {"206 from elsewhere", {{"size", size}, {"mode", "bad-range"}}, 1000, 300, md5, "HTTP Error", "bytes=1000-",
       true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(D() / "Scratch");
    fs::remove(stateFile());
    log_->clear();
    if (k.partialBytes) WriteFile(partial("U1", "R_1_DVD.bin"), data.substr(0, k.partialBytes));
    portal().scenario({{"session", kSession},
                       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, k.md5)})},
                       {"files", {{"R_1_DVD.bin", k.file}}}});
    auto c = client(k.stallS);
    run(*c, {"R_1_DVD.bin"});
    EXPECT_EQ(prefs_->getDownloadError(), k.error) << log();
    const auto requests = fileRequests();
    if (k.firstRange.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(RangeOf(requests[0]), k.firstRange);
    }
    EXPECT_EQ(logHas("Error during " + k.error), k.errorDuringLine) << log();
    EXPECT_EQ(fs::exists(partial("U1", "R_1_DVD.bin")), k.partialKept);
    const auto ops = portal().ops();
    const bool endCalled = std::find(ops.begin(), ops.end(), "endDownload") != ops.end();
    EXPECT_EQ(endCalled, !k.partialKept);
    if (k.partialBytes == 120000) {
      ASSERT_FALSE(c->values.empty());
      EXPECT_EQ(c->values.front(), 40);
    }
    EXPECT_FALSE(fs::exists(D() / "R_1_DVD"));
  }
}

TEST_F(DownloadTest, ClosedHalfWayResumesInTheSameThreadFromTheNewOffset) {
  const std::size_t size = 200000;
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(Generated(size)))})},
                     {"files", {{"R_1_DVD.bin", {{"size", size}, {"mode", "close-half"}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  EXPECT_EQ(prefs_->getDownloadError(), "URL Error") << log();
  const auto requests = fileRequests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(RangeOf(requests[0]), "bytes=0-");
  EXPECT_EQ(RangeOf(requests[1]), "bytes=100000-");
  EXPECT_EQ(RangeOf(requests[2]), "bytes=150000-");
  EXPECT_TRUE(c->progress()._finished);
}

TEST_F(DownloadTest, NothingBeyondTheClaimedSizeIsKept) {
  // The portal claims 1000 bytes; the server sends 300000.
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", 1000, Md5(Generated(1000)))})},
                     {"files", {{"R_1_DVD.bin", {{"size", 300000}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  // Stopped at the claimed size: the first 1000 bytes are the item itself.
  EXPECT_EQ(prefs_->getDownloadError(), "UnsupportedFormat") << log();
  EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(DownloadTest, AClosedPortIsAUrlError) {
  portal().scenario(
      {{"session", kSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", 10, "x")})},
       {"ops",
        {{"startDownload",
          {{"result", {{"qvxDownload", {{"updateId", "U1"}, {"downloadReference", "http://127.0.0.1:1/files/x"}}}}}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  EXPECT_EQ(prefs_->getDownloadError(), "URL Error");
  EXPECT_TRUE(logHas("URLError = : ")) << log();
  EXPECT_TRUE(logHas("Error during URL Error"));
}

TEST_F(DownloadTest, CancelKeepsThePartialFileAndANewClientResumes) {
  const std::size_t size = 400000;
  const std::string data = Generated(size);
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(data))})},
                     {"files", {{"R_1_DVD.bin", {{"size", size}, {"mode", "stall"}, {"stall_seconds", 60}}}}}});
  auto c = client();
  c->connect();
  c->download({"R_1_DVD.bin"});
  auto received = [&] {
    std::lock_guard lock(c->downloadLock());
    return c->runningThreads().empty() ? 0 : c->runningThreads()[0]->bytesread();
  };
  for (int i = 0; i < 2000 && received() < 200000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c->cancelDownloads();  // returns although the server still holds the connection open
  EXPECT_TRUE(c->runningThreads().empty());
  EXPECT_FALSE(c->progress()._finished);
  EXPECT_EQ(fs::file_size(partial("U1", "R_1_DVD.bin")), 200000u);
  EXPECT_EQ(c->activeDownloads(), std::vector<std::string>{"U1"});
  const auto ops = portal().ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "endDownload"), 0);
  c->disconnect();  // kept: a download is pending
  EXPECT_EQ(c->sessionId(), "SESS-dl-1");
  EXPECT_EQ(prefs_->getDownloadError(), "");
  c.reset();

  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(data))})},
                     {"files", {{"R_1_DVD.bin", {{"size", size}}}}}});
  auto again = client();
  run(*again, {"R_1_DVD.bin"});
  EXPECT_EQ(RangeOf(fileRequests().at(0)), "bytes=200000-");
  EXPECT_EQ(prefs_->getDownloadError(), "UnsupportedFormat");
  EXPECT_TRUE(again->activeDownloads().empty());
  EXPECT_FALSE(fs::exists(D() / "Scratch" / "U1"));
}

TEST_F(DownloadTest, TheFirstFailureOfARunIsKept) {
  const std::string data = Generated(5000);
  WriteFile(dir_ / "src" / "dvd" / "setup.ini", "[setup]\n");
  zyn::Compress((dir_ / "src" / "dvd").string(), (dir_ / "B.7z").string());
  const std::string sfx = ReadFile(dir_ / "B.7z");
  const ojson files = {{"A_1_DVD.bin", {{"size", 5000}}}, {"B_1_DVD.exe", {{"path", (dir_ / "B.7z").string()}}}};
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U1", "A_1_DVD.bin", 5000, "0000"),
                                               Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
                     {"files", files}});
  auto c = client();
  run(*c, {"A_1_DVD.bin", "B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "MD5Mismatch") << log();
  EXPECT_TRUE(logHas("MD5 Mismatch: id=U1 filesize=5000(expected=5000) md5=" + Upper(Md5(data)) + "(expected=0000)"));
  EXPECT_FALSE(fs::exists(partial("U1", "A_1_DVD.bin")));
  EXPECT_EQ(ReadFile(D() / "B_1_DVD" / "dvd" / "setup.ini"), "[setup]\n");
  EXPECT_TRUE(c->progress()._finished);
  EXPECT_FALSE(fs::exists(D() / "Scratch"));  // empty at the end: removed

  // A later run whose items all succeed leaves no code behind.
  fs::remove_all(D() / "B_1_DVD");
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
                     {"files", files}});
  auto again = client();
  run(*again, {"B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "") << log();
  EXPECT_TRUE(fs::exists(D() / "B_1_DVD" / "dvd" / "setup.ini"));

  // Present now: skipped, nothing required.
  auto third = client();
  run(*third, {"B_1_DVD.exe"});
  EXPECT_FALSE(third->progress()._downloadsRequired);
  EXPECT_TRUE(logHas("Download B_1_DVD.exe already exists (skipped)"));
}

TEST_F(DownloadTest, ProgressRisesToTheEndAndShowsTheExtraction) {
  WriteFile(dir_ / "src" / "dvd" / "setup.ini", std::string(3u << 20, 's'));
  zyn::Compress((dir_ / "src" / "dvd").string(), (dir_ / "B.7z").string(), 0);
  const std::string sfx = ReadFile(dir_ / "B.7z");
  // Listed twice: one transfer only.
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx)),
                                               Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
                     {"files", {{"B_1_DVD.exe", {{"path", (dir_ / "B.7z").string()}}}}}});
  auto c = client();
  run(*c, {"B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "") << log();
  EXPECT_EQ(fileRequests().size(), 1u);
  EXPECT_TRUE(logHas("WARNING: Download B_1_DVD.exe listed twice (skipped)"));
  ASSERT_GE(c->values.size(), 3u);
  EXPECT_TRUE(std::is_sorted(c->values.begin(), c->values.end()));
  EXPECT_EQ(c->values.back(), 100);
  EXPECT_EQ(c->statuses.front(), "Downloading");
  EXPECT_EQ(c->statuses.back(), "Extracting");
  const DownloadProgress p = c->progress();
  EXPECT_TRUE(p._finished);
  EXPECT_EQ(p._totalBytesToDo, static_cast<std::int64_t>(sfx.size()));
  EXPECT_EQ(p._totalSecondsToDo, 0);
}

TEST_F(DownloadTest, NamesThatAreNotPlainAreRefusedBeforeAnyRequest) {
  for (const char* name : {"..\\x.zip", ".zip", "a\\b.zip", "a/b.zip", "C:x.zip"}) {
    SCOPED_TRACE(name);
    portal().scenario({{"session", kSession}, {"updates", ojson::array({Item("U1", name, 10, "x")})}});
    auto c = client();
    run(*c, {name});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    const auto ops = portal().ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "startDownload"), 0);
    EXPECT_TRUE(fileRequests().empty());
  }
  for (const char* id : {"..", "a\\b", "."}) {
    SCOPED_TRACE(id);
    portal().scenario({{"session", kSession}, {"updates", ojson::array({Item(id, "R_1_DVD.zip", 10, "x")})}});
    auto c = client();
    run(*c, {"R_1_DVD.zip"});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    EXPECT_TRUE(fileRequests().empty());
  }
}

TEST_F(DownloadTest, DownloadExistsByNestedFoldersOrANonEmptyFolder) {
  auto c = client();
  EXPECT_FALSE(c->downloadExists("Roreruda_13.0.0_DVD.zip"));
  fs::create_directories(D() / "Roreruda" / "13.0.0" / "DVD");
  EXPECT_TRUE(c->downloadExists("Roreruda_13.0.0_DVD.zip"));
  EXPECT_FALSE(c->downloadExists("Velmar_DVD.zip"));
  fs::create_directories(D() / "Velmar_DVD");
  EXPECT_FALSE(c->downloadExists("Velmar_DVD.zip"));  // empty
  WriteFile(D() / "Velmar_DVD" / "setup.ini", "x");
  EXPECT_TRUE(c->downloadExists("Velmar_DVD.zip"));
  // Three parts, one missing: the folder of the whole stem decides.
  fs::create_directories(D() / "A" / "B");
  EXPECT_FALSE(c->downloadExists("A_B_C.zip"));
  WriteFile(D() / "A_B_C" / "f", "x");
  EXPECT_TRUE(c->downloadExists("A_B_C.zip"));
}

}  // namespace
}  // namespace groundwork::testing
