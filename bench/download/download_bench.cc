// The wizard's media download from the test portal over loopback HTTP against `curl -o` of
// the same file in the same run; the resume re-hash of a complete partial file against
// md5sum of it; the peak heap of a download of a large item against a small one (the
// transfer streams, so both should be alike); the unpacking of a plain ZIP and of a
// self-extracting 7-Zip archive against `unzip` and `7z x` of the same archives.
// The download hashes as it writes and curl does not: its ratio is to curl and md5sum in turn.
// Each repetition runs every timed measurement once; the table gives medians.
// Usage: download_bench [--size MiB] [--small MiB] [--big MiB] [--extract MiB] [--repeat N] [--dir FOLDER]
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/BenchBaseline.h"
#include "bench/common/BenchHeap.h"
#include "bench/common/BenchScratch.h"
#include "bench/common/BenchTiming.h"
#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/testportal/TestPortal.h"
#include "platform/Host.h"
#include "support/core/Logger.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

int Fail(const std::string& what) {
  std::fprintf(stderr, "download_bench: %s\n", what.c_str());
  return 1;
}

std::string Md5Hex(const fs::path& p) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) (s += hex[md[i] >> 4]) += hex[md[i] & 15];
  return s;
}

// Ends the clock when the download thread reports its end, not at waitForDownloads' next
// two-second look.
class TimedClient : public groundwork::GWKDownloaderClient {
 public:
  using GWKDownloaderClient::GWKDownloaderClient;
  void signalFinished(groundwork::DownloadThread& t, const groundwork::ErrorCode& err) override {
    GWKDownloaderClient::signalFinished(t, err);
    std::lock_guard lock(mu_);
    end_ = bench::Clock::now();
    done_ = true;
    cv_.notify_all();
  }
  bench::Clock::time_point waitEnd() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return end_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bench::Clock::time_point end_;
};

struct Bench {
  fs::path dir, hostDir;
  std::shared_ptr<zyn::MemoryTextStream> log = std::make_shared<zyn::MemoryTextStream>();
  std::shared_ptr<zyn::BaseFileLogger> logger = std::make_shared<zyn::BaseFileLogger>(log);
  std::unique_ptr<groundwork::testing::TestPortal> portal;

  fs::path D() const { return hostDir / "drives" / "D" / "Tarn_DVD"; }
  fs::path scratch() const { return D() / "Scratch" / "U1"; }

  void makeHost() {
    using groundwork::testing::WriteFile;
    hostDir = dir / "host";
    WriteFile(hostDir / "host.json", R"({"name": "BENCHHOST", "address": "10.20.0.1", "traffic_address": "127.0.0.1",
                                       "program_folder": "C:\\Groundwork"})");
    fs::create_directories(hostDir / "drives" / "C" / "Groundwork");
    fs::create_directories(D());
    // The self-extracting archives are read by this machine's 7z, as the wizard finds it.
    WriteFile(hostDir / "registry" / "10-7zip.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\7-Zip]\r\n"
              "\"Path\"=\"C:\\\\Tools\\\\7-Zip\"\r\n");
    const fs::path tool = hostDir / "drives" / "C" / "Tools" / "7-Zip" / "7z.exe";
    WriteFile(tool, "#!/bin/sh\nexec 7z \"$@\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(hostDir));
    ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  }

  // The portal offers `source` as item U1, "R_1_DVD.bin" (no archive: once transferred and
  // checked it is refused as "UnsupportedFormat" and deleted, which ends the run).
  void offer(const fs::path& source) {
    portal->scenario({{"session", {{"qvxSessionId", "SESS-bench"}}},
                      {"updates", ordered_json::array({{{"updateId", "U1"},
                                                        {"baseFilename", "R_1_DVD.bin"},
                                                        {"detailedRevision", "13.0.0.12"},
                                                        {"type", "DVD"},
                                                        {"size", fs::file_size(source)},
                                                        {"md5", Md5Hex(source)}}})},
                      {"files", {{"R_1_DVD.bin", {{"path", source.string()}}}}}});
  }

