#include "support/archive/ZipWriter.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive/ZynZIP.h"
#include "support/tests/archive/ArchiveFixture.h"
#include "support/tests/archive/ZipByHand.h"

namespace zyn {
namespace {

using test::ReadZipByHand;

const DateTime kWhen{2024, 2, 29, 23, 59, 59, 0};

std::string Written(const std::vector<ZipWriteEntry>& entries, int threads = 0) {
  std::string out;
  WriteDeflatedZip(entries, [&](std::string_view b) { out.append(b); }, kZipDeflateLevel, threads);
  return out;
}

class ZipWriter : public test::ArchiveTest {};

// Many entries in one pool: every one in its place with its data and date, whatever the
// number of threads; above 65535 entries the count stands in the Zip64 end record, which
// this archive class and unzip read.
TEST_F(ZipWriter, EntriesInTheirOrderAndTheZip64Count) {
  std::vector<std::string> data;
  for (int i = 0; i < 70000; ++i) data.push_back(i % 1000 == 0 ? std::string(20000 + i, char('a' + i % 26)) : std::to_string(i));
  std::vector<ZipWriteEntry> entries;
  for (int i = 0; i < 70000; ++i) entries.push_back({"d" + std::to_string(i % 7) + "/e" + std::to_string(i), data[i], kWhen});
  const std::string zip = Written(entries, 4);
  EXPECT_EQ(Written(entries, 1), zip);
  const auto a = ReadZipByHand(zip);
  EXPECT_TRUE(a.zip64End);
  ASSERT_EQ(a.entries.size(), 70000u);
  for (int i = 0; i < 70000; ++i) {
    ASSERT_EQ(a.entries[i].name, entries[i].name);
    ASSERT_EQ(a.entries[i].data, data[i]) << entries[i].name;
    // 2024-02-29 23:59:58, seconds in steps of two.
    ASSERT_EQ(a.entries[i].dosDate, test::DosDate(2024, 2, 29));
    ASSERT_EQ(a.entries[i].dosTime, test::DosTime(23, 59, 58));
  }
  test::WriteFile(dir_ / "many.zip", zip);
  ZipFile z(P("many.zip"));
  EXPECT_EQ(z.infolist().size(), 70000u);
  EXPECT_EQ(z.read(entries[3000].name), data[3000]);
  z.close();
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tqq '" + P("many.zip") + "' >/dev/null").c_str()), 0);
  }
}

// UTF-8 names are marked as such; names with control characters or bytes that are not
// UTF-8 are not (libzip refuses a marked name that is no UTF-8); all read back as written.
TEST_F(ZipWriter, NamesAndTheirUtf8Mark) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"plain/name.txt", false}, {"caf\xC3\xA9.txt", true},  {"tab\tname", false},
      {"ctl\x01.txt", false},    {"\xC3\xA9\x01", false},     {"bad\xFF.txt", false},
      {"del\x7F", false},        {"\xE2\x82\xAC/\xF0\x9F\x98\x80", true}};
  std::vector<ZipWriteEntry> entries;
  for (const auto& [name, utf8] : names) entries.push_back({name, name, kWhen});
  test::WriteFile(dir_ / "names.zip", Written(entries));
  const auto a = ReadZipByHand(test::ReadFile(dir_ / "names.zip"));
  ZipFile z(P("names.zip"));
  ASSERT_EQ(a.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(a.entries[i].name, names[i].first);
    EXPECT_EQ((a.entries[i].flags & 0x800) != 0, names[i].second) << i;
    EXPECT_EQ(z.read(names[i].first), names[i].first) << i;
  }
}

TEST_F(ZipWriter, NoEntriesIsAnEndRecordAlone) {
  const std::string zip = Written({});
  EXPECT_EQ(zip, std::string("PK\5\6", 4) + std::string(18, '\0'));
}

// Refused before a byte is written: names the directory cannot hold once, or at all, and
// dates outside ZIP's years.
TEST_F(ZipWriter, RefusalsWriteNothing) {
  const std::string longName(65536, 'n');
  const std::vector<std::vector<ZipWriteEntry>> cases = {
      {{"a", "1", kWhen}, {"b", "2", kWhen}, {"a", "3", kWhen}},
      {{"", "1", kWhen}},
      {{longName, "1", kWhen}},
      {{"a", "1", kWhen}, {"old", "1", DateTime{1979, 12, 31, 23, 59, 58, 0}}},
      {{"late", "1", DateTime{2108, 1, 1, 0, 0, 0, 0}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool wrote = false;
    EXPECT_THROW(WriteDeflatedZip(cases[i], [&](std::string_view) { wrote = true; }), ValueError) << i;
    EXPECT_FALSE(wrote) << i;
  }
}

// A write that fails stops the save; the pool's threads are ended before it is passed on.
TEST_F(ZipWriter, AFailedWriteIsPassedOn) {
  std::vector<std::string> data(64, std::string(100000, 'x'));
  std::vector<ZipWriteEntry> entries;
  for (int i = 0; i < 64; ++i) entries.push_back({"e" + std::to_string(i), data[i], kWhen});
  int calls = 0;
  EXPECT_THROW(WriteDeflatedZip(entries,
                                [&](std::string_view) {
                                  if (++calls == 3) throw OSError("disk full");
                                }),
               OSError);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace zyn
