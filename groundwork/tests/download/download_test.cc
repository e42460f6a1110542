// Media downloads against the test portal: resume, the answers a transfer can meet, the MD5,
// cancel, the outcome kept in the preferences, and the unpacking of the three kinds of file.
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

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

// Runs the download client against a test portal and looks at what is left behind: the stored
// error code, the log, the requests the portal saw, and the files below the download location. A
// test gives the portal a scenario, builds a client, then calls connect(), download() and usually
// waitForDownloads(), the order that run() wraps. Bytes gather in Scratch/<id>/<name>, are checked
// by size and MD5, and are then unpacked under the item's name. Each new scenario starts a fresh
// request journal, while the preferences file, the scratch folder and unpacked items carry over
// between clients of one test.
const ojson kDownloadSession = {{"qvxSessionId", "SESS-dl-1"}};

// The portal's generated file: byte i is i*7 % 251.
std::string Generated(std::size_t n) {
  // The pattern repeats after 251 bytes, which divides none of the resume offsets used here, so
  // bytes appended at a wrong offset change the MD5. A shorter result is a prefix of a longer one,
  // which lets a test cut a partial file from the whole data.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// Writes the 16 digest bytes as 32 digits, high half first: the byte A3 hex becomes "a3".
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
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One entry of the portal's update list. Size and MD5 are what the portal claims; what the server
// really sends is set separately under "files", so a test can let the two disagree.
ojson Item(const std::string& id, const std::string& name, std::size_t size, const std::string& md5) {
  return ojson{{"updateId", id}, {"baseFilename", name}, {"detailedRevision", "13.0.0.12"},
               {"type", "DVD"},  {"size", size},         {"md5", md5}};
}

// Keeps every progress value the page would have seen.
class RecordingClient : public GWKDownloaderClient {
 public:
  using GWKDownloaderClient::GWKDownloaderClient;
  // The base class goes first, since it brings progress() up to date and the recorded values are
  // read from there. The lock covers the copy because download threads change the same progress.
  // Value and status are added together, so equal indexes belong to the same signal.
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
  // Replaces prefs_ as well, so anything a test wants to set in the preferences must be set after
  // this call. The preferences use the same file each time, which is how a later client meets what
  // an earlier one stored. The Windows path given here is the folder that D() names on disk.
  std::unique_ptr<RecordingClient> client(int stallS = 300) {
    prefs_ = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs_->setDownloadLocation("D:\\Tarn_DVD");
    UMConfig config;
    config.downloadStallTimeoutS = stallS;
    return std::make_unique<RecordingClient>(logger_, prefs_, GWKClientContext{true, true, "GWKHOST"},
                                             portal().httpBase(), config);
  }
  fs::path partial(const std::string& id, const std::string& name) const { return D() / "Scratch" / id / name; }
  // Keeps the transfers alone: the journal also holds other requests to the portal, and the
  // comparison at position 0 accepts only paths that start with the files folder.
  std::vector<json> fileRequests() {
    std::vector<json> out;
    for (const json& j : portal().journal("http"))
      if (j["path"].get<std::string>().rfind("/files/", 0) == 0) out.push_back(j);
    return out;
  }
  // Returns an empty string when the request had no such header, which differs from "bytes=0-",
  // the header that a fresh download sends.
  static std::string RangeOf(const json& request) {
    for (const auto& [k, v] : request["headers"].items())
      if (k == "Range") return v;
    return "";
  }
  // Waits until the download threads have ended, so a test may read values, files and preferences
  // afterwards without racing them. Tests that look at a running transfer call the steps
  // themselves.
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
  // One row gives the server's behaviour, what is on disk beforehand, and the marks the run must
  // leave. partialKept also decides whether the portal is told of the end, see the check on
  // endDownload below.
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
    // Without this a kept partial file, the saved state or old log lines of the previous row would
    // change the next one: a "fresh" row would start at an offset.
    fs::remove_all(D() / "Scratch");
    fs::remove(stateFile());
    log_->clear();
    if (k.partialBytes) WriteFile(partial("U1", "R_1_DVD.bin"), data.substr(0, k.partialBytes));
    portal().scenario({{"session", kDownloadSession},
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
    // endDownload tells the portal that the item is done with, so it may be sent only when there
    // is nothing left to resume.
    EXPECT_EQ(endCalled, !k.partialKept);
    if (k.partialBytes == 120000) {
      ASSERT_FALSE(c->values.empty());
      // Bytes already on disk count from the first signal: 120000 of 300000 is 40 %. The row where
      // the server ignores the range also begins at 40.
      EXPECT_EQ(c->values.front(), 40);
    }
    EXPECT_FALSE(fs::exists(D() / "R_1_DVD"));
  }
}

TEST_F(DownloadTest, ClosedHalfWayResumesInTheSameThreadFromTheNewOffset) {
  const std::size_t size = 200000;
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(Generated(size)))})},
       {"files", {{"R_1_DVD.bin", {{"size", size}, {"mode", "close-half"}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  EXPECT_EQ(prefs_->getDownloadError(), "URL Error") << log();
  const auto requests = fileRequests();
  // The number of retries is left open, but three requests are needed to show the moving offset.
  // Each answer carries half of the rest: 100000 of 200000, then 50000 of the remaining 100000, so
  // the third request starts at 150000. The end never comes, and the client gives up with "URL
  // Error".
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(RangeOf(requests[0]), "bytes=0-");
  EXPECT_EQ(RangeOf(requests[1]), "bytes=100000-");
  EXPECT_EQ(RangeOf(requests[2]), "bytes=150000-");
  EXPECT_TRUE(c->progress()._finished);
}

TEST_F(DownloadTest, NothingBeyondTheClaimedSizeIsKept) {
  // The portal claims 1000 bytes; the server sends 300000.
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", 1000, Md5(Generated(1000)))})},
       {"files", {{"R_1_DVD.bin", {{"size", 300000}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  // Stopped at the claimed size: the first 1000 bytes are the item itself.
  EXPECT_EQ(prefs_->getDownloadError(), "UnsupportedFormat") << log();
  // A single request shows that the client stopped at its limit and did not take the surplus for a
  // broken transfer to be tried again.
  EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(DownloadTest, AClosedPortIsAUrlError) {
  // The answer to startDownload is replaced so that the item's address points to a port where
  // nothing is expected to listen. Size and MD5 are placeholders here, since no byte arrives to be
  // compared with them.
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", 10, "x")})},
       {"ops",
        {{"startDownload",
          {{"result",
            {{"qvxDownload",
              {{"updateId", "U1"}, {"downloadReference", "http://127.0.0.1:1/files/x"}}}}}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  EXPECT_EQ(prefs_->getDownloadError(), "URL Error");
  EXPECT_TRUE(logHas("URLError = : ")) << log();
  EXPECT_TRUE(logHas("Error during URL Error"));
}

TEST_F(DownloadTest, CancelKeepsThePartialFileAndANewClientResumes) {
  const std::size_t size = 400000;
  const std::string data = Generated(size);
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(data))})},
       {"files", {{"R_1_DVD.bin", {{"size", size}, {"mode", "stall"}, {"stall_seconds", 60}}}}}});
  auto c = client();
  c->connect();
  c->download({"R_1_DVD.bin"});
  // The lock is needed because a download thread may still be starting or counting. Before the
  // first thread is there the count is 0. The lambda holds a reference to c and must not be called
  // after c.reset() below.
  auto received = [&] {
    std::lock_guard lock(c->downloadLock());
    return c->runningThreads().empty() ? 0 : c->runningThreads()[0]->bytesread();
  };
  // The server sends half of the 400000 bytes and then holds the connection, so 200000 is the most
  // that can arrive. The wait is bounded at 2000 * 10 ms = 20 seconds; if it runs out, the size
  // check below fails.
  for (int i = 0; i < 2000 && received() < 200000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c->cancelDownloads();  // returns although the server still holds the connection open
  EXPECT_TRUE(c->runningThreads().empty());
  EXPECT_FALSE(c->progress()._finished);
  EXPECT_EQ(fs::file_size(partial("U1", "R_1_DVD.bin")), 200000u);
  EXPECT_EQ(c->activeDownloads(), std::vector<std::string>{"U1"});
  const auto ops = portal().ops();
  // No end is reported to the portal, because the item stays active and will be resumed.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "endDownload"), 0);
  c->disconnect();  // kept: a download is pending
  EXPECT_EQ(c->sessionId(), "SESS-dl-1");
  EXPECT_EQ(prefs_->getDownloadError(), "");
  // The first client is gone before the second exists, so the resume at 200000 can rest only on
  // what was saved to disk.
  c.reset();

  portal().scenario({{"session", kDownloadSession},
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
  // "size" lets the server generate the pattern, "path" lets it send a real file. The second item
  // is a plain 7z archive under an ".exe" name.
  const ojson files = {{"A_1_DVD.bin", {{"size", 5000}}}, {"B_1_DVD.exe", {{"path", (dir_ / "B.7z").string()}}}};
  // The first item arrives complete but can never match "0000"; the second is good. The success of
  // the second must not wipe out the code of the first, and the failure of the first must not keep
  // the second from being unpacked.
  portal().scenario({{"session", kDownloadSession},
                     {"updates", ojson::array({Item("U1", "A_1_DVD.bin", 5000, "0000"),
                                               Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
                     {"files", files}});
  auto c = client();
  run(*c, {"A_1_DVD.bin", "B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "MD5Mismatch") << log();
  EXPECT_TRUE(logHas("MD5 Mismatch: id=U1 filesize=5000(expected=5000) md5=" + Upper(Md5(data)) + "(expected=0000)"));
  EXPECT_FALSE(fs::exists(partial("U1", "A_1_DVD.bin")));
  // An ".exe" item is unpacked into a folder named after its stem. The archive brings its own top
  // folder "dvd", which explains the extra level.
  EXPECT_EQ(ReadFile(D() / "B_1_DVD" / "dvd" / "setup.ini"), "[setup]\n");
  EXPECT_TRUE(c->progress()._finished);
  EXPECT_FALSE(fs::exists(D() / "Scratch"));  // empty at the end: removed

  // A later run whose items all succeed leaves no code behind.
  fs::remove_all(D() / "B_1_DVD");
  portal().scenario({{"session", kDownloadSession},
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
  // Three MiB make the transfer long enough for several progress signals before the unpacking
  // begins.
  WriteFile(dir_ / "src" / "dvd" / "setup.ini", std::string(3u << 20, 's'));
  zyn::Compress((dir_ / "src" / "dvd").string(), (dir_ / "B.7z").string(), 0);
  const std::string sfx = ReadFile(dir_ / "B.7z");
  // Listed twice: one transfer only.
  portal().scenario({{"session", kDownloadSession},
                     {"updates", ojson::array({Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx)),
                                               Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
                     {"files", {{"B_1_DVD.exe", {{"path", (dir_ / "B.7z").string()}}}}}});
  auto c = client();
  run(*c, {"B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "") << log();
  EXPECT_EQ(fileRequests().size(), 1u);
  EXPECT_TRUE(logHas("WARNING: Download B_1_DVD.exe listed twice (skipped)"));
  // An assertion rather than an expectation, since front() and back() below are undefined on an
  // empty vector.
  ASSERT_GE(c->values.size(), 3u);
  EXPECT_TRUE(std::is_sorted(c->values.begin(), c->values.end()));
  EXPECT_EQ(c->values.back(), 100);
  EXPECT_EQ(c->statuses.front(), "Downloading");
  EXPECT_EQ(c->statuses.back(), "Extracting");
  const DownloadProgress p = c->progress();
  EXPECT_TRUE(p._finished);
  // The duplicate entry must not count in the sum, or the progress could reach no more than half.
  EXPECT_EQ(p._totalBytesToDo, static_cast<std::int64_t>(sfx.size()));
  EXPECT_EQ(p._totalSecondsToDo, 0);
}

// Another file renamed over the download once its MD5 has passed, before the unpacking: what
// is unpacked is the file that was checked.
TEST_F(DownloadTest, AFileSwappedInAfterTheMD5CheckIsNotUnpacked) {
  // Hooks into the signal that announces the unpacking, which comes after the MD5 check, and puts
  // another file in the place of the checked one. A client that opened the file again by its name
  // would then unpack the wrong content.
  struct Swapping : RecordingClient {
    using RecordingClient::RecordingClient;
    void signalProgress(DownloadThread& t) override {
      RecordingClient::signalProgress(t);
      // The base call has just recorded the current status, so back() belongs to this signal. The
      // flag allows one swap only: after the rename the source is gone and a second one would
      // throw.
      if (swapped || statuses.back() != "Extracting") return;
      swapped = true;
      fs::rename(from, to);
    }
    fs::path from, to;
    bool swapped = false;
  };
  // Gives both formats the same result on disk. A zip is unpacked at the download location and so
  // names B_1_DVD itself; the 7z is unpacked into a folder of that name and starts at "dvd".
  const auto archiveOf = [&](bool zip, const fs::path& archive, const std::string& content) {
    if (zip) {
      zyn::ZipFile z(archive.string(), "w");
      z.writestr("B_1_DVD/dvd/setup.ini", content);
      z.close();
      return;
    }
    fs::remove_all(dir_ / "src");
    WriteFile(dir_ / "src" / "dvd" / "setup.ini", content);
    zyn::Compress((dir_ / "src" / "dvd").string(), archive.string());
  };
  for (const char* name : {"B_1_DVD.exe", "B_1_DVD.zip"}) {
    SCOPED_TRACE(name);
    const bool zip = fs::path(name).extension() == ".zip";
    const fs::path good = dir_ / (std::string("good") + (zip ? ".zip" : ".7z"));
    // The replacement lies below the download location, like the file it will displace, so the
    // rename stays on one drive. The folder has to be created before the archive is written into
    // it.
    const fs::path evil = D() / (std::string("evil") + (zip ? ".zip" : ".7z"));
    fs::remove(good);
    fs::remove(evil);
    archiveOf(zip, good, "[setup]\n");
    fs::create_directories(D());
    archiveOf(zip, evil, "[evil]\n");
    const std::string bytes = ReadFile(good);
    portal().scenario({{"session", kDownloadSession},
                       {"updates", ojson::array({Item("U2", name, bytes.size(), Md5(bytes))})},
                       {"files", {{name, {{"path", good.string()}}}}}});
    // Repeats the steps of client(), which can return only a RecordingClient and not the derived
    // type needed here.
    prefs_ = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs_->setDownloadLocation("D:\\Tarn_DVD");
    Swapping c(logger_, prefs_, GWKClientContext{true, true, "GWKHOST"}, portal().httpBase(),
               UMConfig{});
    c.from = evil;
    c.to = partial("U2", name);
    run(c, {name});
    EXPECT_TRUE(c.swapped);
    EXPECT_EQ(prefs_->getDownloadError(), "") << log();
    EXPECT_EQ(ReadFile(D() / "B_1_DVD" / "dvd" / "setup.ini"), "[setup]\n");
    // Both names have the stem B_1_DVD. If the folder stayed, the zip round would find the item
    // present and skip it without a swap.
    fs::remove_all(D() / "B_1_DVD");
  }
}

TEST_F(DownloadTest, NamesThatAreNotPlainAreRefusedBeforeAnyRequest) {
  // The name becomes a file in the scratch folder and its stem a folder beside it, so separators,
  // a drive prefix and an empty stem cannot be accepted.
  for (const char* name : {"..\\x.zip", ".zip", "a\\b.zip", "a/b.zip", "C:x.zip"}) {
    SCOPED_TRACE(name);
    portal().scenario(
        {{"session", kDownloadSession}, {"updates", ojson::array({Item("U1", name, 10, "x")})}});
    auto c = client();
    run(*c, {name});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    const auto ops = portal().ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "startDownload"), 0);
    EXPECT_TRUE(fileRequests().empty());
  }
  // The update id is used as a folder name below Scratch, so the same care applies to it: ".."
  // would lead out of Scratch, and "." would be Scratch itself.
  for (const char* id : {"..", "a\\b", "."}) {
    SCOPED_TRACE(id);
    portal().scenario({{"session", kDownloadSession},
                       {"updates", ojson::array({Item(id, "R_1_DVD.zip", 10, "x")})}});
    auto c = client();
    run(*c, {"R_1_DVD.zip"});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    EXPECT_TRUE(fileRequests().empty());
  }
}

// A round's fields start afresh: after an MD5 error a restarted round is not finished while
// its thread runs, nor is a round whose first item failed before the second had started.
TEST_F(DownloadTest, ARoundIsFinishedOnlyWhenAllItsThreadsEnded) {
  const std::size_t size = 300000;
  const std::string md5 = Md5(Generated(size));
  const ojson stalling = {{"size", size}, {"mode", "stall"}, {"stall_seconds", 60}};
  portal().scenario({{"session", kDownloadSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, "00")})},
                     {"files", {{"R_1_DVD.bin", {{"size", size}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin"});
  EXPECT_EQ(prefs_->getDownloadError(), "MD5Mismatch");
  EXPECT_TRUE(c->progress()._finished);
  // Restart Download: the same client, a transfer that takes its time.
  portal().scenario({{"session", kDownloadSession},
                     {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, md5)})},
                     {"files", {{"R_1_DVD.bin", stalling}}}});
  // Called without waiting, so the stalled thread is still running when the progress is read. A
  // finished flag left over from the failed round would be seen here.
  c->download({"R_1_DVD.bin"});
  EXPECT_FALSE(c->progress()._finished);
  EXPECT_EQ(c->progress()._totalItems, 0);  // nothing of the last round
  // Ends the stalled transfer before the portal gets its next scenario; waiting for it instead
  // would take up to the server's 60 seconds.
  c->cancelDownloads();

  // Two items; the first fails at once while the portal takes two seconds to start the second.
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates",
        ojson::array({Item("U1", "A_1_DVD.bin", size, md5), Item("U2", "B_1_DVD.bin", size, md5)})},
       {"files", {{"A_1_DVD.bin", {{"size", size}, {"mode", "404"}}}, {"B_1_DVD.bin", stalling}}},
       {"ops",
        {{"startDownload",
          ojson::array(
              {{{"result",
                 {{"qvxDownload",
                   {{"updateId", "U1"},
                    {"downloadReference", portal().httpBase() + "/files/A_1_DVD.bin"}}}}}},
               {{"stall", 2},
                {"result",
                 {{"qvxDownload",
                   {{"updateId", "U2"},
                    {"downloadReference", portal().httpBase() + "/files/B_1_DVD.bin"}}}}}}})}}}});
  auto two = client();
  two->connect();
  two->download({"A_1_DVD.bin", "B_1_DVD.bin"});
  // Confirms that the intended overlap took place. Without this line in the log, the check of the
  // finished flag below would prove nothing.
  EXPECT_TRUE(logHas("signalFinished DL Thread U1 err=HTTP Error")) << log();
  EXPECT_FALSE(two->progress()._finished);
  two->cancelDownloads();
}

// The round ends with "Unknown" when it gets none of what was chosen; what is unpacked already
// counts as got.
TEST_F(DownloadTest, ChosenItemsThatAreNotOfferedAreAFailure) {
  struct Case {
    const char* what;
    ojson updates;
    std::vector<std::string> chosen;
    bool unpacked;
    std::string error;
    const char* line;
  };
  // An item missing from the offer is a failure unless its folder is already unpacked, and an
  // empty choice is none. In the four rows nothing is left to transfer, so no download is required
  // in the failing ones either.
  const std::vector<Case> cases = {
      {"nothing offered", ojson::array(), {"R_1_DVD.zip"}, false, "Unknown",
       "ERROR: Download R_1_DVD.zip is not offered by the portal"},
      {"another item offered", ojson::array({Item("U9", "Other_1_DVD.zip", 10, "x")}), {"R_1_DVD.zip"}, false,
       "Unknown", "ERROR: Download R_1_DVD.zip is not offered by the portal"},
      {"nothing offered, unpacked", ojson::array(), {"R_1_DVD.zip"}, true, "", "already exists (skipped)"},
      {"nothing chosen", ojson::array({Item("U1", "R_1_DVD.zip", 10, "x")}), {}, false, "", "Download items: []"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(D() / "R_1_DVD");
    // One file is enough: a folder with the stem's name counts as unpacked when it is not empty.
    if (k.unpacked) WriteFile(D() / "R_1_DVD" / "setup.exe", "MZ");
    log_->clear();
    portal().scenario({{"session", kDownloadSession}, {"updates", k.updates}});
    auto c = client();
    // Set after client(), which replaces prefs_. Two of the rows expect an empty code, so
    // download() has to clear what it finds.
    prefs_->setDownloadError(std::string("MD5Mismatch"));  // a stale code of an earlier run
    run(*c, k.chosen);
    EXPECT_EQ(prefs_->getDownloadError(), k.error);
    EXPECT_TRUE(logHas(k.line)) << log();
    EXPECT_FALSE(c->progress()._downloadsRequired);
  }
}

// A failure while the round starts ends the page with its code, never "Downloading 0 items";
// the cancelled client then starts nothing, and says so.
TEST_F(DownloadTest, AFailedStartEndsTheRoundWithItsCode) {
  const ojson items = ojson::array({Item("U1", "R_1_DVD.bin", 10, "x")});
  struct Case {
    const char* what;
    ojson ops;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"update list fault", {{"getUpdateList", {{"fault", {{"code", 500}, {"message", "list down"}}}}}}, "Unknown"},
      {"update list unreachable", {{"getUpdateList", {{"http", 200}, {"stall", 4}}}}, "URL Error"},
      {"start refused", {{"startDownload", {{"fault", {{"code", 7}, {"message", "no"}}}}}}, "Unknown"},
      {"start answered with HTTP 500", {{"startDownload", {{"http", 500}, {"body", "down"}}}}, "Unknown"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log_->clear();
    UMConfig config;
    config.transport.stallTimeoutS = 1;  // "unreachable": the answer never comes
    prefs_ = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs_->setDownloadLocation("D:\\Tarn_DVD");
    portal().scenario({{"session", kDownloadSession}, {"updates", items}});
    RecordingClient c(logger_, prefs_, GWKClientContext{true, true, "GWKHOST"}, portal().httpBase(), config);
    c.connect();
    // The failing answers are put in place only after connect(), so that download() is the call
    // that meets them.
    portal().scenario({{"session", kDownloadSession}, {"updates", items}, {"ops", k.ops}});
    // There is no waitForDownloads() here: the round must already be finished, with its code
    // stored, when download() returns.
    c.download({"R_1_DVD.bin"});
    EXPECT_TRUE(c.progress()._finished);
    EXPECT_EQ(prefs_->getDownloadError(), k.error) << log();
    EXPECT_TRUE(logHas("ERROR: Exception download")) << log();
    // Restart Download with this client: nothing starts, and the round says why.
    portal().scenario({{"session", kDownloadSession}, {"updates", items}});
    // Clears the code of the first attempt; otherwise the "Unknown" below could be left over from
    // it. The same client is used on purpose, since its cancelled state is what is being checked.
    prefs_->setDownloadError(std::nullopt);
    c.download({"R_1_DVD.bin"});
    EXPECT_TRUE(c.progress()._finished);
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    EXPECT_TRUE(logHas("ERROR: Downloads of this client were cancelled: no download is started"));
    EXPECT_TRUE(fileRequests().empty());
  }
}

// Items the client cannot take: a size the sums would not hold, the scratch folder's name.
TEST_F(DownloadTest, ItemsWithImpossibleSizesOrTheScratchFoldersNameAreRefused) {
  struct Case {
    const char* what;
    ojson item;
    const char* line;
  };
  ojson huge = Item("U1", "R_1_DVD.zip", 0, "x");
  // Sent as text because a reader that goes through a double would round it to 2^53 and accept it.
  huge["size"] = "9007199254740993";  // 2^53 + 1
  ojson negative = Item("U1", "R_1_DVD.zip", 0, "x");
  negative["size"] = -5;
  ojson wide = Item("U1", "R_1_DVD.zip", 0, "x");
  // The largest unsigned 64-bit number. It does not fit a signed one, where it could turn into -1.
  wide["size"] = "18446744073709551615";
  const std::vector<Case> cases = {
      {"above 2^53", huge, "its announced size 9007199254740993 is not a size from 0 to 2^53 bytes"},
      {"negative", negative, "its announced size -5 is not a size"},
      {"beyond 64 bits", wide, "its announced size '18446744073709551615' is not a size"},
      {"Scratch.zip", Item("U1", "Scratch.zip", 10, "x"), "or name the scratch folder"},
      {"scratch.EXE", Item("U1", "scratch.EXE", 10, "x"), "or name the scratch folder"},
      {"stem with a trailing dot", Item("U1", "Scratch..zip", 10, "x"), "or name the scratch folder"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log_->clear();
    // Another item's partial download stays where it is.
    WriteFile(partial("U7", "Other_1_DVD.zip"), "partial");
    portal().scenario({{"session", kDownloadSession}, {"updates", ojson::array({k.item})}});
    auto c = client();
    run(*c, {k.item["baseFilename"].get<std::string>()});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown");
    EXPECT_TRUE(logHas(k.line)) << log();
    const auto ops = portal().ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "startDownload"), 0);
    EXPECT_EQ(ReadFile(partial("U7", "Other_1_DVD.zip")), "partial");
  }
  // 2^53 itself is a size; the sums of several such items stay exact.
  ojson a = Item("U1", "A_1_DVD.bin", 0, "x"), b = Item("U2", "B_1_DVD.bin", 0, "x");
  // The largest size that is accepted. Two of them add up to 2^54, which the progress must show to
  // the byte; the server really has 3 MiB for each and stalls.
  a["size"] = b["size"] = std::int64_t{1} << 53;
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({a, b})},
       {"files",
        {{"A_1_DVD.bin", {{"size", 3 << 20}, {"mode", "stall"}, {"stall_seconds", 60}}},
         {"B_1_DVD.bin", {{"size", 3 << 20}, {"mode", "stall"}, {"stall_seconds", 60}}}}}});
  auto c = client();
  c->connect();
  c->download({"A_1_DVD.bin", "B_1_DVD.bin"});
  // The sum is complete only when both threads have reported, so the loop polls for up to 500 * 10
  // ms = 5 seconds and leaves the verdict to the check after it.
  for (int i = 0; i < 500 && c->progress()._totalBytesToDo != (std::int64_t{1} << 54); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c->progress()._totalBytesToDo, std::int64_t{1} << 54);
  c->cancelDownloads();
}

// A failed unpacking is downloaded again by Restart Download, not taken for the item.
TEST_F(DownloadTest, AFailedUnpackingIsFetchedAgain) {
  // Returns the archive's path and bytes. The entries are stored without compression, so their
  // text can be found and altered in the finished file.
  auto archive = [&](bool damaged) {
    const fs::path at = dir_ / (damaged ? "bad.zip" : "good.zip");
    {
      zyn::ZipFile zip(at.string(), "w");
      zip.writestr("Roreruda/13.0.0/DVD/setup.exe", "MZ setup", zyn::ZIP_STORED);
      zip.writestr("Roreruda/13.0.0/DVD/readme.txt", "the readme of the media", zyn::ZIP_STORED);
      zip.close();
    }
    std::string bytes = ReadFile(at);
    // Flips one bit in the last "readme of", which is in the content and not in an entry name: the
    // "d" becomes "D" and the entry's checksum no longer fits. The portal's MD5 is taken from the
    // damaged bytes, so the transfer passes and the unpacking is what fails.
    if (damaged) bytes[bytes.rfind("readme of") + 3] ^= 0x20;
    WriteFile(at, bytes);
    return std::make_pair(at, bytes);
  };
  // The damaged archive comes first. One request in the second round shows that its download was
  // not kept and reused, and that no half-unpacked folder passed for the item.
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged);
    const auto [at, bytes] = archive(damaged);
    portal().scenario({{"session", kDownloadSession},
                       {"updates", ojson::array({Item("U1", "Roreruda_13.0.0_DVD.zip", bytes.size(),
                                                      Md5(bytes))})},
                       {"files", {{"Roreruda_13.0.0_DVD.zip", {{"path", at.string()}}}}}});
    auto c = client();
    run(*c, {"Roreruda_13.0.0_DVD.zip"});
    EXPECT_EQ(prefs_->getDownloadError(), damaged ? "ExtractError" : "") << log();
    EXPECT_EQ(c->downloadExists("Roreruda_13.0.0_DVD.zip"), !damaged);
    EXPECT_EQ(fileRequests().size(), 1u);
  }
  EXPECT_EQ(ReadFile(D() / "Roreruda" / "13.0.0" / "DVD" / "readme.txt"), "the readme of the media");
}

// What the portal names and says reaches the log on one line.
TEST_F(DownloadTest, LineBreaksFromThePortalStayInTheirLine) {
  // A log that wrote this as it came would gain a line that looks like the client's own error. The
  // text is tried in a file name and in a download address.
  const std::string forged = "\r\nERROR: forged line";
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", 10, "x"),
                                 Item("U2", "R_1_DVD.bin" + forged, 10, "x")})},
       {"ops",
        {{"startDownload",
          {{"result",
            {{"qvxDownload",
              {{"updateId", "U1"}, {"downloadReference", "http://a" + forged + "/f"}}}}}}}}}});
  auto c = client();
  run(*c, {"R_1_DVD.bin", "R_1_DVD.bin" + forged});
  // The second name came back with LF alone (XML reads CR LF so): not the chosen one.
  EXPECT_EQ(prefs_->getDownloadError(), "Unknown") << log();
  // The backslash and the "n" are two characters in the log. The checks after this one make sure
  // that no raw line feed before the forged text and no carriage return is left.
  EXPECT_TRUE(logHas("ERROR: URLError = : address refused: http://a\\nERROR: forged line/f")) << log();
  EXPECT_EQ(log().find("\nERROR: forged"), std::string::npos) << log();
  EXPECT_EQ(log().find('\r'), std::string::npos);
  EXPECT_TRUE(logHas("\\r\\nERROR: forged line")) << log();
}

TEST_F(DownloadTest, DownloadExistsByNestedFoldersOrANonEmptyFolder) {
  auto c = client();
  EXPECT_FALSE(c->downloadExists("Roreruda_13.0.0_DVD.zip"));
  // The stem is split at its underscores into nested folders: Roreruda_13.0.0_DVD becomes
  // Roreruda/13.0.0/DVD. In this form an empty last folder is enough, whereas a single folder with
  // the name of the stem must have something in it.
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

// A partial download that is a link, or a link on the way to it, is refused before any
// byte is written or read: nothing beside the download location changes, and the round
// ends with a failure, not with a finished download.
TEST_F(DownloadTest, LinksAtThePartialDownloadAreRefused) {
  const std::size_t size = 300000;
  const std::string data = Generated(size);
  struct Case {
    const char* what;
    const char* mode;  // of the server
    std::function<void()> plant;
  };
  // The link is planted at the place where the client will look for a partial file. The rows lead
  // to canary(), a folder outside the download location that must stay as it is.
  const fs::path at = partial("U1", "R_1_DVD.bin");
  const std::vector<Case> cases = {
      {"symbolic link, resumed", "", [&] { fs::create_symlink(canary() / "R_1_DVD.bin", at); }},
      {"symbolic link, whole file sent", "ignore-range", [&] { fs::create_symlink(canary() / "R_1_DVD.bin", at); }},
      {"symbolic link to a missing file", "", [&] { fs::create_symlink(canary() / "new.bin", at); }},
      {"complete file behind a symbolic link", "",
       [&] {
         WriteFile(canary() / "whole.bin", data);
         fs::create_symlink(canary() / "whole.bin", at);
       }},
      {"hard link", "ignore-range", [&] { fs::create_hard_link(canary() / "R_1_DVD.bin", at); }},
      {"link at the item's folder", "",
       [&] {
         fs::remove_all(at.parent_path());
         fs::create_directory_symlink(canary(), at.parent_path());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(D() / "Scratch");
    fs::remove_all(canary());
    fs::create_directories(S());
    WriteFile(canary() / "R_1_DVD.bin", data.substr(0, 120000));
    WriteFile(canary() / "keep.txt", "keep");
    k.plant();
    // Taken after plant(), because a row may add files to the folder itself. Clearing both places
    // first keeps the rows apart.
    const auto before = Listing(canary());
    log_->clear();
    ojson file = {{"size", size}};
    // The mode is passed on only when the string is not empty; otherwise the server behaves
    // normally and honours the range.
    if (*k.mode) file["mode"] = k.mode;
    portal().scenario({{"session", kDownloadSession},
                       {"updates", ojson::array({Item("U1", "R_1_DVD.bin", size, Md5(data))})},
                       {"files", {{"R_1_DVD.bin", file}}}});
    auto c = client();
    run(*c, {"R_1_DVD.bin"});
    EXPECT_EQ(prefs_->getDownloadError(), "Unknown") << log();
    EXPECT_TRUE(logHas("ERROR: Cannot use the download D:\\Tarn_DVD\\Scratch\\U1\\R_1_DVD.bin")) << log();
    EXPECT_EQ(Listing(canary()), before);
    EXPECT_TRUE(fileRequests().empty());
  }
}

// A plain archive whose top folder is a link already in the download location (the nested
// layout's first folder) is not unpacked through it.
TEST_F(DownloadTest, ALinkInTheDownloadLocationStopsThePlainUnpacking) {
  const fs::path at = dir_ / "nested.zip";
  {
    zyn::ZipFile zip(at.string(), "w");
    zip.writestr("Roreruda/13.0.0/DVD/setup.exe", "MZ setup");
    zip.writestr("Roreruda/13.0.0/DVD/readme.txt", "the readme");
    zip.close();
  }
  const std::string bytes = ReadFile(at);
  // Gives the link a believable target: a folder with another version in it. Unpacking through the
  // link would add 13.0.0 beside it, which the comparison of the listings would show.
  WriteFile(canary() / "12.0.0" / "DVD" / "setup.exe", "another item");
  fs::create_directory_symlink(canary(), D() / "Roreruda");
  const auto before = Listing(canary());
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "Roreruda_13.0.0_DVD.zip", bytes.size(), Md5(bytes))})},
       {"files", {{"Roreruda_13.0.0_DVD.zip", {{"path", at.string()}}}}}});
  auto c = client();
  run(*c, {"Roreruda_13.0.0_DVD.zip"});
  EXPECT_EQ(prefs_->getDownloadError(), "ExtractError") << log();
  EXPECT_TRUE(logHas("ERROR: Error during unzipping; delete target dir")) << log();
  EXPECT_EQ(Listing(canary()), before);
  EXPECT_FALSE(c->downloadExists("Roreruda_13.0.0_DVD.zip"));
  // The failed unpacking must clear its own staging folder, yet leave the link alone, since it was
  // there before.
  EXPECT_TRUE(staging().empty());
  EXPECT_TRUE(fs::is_symlink(D() / "Roreruda"));
}

// A wizard killed while it unpacks leaves nothing under the item's name; the next run
// takes the complete download it left, unpacks it again and only then reports success.
TEST_F(DownloadTest, AKilledUnpackingIsUnpackedAgainByTheNextRun) {
  const std::string big(3u << 20, 'b');
  const fs::path at = dir_ / "media.zip";
  {
    zyn::ZipFile zip(at.string(), "w");
    // The order of the entries matters: setup.exe is small and gets written, big.bin exceeds the
    // limit set below and ends the process, and readme.txt is never reached. Storing without
    // compression keeps big.bin at its full 3 MiB.
    zip.writestr("Roreruda/13.0.0/DVD/setup.exe", "MZ setup", zyn::ZIP_STORED);
    zip.writestr("Roreruda/13.0.0/DVD/data/big.bin", big, zyn::ZIP_STORED);
    zip.writestr("Roreruda/13.0.0/DVD/readme.txt", "the readme", zyn::ZIP_STORED);
    zip.close();
  }
  const std::string bytes = ReadFile(at);
  const fs::path download = partial("U1", "Roreruda_13.0.0_DVD.zip");
  WriteFile(download, bytes);  // the transfer had ended

  // The unpacking dies with the process half-way: files of more than 1 MiB kill it.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writing a file beyond 1 MiB raises SIGXFSZ, whose default action ends the process at once,
    // without cleanup. The action is reset in case the signal was ignored on entry. This happens
    // in the child only, so the limit does not touch the test itself.
    struct rlimit limit {1u << 20, 1u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_DFL);
    // If the unpacking does return, the child leaves through _exit() with status 0, running no
    // handlers of the test program, and the parent's check for the signal fails.
    ExtractDownload(logger_, "D:\\Tarn_DVD\\Scratch\\U1\\Roreruda_13.0.0_DVD.zip", "D:\\Tarn_DVD\\Roreruda_13.0.0_DVD",
                    "D:\\Tarn_DVD");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // The killed process leaves one staging folder and nothing under the item's name, neither nested
  // nor as a single folder, so the half-unpacked state cannot be taken for the item. The download
  // is untouched and can be used again.
  EXPECT_EQ(staging().size(), 1u);
  EXPECT_FALSE(fs::exists(D() / "Roreruda"));
  EXPECT_FALSE(fs::exists(D() / "Roreruda_13.0.0_DVD"));
  EXPECT_EQ(ReadFile(download), bytes);

  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "Roreruda_13.0.0_DVD.zip", bytes.size(), Md5(bytes))})},
       {"files", {{"Roreruda_13.0.0_DVD.zip", {{"path", at.string()}}}}}});
  auto c = client();
  EXPECT_FALSE(c->downloadExists("Roreruda_13.0.0_DVD.zip"));
  run(*c, {"Roreruda_13.0.0_DVD.zip"});
  EXPECT_EQ(prefs_->getDownloadError(), "") << log();
  EXPECT_TRUE(fileRequests().empty());  // the complete file was taken as it was
  EXPECT_EQ(ReadFile(D() / "Roreruda" / "13.0.0" / "DVD" / "data" / "big.bin"), big);
  EXPECT_EQ(ReadFile(D() / "Roreruda" / "13.0.0" / "DVD" / "readme.txt"), "the readme");
  // The next run also clears the staging folder that the killed one left, not merely its own.
  EXPECT_TRUE(staging().empty());
  EXPECT_FALSE(fs::exists(D() / "Scratch"));
}

