// The wizard's encrypted report copy (encrypt_file) against `openssl enc -aes-256-cbc` on the
// same file in the same run, and decrypt_file back. encrypt_file does more than openssl
// enc: the key derivation (8192 rounds of SHA-256, a fixed cost, shown on its own by an
// empty file) and the HMAC-SHA256 of the encrypted data. Each repetition runs every
// measurement once, so that all of them see the same machine; the table gives medians.
// Files live in a fresh folder below --dir (default: the working folder), removed at the end.
// Usage: encrypt_bench [--size MiB] [--repeat N] [--dir FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchBaseline.h"
#include "bench/common/BenchScratch.h"
#include "bench/common/BenchTiming.h"
#include "groundwork/gwk_encrypt.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using bench::Median;

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(65536), by(65536);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
      return false;
  }
  return x.eof() && y.eof();
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "encrypt_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double sizeMiB = 256;
  int repeat = 3;
  fs::path base = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) sizeMiB = std::atof(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else return Fail("usage: encrypt_bench [--size MiB] [--repeat N] [--dir FOLDER]");
  }
  const bench::ScratchFolder scratch(base, "encrypt_bench");
  if (!scratch.ok()) return Fail("cannot make a folder below " + base.string());
  const fs::path& dir = scratch.path();

  // A throw-away password, for both programs, in files only.
  std::random_device rd;
  std::string password;
  for (int i = 0; i < 34; ++i) password += static_cast<char>('A' + rd() % 26);
  std::ofstream(dir / "settings.json") << "{\"report_password\": \"" << password << "\"}";
  std::ofstream(dir / "openssl.pass") << password << "\n";
  // The settings file is read only when nobody but its owner may use it.
  fs::permissions(dir / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
  groundwork::set_settings_file((dir / "settings.json").string());

  const auto bytes = static_cast<std::uint64_t>(sizeMiB * 1048576.0);
  const fs::path input = dir / "input.bin", empty = dir / "empty.bin";
  bench::WritePseudoRandom(input, bytes);
  std::ofstream{empty};
  auto log = std::make_shared<zyn::MemoryTextStream>();
  auto logger = std::make_shared<zyn::BaseFileLogger>(log);

  // The first call loads OpenSSL's providers; no measurement should pay for that.
  groundwork::encrypt_file(logger, empty.string(), (dir / "empty.aes").string());
  std::vector<double> fixed, ours, theirs, back;
  bool haveOpenSSL = true;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    groundwork::encrypt_file(logger, empty.string(), (dir / "empty.aes").string());
    fixed.push_back(bench::SecondsSince(t));

    t = std::chrono::steady_clock::now();
    groundwork::encrypt_file(logger, input.string(), (dir / "input.aes").string());
    ours.push_back(bench::SecondsSince(t));

    t = std::chrono::steady_clock::now();
    const int rc = bench::Run({"openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-pass", "file:" + (dir / "openssl.pass").string(),
                        "-in", input.string(), "-out", (dir / "input.enc").string()});
    theirs.push_back(bench::SecondsSince(t));
    if (rc != 0) haveOpenSSL = false;

    t = std::chrono::steady_clock::now();
    groundwork::decrypt_file(logger, (dir / "input.aes").string(), (dir / "back.bin").string());
    back.push_back(bench::SecondsSince(t));
    if (!log->text().empty()) return Fail("failed:\n" + log->text());
  }
  if (!SameFiles(input, dir / "back.bin")) return Fail("decrypt_file did not give the input back");

  const double mib = static_cast<double>(bytes) / 1048576.0;
  auto row = [&](const char* name, double s) {
    std::printf("%-34s %9.3f %10.1f\n", name, s, s > 0 ? mib / s : 0.0);
  };
  std::printf("encrypt_bench: %.1f MiB of pseudo-random bytes, median of %d\n", mib, repeat);
  std::printf("%-34s %9s %10s\n", "", "seconds", "MiB/s");
  row("encrypt_file", Median(ours));
  if (haveOpenSSL) row("openssl enc -aes-256-cbc -pbkdf2", Median(theirs));
  else std::printf("%-34s %9s\n", "openssl enc -aes-256-cbc -pbkdf2", "failed");
  row("decrypt_file", Median(back));
  std::printf("%-34s %9.3f\n", "encrypt_file of an empty file", Median(fixed));
  return 0;
}