  // One download of the offered item, in seconds; false when it did not pass the MD5.
  bool download(double& seconds) {
    fs::remove(hostDir / "drives" / "C" / "Groundwork" / "umc.dat");
    auto prefs = std::make_shared<groundwork::Preferences>(logger, (dir / "prefs.txt").string());
    prefs->setDownloadLocation("D:\\Tarn_DVD");
    TimedClient c(logger, prefs, groundwork::GWKClientContext{true, true, "BENCHHOST"}, portal->httpBase(),
                  groundwork::UMConfig{});
    c.connect();
    const auto t = bench::Clock::now();
    c.download({"R_1_DVD.bin"});
    const auto end = c.waitEnd();
    seconds = std::chrono::duration<double>(end - t).count();
    c.waitForDownloads();
    return prefs->getDownloadError() == "UnsupportedFormat";
  }
};

}  // namespace

int main(int argc, char** argv) {
  double sizeMiB = 1024, smallMiB = 64, bigMiB = 4096, extractMiB = 256;
  int repeat = 3;
  fs::path base = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) sizeMiB = std::atof(argv[++i]);
    else if (a == "--small" && i + 1 < argc) smallMiB = std::atof(argv[++i]);
    else if (a == "--big" && i + 1 < argc) bigMiB = std::atof(argv[++i]);
    else if (a == "--extract" && i + 1 < argc) extractMiB = std::atof(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else
      return Fail("usage: download_bench [--size MiB] [--small MiB] [--big MiB] [--extract MiB] [--repeat N] [--dir FOLDER]");
  }
  const bench::ScratchFolder folder(base, "download_bench");
  if (!folder.ok()) return Fail("cannot make a folder below " + base.string());
  Bench b;
  b.dir = folder.path();
  b.makeHost();
  b.portal = std::make_unique<groundwork::testing::TestPortal>(b.dir / "portal", ZYN_SOURCE_DIR, GWK_PORTAL_CERTS, 600);
  auto mib = [](double m) { return static_cast<std::uint64_t>(m * 1048576.0); };

  // Transfer, and the resume re-hash of a complete partial file (no request is sent).
  const fs::path item = b.dir / "item.bin", curlOut = b.dir / "curl.bin";
  bench::WritePseudoRandom(item, mib(sizeMiB));
  b.offer(item);
  const std::string url = b.portal->httpBase() + "/files/R_1_DVD.bin";
  std::vector<double> ours, curl, rehash, md5sum;
  for (int r = 0; r < repeat; ++r) {
    double s = 0;
    if (!b.download(s)) return Fail("the download failed:\n" + b.log->text());
    ours.push_back(s);
    auto t = bench::Clock::now();
    if (bench::Run({"curl", "-s", "-o", curlOut.string(), url}) != 0) return Fail("curl failed");
    curl.push_back(bench::SecondsSince(t));
    fs::remove(curlOut);

    fs::create_directories(b.scratch());
    fs::copy_file(item, b.scratch() / "R_1_DVD.bin", fs::copy_options::overwrite_existing);
    if (!b.download(s)) return Fail("the resumed download failed:\n" + b.log->text());
    rehash.push_back(s);
    fs::copy_file(item, curlOut, fs::copy_options::overwrite_existing);
    t = bench::Clock::now();
    if (bench::Run({"sh", "-c", "md5sum \"$0\" >/dev/null", curlOut.string()}) != 0) return Fail("md5sum failed");
    md5sum.push_back(bench::SecondsSince(t));
    fs::remove(curlOut);
  }
  fs::remove(item);

  // Peak heap of a whole download, small item against large.
  std::size_t peaks[2] = {0, 0};
  const double peakMiB[2] = {smallMiB, bigMiB};
  for (int k = 0; k < 2; ++k) {
    bench::WritePseudoRandom(item, mib(peakMiB[k]));
    b.offer(item);
    bench::Sample sample;
    bool ok = false;
    double s = 0;
    bench::MeasureMemory(sample, [&] { ok = b.download(s); });
    if (!ok) return Fail("the download failed:\n" + b.log->text());
    peaks[k] = sample.peak;
    fs::remove(item);
  }

  // Unpacking: a plain ZIP of a DVD folder, and the same folder as a self-extracting 7-Zip
  // archive (as data), each beside the outside program on the same archive.
  const fs::path src = b.dir / "src";
  const int files = 8;
  for (int i = 0; i < files; ++i)
    bench::WritePseudoRandom(src / "V_1_DVD" / "data" / ("part" + std::to_string(i) + ".bin"), mib(extractMiB / files), i + 1);
  groundwork::testing::WriteFile(src / "V_1_DVD" / "setup.ini", "[setup]\n");
  const fs::path zip = b.dir / "V_1_DVD.zip", sfx = b.dir / "R_1_DVD.7z";
  if (bench::Run({"zip", "-q", "-r", zip.string(), "V_1_DVD"}, src.c_str()) != 0) return Fail("zip failed");
  if (bench::Run({"7z", "a", "-bd", "-bso0", "-bsp0", "-y", "-mx=1", sfx.string(), "V_1_DVD"}, src.c_str()) != 0) return Fail("7z a failed");
  const fs::path out = b.dir / "out";
  // Each archive from the scratch folder into its DVD folder, then by its outside program.
  struct Unpacking {
    fs::path archive;
    std::string name, folder;
    const char* what;
    std::vector<std::string> theirs;
    const char* theirsName;
    std::vector<double> ours, their;
  } unpackings[] = {
      {zip, "V_1_DVD.zip", "V_1_DVD", "the ZIP", {"unzip", "-q", "-o", zip.string(), "-d", out.string()}, "unzip",
       {}, {}},
      {sfx, "R_1_DVD.exe", "R_1_DVD", "the self-extracting archive",
       {"7z", "x", "-bd", "-bso0", "-bsp0", "-y", "-o" + out.string(), sfx.string()}, "7z x", {}, {}},
  };
  for (int r = 0; r < repeat; ++r) {
    for (auto& u : unpackings) {
      fs::create_directories(b.scratch());
      fs::copy_file(u.archive, b.scratch() / u.name, fs::copy_options::overwrite_existing);
      auto t = bench::Clock::now();
      if (groundwork::ExtractDownload(b.logger, "D:\\Tarn_DVD\\Scratch\\U1\\" + u.name, "D:\\Tarn_DVD\\" + u.folder,
                                      "D:\\Tarn_DVD"))
        return Fail(std::string("ExtractDownload of ") + u.what + " failed:\n" + b.log->text());
      u.ours.push_back(bench::SecondsSince(t));
      fs::remove_all(b.D() / u.folder);
      t = bench::Clock::now();
      if (bench::Run(u.theirs) != 0) return Fail(std::string(u.theirsName) + " failed");
      u.their.push_back(bench::SecondsSince(t));
      fs::remove_all(out);
    }
  }
  const Unpacking &unzip = unpackings[0], &unsfx = unpackings[1];

  using bench::Median;
  auto row = [](const char* name, double s, double mibs, double baseline) {
    std::printf("%-40s %9.3f %9.1f", name, s, s > 0 ? mibs / s : 0.0);
    if (baseline > 0) std::printf(" %7.2fx", s / baseline);
    std::printf("\n");
  };
  std::printf("download_bench: median of %d; ratio = this row's time / the outside program's\n", repeat);
  std::printf("%-40s %9s %9s %8s\n", "", "seconds", "MiB/s", "ratio");
  std::printf("%.0f MiB item over loopback HTTP (the test portal)\n", sizeMiB);
  std::vector<double> curlMd5;
  for (std::size_t i = 0; i < curl.size(); ++i) curlMd5.push_back(curl[i] + md5sum[i]);
  row("  download (transfer + MD5)", Median(ours), sizeMiB, Median(curlMd5));
  row("  curl -o, then md5sum of the file", Median(curlMd5), sizeMiB, 0);
  row("  curl -o", Median(curl), sizeMiB, 0);
  row("  resume re-hash of the complete file", Median(rehash), sizeMiB, Median(md5sum));
  row("  md5sum", Median(md5sum), sizeMiB, 0);
  std::printf("%.0f MiB DVD folder (%d files)\n", extractMiB, files);
  row("  ExtractDownload of a plain ZIP", Median(unzip.ours), extractMiB, Median(unzip.their));
  row("  unzip -q", Median(unzip.their), extractMiB, 0);
  row("  ExtractDownload of a 7-Zip SFX", Median(unsfx.ours), extractMiB, Median(unsfx.their));
  row("  7z x", Median(unsfx.their), extractMiB, 0);
  if (BENCH_COUNTS_HEAP)
    std::printf("peak heap of a download: %.0f MiB item %.2f MiB, %.0f MiB item %.2f MiB (ratio %.2f)\n", smallMiB,
                static_cast<double>(peaks[0]) / 1048576.0, bigMiB, static_cast<double>(peaks[1]) / 1048576.0,
                peaks[0] ? static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]) : 0.0);
  b.portal.reset();
  zyn::platform::SetCurrent(nullptr);
  return 0;
}