// The download location's drive as a file system of its own, as on a real host.
TEST_F(DownloadTest, ADriveThatIsItsOwnMountIsNormal) {
  const fs::path drive = dir_ / "host" / "drives" / "D";
  // Mounting needs privileges that a test run may lack, so a refusal skips the test and gives the
  // system's reason instead of failing.
  if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  // Unmounts when the test body is left by whatever way, before the fixture itself goes.
  // MNT_DETACH lets this succeed even if something on the drive is still in use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{drive};
  // The empty mount hides what the drive folder held before, so the folders must be created again.
  // The source archives are built outside it; unpacking that staged its files on another file
  // system could not rename them into place.
  fs::create_directories(S());
  const fs::path at = dir_ / "plain.zip";
  {
    zyn::ZipFile zip(at.string(), "w");
    zip.writestr("Velmar_1_DVD/setup.ini", "v");
    zip.close();
  }
  const std::string plain = ReadFile(at);
  WriteFile(dir_ / "src" / "dvd" / "setup.ini", "[setup]\n");
  zyn::Compress((dir_ / "src" / "dvd").string(), (dir_ / "B.7z").string());
  const std::string sfx = ReadFile(dir_ / "B.7z");
  portal().scenario(
      {{"session", kDownloadSession},
       {"updates", ojson::array({Item("U1", "Velmar_1_DVD.zip", plain.size(), Md5(plain)),
                                 Item("U2", "B_1_DVD.exe", sfx.size(), Md5(sfx))})},
       {"files",
        {{"Velmar_1_DVD.zip", {{"path", at.string()}}},
         {"B_1_DVD.exe", {{"path", (dir_ / "B.7z").string()}}}}}});
  auto c = client();
  run(*c, {"Velmar_1_DVD.zip", "B_1_DVD.exe"});
  EXPECT_EQ(prefs_->getDownloadError(), "") << log();
  EXPECT_EQ(ReadFile(D() / "Velmar_1_DVD" / "setup.ini"), "v");
  EXPECT_EQ(ReadFile(D() / "B_1_DVD" / "dvd" / "setup.ini"), "[setup]\n");
  EXPECT_FALSE(fs::exists(D() / "Scratch"));
  EXPECT_TRUE(staging().empty());
}

}  // namespace
}  // namespace groundwork::testing
