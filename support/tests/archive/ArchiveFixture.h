// A private work folder per test on the native host, captured standard output, a time
// zone that a test may change, and ZIP archives built byte by byte from the format.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/core/Logger.h"
#include "platform/Host.h"

namespace zyn::test {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Central-European time with its summer rule, written out so no zone database is needed.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

inline void SetZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    SetZone("UTC");
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "archive_work" /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::SetCurrent(platform::NativeInstallation());
    out_ = std::make_shared<MemoryTextStream>();
    SetStdOut(out_);
  }
  void TearDown() override {
    SetStdOut(nullptr);
    platform::SetCurrent(nullptr);
    SetZone("UTC");
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::shared_ptr<MemoryTextStream> out_;
};

// ---- archives written by hand ----

inline void Le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct HandEntry {
  std::string name, data;
  std::uint16_t dosTime = 0, dosDate = 0;
  std::string comment;
  std::string headerName;             // name in the local header; empty: the same
  std::uint32_t claimedSize = 0;      // compressed size the directory claims; 0: the real one
  int method = 0;                     // 0 stored, 8 deflated (at level 1)
  std::uint32_t claimedFileSize = 0;  // uncompressed size both headers claim; 0: the real one
  std::string extra;                  // extra-field records, in both headers
};

// Raw deflate at the fastest level, unlike what a writer picks by default.
inline std::string DeflateFast(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint16_t DosTime(int h, int m, int s) { return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2); }
inline std::uint16_t DosDate(int y, int mo, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | mo << 5 | d); }

inline HandEntry Entry(std::string name, std::string data, std::uint16_t dosTime, std::uint16_t dosDate,
                       std::string headerName = {}, std::uint32_t claimedSize = 0) {
  HandEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.dosTime = dosTime;
  e.dosDate = dosDate;
  e.headerName = std::move(headerName);
  e.claimedSize = claimedSize;
  return e;
}

// Entries: local header (30 bytes + name + extra) and data each, then the central directory
// (46 bytes + name + extra + comment per entry) and the 22-byte end record.
inline std::string BuildZip(const std::vector<HandEntry>& entries) {
  std::string out, cd;
  for (const auto& e : entries) {
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::string& local = e.headerName.empty() ? e.name : e.headerName;
    const std::string body = e.method == 8 ? DeflateFast(e.data) : e.data;
    Le(out, 0x04034b50, 4);
    Le(out, 20, 2);
    Le(out, 0, 2);
    Le(out, e.method, 2);
    Le(out, e.dosTime, 2);
    Le(out, e.dosDate, 2);
    Le(out, crc, 4);
    const std::uint64_t fileSize = e.claimedFileSize ? e.claimedFileSize : e.data.size();
    Le(out, body.size(), 4);
    Le(out, fileSize, 4);
    Le(out, local.size(), 2);
    Le(out, e.extra.size(), 2);
    out += local + e.extra + body;
    Le(cd, 0x02014b50, 4);
    Le(cd, 20, 2);
    Le(cd, 20, 2);
    Le(cd, 0, 2);
    Le(cd, e.method, 2);
    Le(cd, e.dosTime, 2);
    Le(cd, e.dosDate, 2);
    Le(cd, crc, 4);
    Le(cd, e.claimedSize ? e.claimedSize : body.size(), 4);
    Le(cd, fileSize, 4);
    Le(cd, e.name.size(), 2);
    Le(cd, e.extra.size(), 2);
    Le(cd, e.comment.size(), 2);
    Le(cd, 0, 2);
    Le(cd, 0, 2);
    Le(cd, 0, 4);
    Le(cd, offset, 4);
    cd += e.name + e.extra + e.comment;
  }
  std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += cd;
  Le(out, 0x06054b50, 4);
  Le(out, 0, 2);
  Le(out, 0, 2);
  Le(out, entries.size(), 2);
  Le(out, entries.size(), 2);
  Le(out, cd.size(), 4);
  Le(out, cdOffset, 4);
  Le(out, 0, 2);
  return out;
}

}  // namespace zyn::test
