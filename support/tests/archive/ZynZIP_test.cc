/*
 * Tests ZIP handling from the entry level up to whole archives: extraction, raw copying, rules for
 * newer files, the Packer class and finally ZipMgr. Archives built byte by byte with BuildZip are
 * given to ZipFile for reading, including damaged ones that ZipFile would not write itself, and
 * archives written by ZipFile are read back or checked with unzip. The ZipMgr tests share a
 * fixture with source files of fixed times and a captured log; the log is how they tell an archive
 * that was rebuilt from one left alone, so it has to be emptied between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/tests/archive/ArchiveFixture.h"
#include "support/archive/Z7Util.h"
#include "support/archive/ZynZIP.h"

namespace zyn::test {
namespace {

namespace fs = std::filesystem;

// Gives a file's modification time as wall-clock time in the zone now in force, for comparison
// with the zone-less date of a ZIP entry. The tm structure counts years from 1900 and months from
// 0, hence the additions.
DateTime LocalMTime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// Text that deflates well but is not trivially repetitive, and spans several copy chunks.
std::string SampleText(std::size_t size) {
  std::string s;
  // 7919 shares no factor with 1000, so the line numbers run 0, 919, 838 and so on, without a
  // repeat for 1000 lines. The last line is then cut to reach the exact size.
  for (unsigned i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  s.resize(size);
  return s;
}

using ZipTest = ArchiveTest;

// An entry's date has no zone, so extraction must set a file time that reads the same on the local
// clock. Treating the date as UTC would pass in the UTC case and fail in the Central European
// ones.
TEST_F(ZipTest, ExtractionGivesTheEntryTimeAsLocalTime) {
  struct Case {
    const char* zone;
    DateTime when;
  };
  // ZIP keeps seconds in steps of two, so the cases use even seconds; 23:59:58 is the last time of
  // day it can hold.
  const Case cases[] = {
      {kCentralEurope, {2019, 5, 6, 7, 8, 10, 0}},   // summer time
      {kCentralEurope, {2019, 1, 15, 23, 59, 58, 0}},  // winter time, last second of a ZIP day
      {"UTC", {2019, 5, 6, 7, 8, 10, 0}},
  };
  // Numbers the files so that one case cannot read an archive or output left by another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.when.str());
    SetZone(c.zone);
    std::string hand = P("hand" + std::to_string(n) + ".zip");
    WriteFile(hand, BuildZip({Entry("sub/a.txt", "alpha", DosTime(c.when.hour, c.when.minute, c.when.second),
                                          DosDate(c.when.year, c.when.month, c.when.day))}));
    ZipFile zip(hand);
    ZipInfo info = zip.getinfo("sub/a.txt");
    EXPECT_EQ(info.date_time, c.when);
    std::string target = P("out" + std::to_string(n) + "/deep/a.txt");
    EXPECT_EQ(zip.extractWithDateTime(info, target), target);
    EXPECT_EQ(ReadFile(target), "alpha");
    EXPECT_EQ(LocalMTime(target), c.when);

    // The same through an archive this side writes.
    std::string own = P("own" + std::to_string(n) + ".zip");
    {
      ZipFile w(own, "w");
      w.writestr(createZipInfo("b.txt", c.when), "beta");
      w.close();
    }
    ZipFile r(own);
    EXPECT_EQ(r.getinfo("b.txt").date_time, c.when);
    std::string t2 = P("out" + std::to_string(n) + "/b.txt");
    r.extractWithDateTime("b.txt", t2);
    EXPECT_EQ(LocalMTime(t2), c.when);
    ++n;
  }
}

// The entry's name alone decides the refusal. The target path passed in is harmless each time, yet
// the call throws and writes nothing.
TEST_F(ZipTest, EntriesThatLeaveTheTargetFolderAreRefused) {
  const std::vector<std::string> bad = {"../evil.txt",       "a/../../evil.txt", "/tmp/evil.txt", "C:/evil.txt",
                                        "c:evil.txt",        "//server/share/evil.txt",
                                        "\\\\server\\share\\evil.txt", "a\\..\\..\\evil.txt", "..\\evil.txt"};
  std::vector<HandEntry> entries;
  for (const auto& name : bad) entries.push_back(Entry(name, "x", 0, DosDate(2020, 1, 1)));
  entries.push_back(Entry("sub/ok..txt", "fine", 0, DosDate(2020, 1, 1)));
  WriteFile(P("slip.zip"), BuildZip(entries));
  ZipFile zip(P("slip.zip"));
  fs::create_directories(dir_ / "target");
  for (const auto& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsSafeZipEntryName(name));
    EXPECT_THROW(zip.extractWithDateTime(name, P("target/x")), ValueError);
  }
  // Opening the archive neither refuses nor drops such entries; they are listed like others and
  // only extraction fails.
  ASSERT_EQ(zip.infolist().size(), bad.size() + 1);
  for (const auto& info : zip.infolist()) {
    SCOPED_TRACE(info.filename);
    // Two dots inside a longer name are not a parent folder, so this entry stays allowed.
    if (info.filename != "sub/ok..txt") {
      EXPECT_THROW(zip.extractWithDateTime(info, P("target/x")), ValueError);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "target" / "x"));
  // The place where "../evil.txt" would land when resolved from the target folder.
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  EXPECT_TRUE(IsSafeZipEntryName("sub/ok..txt"));
  zip.extractWithDateTime("sub/ok..txt", P("target/sub/ok..txt"));
  EXPECT_EQ(ReadFile(dir_ / "target/sub/ok..txt"), "fine");
}

// Raw bytes of an entry's compressed data, read from the file by the format.
std::string StoredBytes(const std::string& archive, const ZipInfo& info) {
  std::string bytes = ReadFile(archive);
  auto at = static_cast<std::size_t>(info.header_offset);
  auto u16 = [&](std::size_t p) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[p]) |
                                                                   static_cast<unsigned char>(bytes[p + 1]) << 8); };
  // The 30 fixed bytes of a local header are followed by the name and the extra field, whose
  // lengths stand at bytes 26 and 28. For "a.txt" without an extra field the data starts 35 bytes
  // after the header. The lengths are taken from here because the extra field in the directory may
  // differ.
  std::size_t data = at + 30 + u16(at + 26) + u16(at + 28);
  return bytes.substr(data, static_cast<std::size_t>(info.compress_size));
}

// Copies entries from one archive to another without unpacking them, then compares the compressed
// bytes themselves. Equal contents alone would not reveal a recompression.
TEST_F(ZipTest, RawCopyKeepsBytesCrcSizesAndPassesUnzipTest) {
  const std::string big = SampleText(200000);  // several 64 KiB chunks
  const DateTime when{2021, 3, 4, 5, 6, 8, 0};
  {
    ZipFile src(P("src.zip"), "w");
    ZipInfo packed = createZipInfo("docs/big.txt", when, false, ZIP_DEFLATED);
    // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--. The copy must
    // carry them over.
    packed.external_attr = 0100644u << 16;
    src.writestr(packed, big);
    ZipInfo stored = createZipInfo("pkg.xml", when, true, ZIP_STORED);
    src.writestr(stored, "<?xml version=\"1.0\"?><ResourcePackage/>");
    src.close();
  }
  ZipFile src(P("src.zip"));
  {
    ZipFile dst(P("dst.zip"), "w");
    dst.copyFromZip(src, "docs/big.txt");
    // The third argument renames the entry; its backslash becomes a slash in the archive.
    dst.copyFromZip(src, src.getinfo("pkg.xml"), "renamed\\pkg.xml");
    src.close();  // the copied bytes no longer need the source
    dst.close();
  }
  // Deflated by hand at another level than the writer's: a recompression would show.
  HandEntry fast = Entry("fast.txt", big, DosTime(5, 6, 8), DosDate(2021, 3, 4));
  fast.method = ZIP_DEFLATED;
  // The literal is split before "abcd" because those letters are hexadecimal digits and would be
  // taken into the escape \x00. The explicit length 8 keeps the zero byte from ending the string
  // early.
  fast.extra = std::string("\x34\x12\x04\x00" "abcd", 8);  // one record: id 0x1234, 4 bytes
  fast.comment = "kept comment";
  WriteFile(P("fast.zip"), BuildZip({fast}));
  {
    ZipFile hand(P("fast.zip"));
    // Mode "a" adds to the archive: the two entries copied before must still come first in the
    // list below.
    ZipFile dst(P("dst.zip"), "a");
    dst.copyFromZip(hand, "fast.txt");
    dst.close();
  }
  // run7z takes the program as an argument, so it also serves to run unzip's own test of the
  // archive.
  auto [code, output] = run7z({"-t", P("dst.zip")}, {}, "/usr/bin/unzip");
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;

  ZipFile a(P("src.zip")), b(P("dst.zip"));
  EXPECT_EQ(b.namelist(), (std::vector<std::string>{"docs/big.txt", "renamed/pkg.xml", "fast.txt"}));
  ZipFile hand(P("fast.zip"));
  EXPECT_EQ(StoredBytes(P("dst.zip"), b.getinfo("fast.txt")), StoredBytes(P("fast.zip"), hand.getinfo("fast.txt")));
  EXPECT_EQ(b.getinfo("fast.txt").compress_size, hand.getinfo("fast.txt").compress_size);
  EXPECT_EQ(b.getinfo("fast.txt").extra, std::string("\x34\x12\x04\x00" "abcd", 8));
  EXPECT_EQ(b.getinfo("fast.txt").comment, "kept comment");
  EXPECT_EQ(b.getinfo("fast.txt").date_time, when);
  EXPECT_EQ(b.read("fast.txt"), big);
  for (auto [from, to] : {std::pair{"docs/big.txt", "docs/big.txt"}, std::pair{"pkg.xml", "renamed/pkg.xml"}}) {
    SCOPED_TRACE(to);
    ZipInfo x = a.getinfo(from), y = b.getinfo(to);
    EXPECT_EQ(y.CRC, x.CRC);
    EXPECT_EQ(y.compress_size, x.compress_size);
    EXPECT_EQ(y.file_size, x.file_size);
    EXPECT_EQ(y.compress_type, x.compress_type);
    EXPECT_EQ(y.date_time, when);
    EXPECT_EQ(y.comment, x.comment);
    EXPECT_EQ(y.external_attr, x.external_attr);
    EXPECT_EQ(StoredBytes(P("dst.zip"), y), StoredBytes(P("src.zip"), x));
  }
  EXPECT_EQ(b.getinfo("docs/big.txt").compress_type, ZIP_DEFLATED);
  // Repeated lines shrink well, so a size below half shows that the entry really holds deflated
  // data.
  EXPECT_LT(b.getinfo("docs/big.txt").compress_size, big.size() / 2);
  EXPECT_EQ(b.getinfo("renamed/pkg.xml").comment, kIsAPackage);
  EXPECT_EQ(b.read("docs/big.txt"), big);
}

// A failed copy must leave the target as it was: no new name in the list, and an archive that can
// still be closed and read.
TEST_F(ZipTest, RawCopyFailuresAddNothing) {
  const DateTime when{2020, 2, 2, 2, 2, 2, 0};
  // Each case spoils the source in one way; the copy must fail before the target changes.
  struct Case {
    const char* label;
    HandEntry entry;
    const char* message;
  };
  // In the first case the directory says a.txt and the local header b.txt. In the second the copy
  // runs out of bytes before the entry is complete.
  const Case cases[] = {
      {"name differs", Entry("a.txt", "alpha", 0, DosDate(2020, 1, 1), "b.txt"),
       "File name in directory \"a.txt\" and header \"b.txt\" differ."},
      {"early end", Entry("a.txt", "alpha", 0, DosDate(2020, 1, 1), "", 1u << 20), "Unexpected end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(P("bad.zip"), BuildZip({c.entry}));
    ZipFile src(P("bad.zip"));
    ZipFile dst(P("dst.zip"), "w");
    // An entry written before the failing copy, to show afterwards that neither the list nor the
    // data already written was harmed.
    dst.writestr(createZipInfo("keep.txt", when), "kept");
    try {
      dst.copyFromZip(src, "a.txt");
      ADD_FAILURE() << "copy succeeded";
    } catch (const BadZipFile& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(dst.namelist(), std::vector<std::string>{"keep.txt"});
    dst.close();
    ZipFile check(P("dst.zip"));
    EXPECT_EQ(check.namelist(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(check.read("keep.txt"), "kept");
  }

  // A local header without its signature.
  std::string bytes = BuildZip({Entry("a.txt", "alpha", 0, DosDate(2020, 1, 1))});
  // The archive starts with the first local header, so this spoils the P of its signature. The
  // directory is intact, which is why opening works and only the copy fails.
  bytes[0] = 'X';
  WriteFile(P("magic.zip"), bytes);
  ZipFile src(P("magic.zip"));
  ZipFile dst(P("dst2.zip"), "w");
  try {
    dst.copyFromZip(src, "a.txt");
    ADD_FAILURE() << "copy succeeded";
  } catch (const BadZipFile& e) {
    EXPECT_STREQ(e.what(), "Bad magic number for file header");
  }
  EXPECT_TRUE(dst.namelist().empty());

  // A name already present, and a closed source.
  WriteFile(P("ok.zip"), BuildZip({Entry("a.txt", "alpha", 0, DosDate(2020, 1, 1))}));
  ZipFile ok(P("ok.zip"));
  // The target that refused the spoiled entry still takes a good one of the same name; only the
  // second copy is a duplicate.
  dst.copyFromZip(ok, "a.txt");
  EXPECT_THROW(dst.copyFromZip(ok, "a.txt"), ValueError);
  EXPECT_EQ(dst.namelist(), std::vector<std::string>{"a.txt"});
  ok.close();
  try {
    // "b.txt" is in neither archive, so the expected message also shows that the closed source is
    // noticed before the name is looked up.
    dst.copyFromZip(ok, "b.txt");
    ADD_FAILURE() << "copy from a closed archive succeeded";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Attempt to read ZIP archive that was already closed");
  }
}

TEST_F(ZipTest, CopyWithoutRawDataRecompressesTheSameContents) {
  const std::string text = SampleText(5000);
  {
    ZipFile src(P("src.zip"), "w", ZIP_STORED);
    // The entry's own compression type applies, although the archive was opened with ZIP_STORED as
    // its default.
    src.writestr(createZipInfo("t.txt", {2022, 6, 7, 8, 9, 10, 0}, false, ZIP_DEFLATED), text);
    src.close();
  }
  ZipFile src(P("src.zip"));
  ZipFile dst(P("dst.zip"), "w");
  // With false as the last argument the contents are unpacked and written again. The CRC is taken
  // over the unpacked contents, so it must be the same in both archives.
  dst.copyFromZip(src, "t.txt", "copy.txt", false);
  dst.close();
  ZipFile r(P("dst.zip"));
  EXPECT_EQ(r.read("copy.txt"), text);
  EXPECT_EQ(r.getinfo("copy.txt").CRC, src.getinfo("t.txt").CRC);
  EXPECT_EQ(r.getinfo("copy.txt").date_time, (DateTime{2022, 6, 7, 8, 9, 10, 0}));
  EXPECT_EQ(r.getinfo("copy.txt").comment, kNotAPackage);
}

TEST_F(ZipTest, ArchivesThatAreNotZipFilesAreRefused) {
  WriteFile(P("not.zip"), "this is not an archive at all, just text");
  EXPECT_THROW(ZipFile(P("not.zip")), BadZipFile);
  EXPECT_THROW(ZipFile(P("missing.zip")), OSError);
  EXPECT_THROW(ZipFile(P("x.zip"), "rw"), ValueError);
  // A central directory that claims more than the file holds.
  std::string bytes = BuildZip({Entry("a.txt", "alpha", 0, DosDate(2020, 1, 1))});
  // The end record is the last 22 bytes and keeps the directory size from its byte 12 on, so size
  // - 10 is the lowest byte of that field.
  bytes[bytes.size() - 10] = 0x7F;  // directory size
  WriteFile(P("claim.zip"), bytes);
  EXPECT_THROW(ZipFile(P("claim.zip")), Error);
  // An entry that inflates beyond its declared size is not written out in full.
  HandEntry bomb = Entry("bomb.txt", std::string(1 << 20, 'a'), 0, DosDate(2020, 1, 1));
  bomb.method = ZIP_DEFLATED;
  // The data really inflates to 1048576 bytes; the record declares 100. Reading must stop with an
  // error rather than trust either the data or the record.
  bomb.claimedFileSize = 100;
  WriteFile(P("bomb.zip"), BuildZip({bomb}));
  ZipFile bombs(P("bomb.zip"));
  EXPECT_THROW(bombs.read("bomb.txt"), BadZipFile);
  EXPECT_THROW(bombs.extractWithDateTime("bomb.txt", P("bomb/out.txt")), BadZipFile);
  // The failed extraction may not leave a partial file behind.
  EXPECT_FALSE(fs::exists(P("bomb/out.txt")));
  // An archive without entries is still an archive.
  { ZipFile(P("empty.zip"), "w").close(); }
  EXPECT_TRUE(ZipFile(P("empty.zip")).namelist().empty());
}

TEST_F(ZipTest, CompressionByFileName) {
  // The last extension of the last path part decides, in either case of letters: "a.zip.bak"
  // counts as .bak, and a folder called dir.zip has no influence on file.txt.
  const std::pair<const char*, int> cases[] = {
      {"a.zip", ZIP_STORED},        {"SETUP.CAB", ZIP_STORED},   {"C:\\x\\y.Zip", ZIP_STORED},
      {"a.xml", ZIP_DEFLATED},      {"noext", ZIP_DEFLATED},     {"dir.zip\\file.txt", ZIP_DEFLATED},
      {"a.zip.bak", ZIP_DEFLATED},
  };
  for (auto [name, want] : cases) EXPECT_EQ(getZIPCompression(name), want) << name;
}

TEST_F(ZipTest, NewerRules) {
  // UTC, so days and hours are plain arithmetic.
  const std::time_t day = 86400, t0 = 1700000000 - 1700000000 % day + 8 * 3600;  // 08:00
  struct Case {
    std::time_t source, target;
    std::uint64_t sourceSize, targetSize;
    int want;  // 1 true, 0 false, -1 error
  };
  // On different days the date alone decides, even with sizes 10 and 99. On the same day, equal
  // times or a shift of whole hours mean "not newer" if the sizes agree. Other differences within
  // a day, or unequal sizes, cannot be decided and are an error.
  const Case cases[] = {
      {t0, t0, 10, 10, 0},
      {t0, t0, 10, 11, -1},
      {t0 + 3600, t0, 10, 10, 0},       // whole hours on one day: a zone shift
      {t0 - 2 * 3600, t0, 10, 10, 0},
      {t0 + 3600, t0, 10, 11, -1},
      {t0 + 1800, t0, 10, 10, -1},
      {t0 + 2, t0, 10, 10, -1},
      {t0 + day, t0, 10, 99, 1},
      {t0 - day, t0, 10, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source - t0) + " " + std::to_string(c.sourceSize) + "/" + std::to_string(c.targetSize));
    if (c.want < 0)
      EXPECT_THROW(checkIsNewer(c.source, c.target, c.sourceSize, c.targetSize), ValueError);
    else
      EXPECT_EQ(checkIsNewer(c.source, c.target, c.sourceSize, c.targetSize), c.want == 1);
  }

  WriteFile(P("src.txt"), "0123456789");
  // A target that does not exist makes the source newer, for files and for ZIP entries.
  EXPECT_TRUE(checkFileIsNewer(P("src.txt"), P("absent.txt")));
  EXPECT_TRUE(checkZipIsNewer(createZipInfo("x", {2020, 1, 1, 0, 0, 0, 0}), P("absent.txt")));
  WriteFile(P("old.txt"), "0123456789");
  // utimensat takes the access time first and the modification time second; both are set to three
  // days before t0, so that the comparison with the newly written file is decided by the day.
  struct timespec old[2] = {{t0 - 3 * day, 0}, {t0 - 3 * day, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("old.txt").c_str(), old, 0), 0);
  EXPECT_TRUE(checkFileIsNewer(P("src.txt"), P("old.txt")));
  EXPECT_FALSE(checkFileIsNewer(P("old.txt"), P("src.txt")));
  ZipInfo info = createZipInfo("x", DateTime::FromEpochSeconds(t0 - 3 * day));
  // Matches the ten bytes of old.txt. With equal times, a different size would be an error instead
  // of "not newer".
  info.file_size = 10;
  EXPECT_FALSE(checkZipIsNewer(info, P("old.txt")));
}

// A packer over data held in memory.
class MemoryPacker : public Packer {
 public:
  std::map<std::string, std::string> data;
  // getData throws for the source named here, so a test can let packing fail at a chosen entry.
  std::string failOn;
  std::string getData(const std::string& source) override {
    if (source == failOn) throw OSError("cannot read " + source);
    return data.at(source);
  }
  // Drops the part up to the first backslash: "r\sub\b.png" becomes "sub\b.png". Without a
  // backslash, find returns npos, and adding 1 wraps to 0, which keeps the whole name. Sources
  // under different roots can therefore end up with one archive name.
  std::string getZipFName(const std::string& source) override { return source.substr(source.find('\\') + 1); }
  DateTime getDateTime(const std::string&) override { return {2018, 7, 8, 9, 10, 12, 0}; }
};

TEST_F(ZipTest, PackerCompressionTable) {
  MemoryPacker p;
  const std::string some(1000, 'a');
  struct Case {
    const char* source;
    int want;
    bool notice;
  };
  // Known names are settled silently, and unknown ones are deflated with a notice. The folder
  // matters for some names only: cmaps\x.data gives no notice while other\x.data does, and y.weird
  // gives one even inside fonts.
  const Case cases[] = {
      {"x\\A.XML", ZIP_DEFLATED, false},        {"x\\a.xslt", ZIP_DEFLATED, false},
      {"x\\pic.PNG", ZIP_STORED, false},        {"x\\t.enc", ZIP_STORED, false},
      {"x\\AS_curve.c", ZIP_DEFLATED, false},   {"x\\STD_dot.spot1", ZIP_DEFLATED, false},
      {"x\\XY_curve.c", ZIP_STORED, false},     {"x\\STD_a_b.m", ZIP_DEFLATED, false},
      {"r\\fonts\\Helvetica", ZIP_DEFLATED, false}, {"r\\cmaps\\x.data", ZIP_DEFLATED, false},
      {"r\\other\\x.data", ZIP_DEFLATED, true},  {"r\\other\\y.weird", ZIP_DEFLATED, true},
      {"r\\fonts\\y.weird", ZIP_DEFLATED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Each case looks at its own output, so the notice of the one before must go.
    out_->clear();
    EXPECT_EQ(p.getCompressionType(c.source, some), c.want);
    std::string printed = out_->text();
    if (c.notice) {
      // Only the beginning with the size of 1000 and the closing percent sign are compared; the
      // figure between them depends on how well the data deflates.
      std::string head = std::string("ZynZIP configure DefaultCompressionType ") + c.source + " 1000 ";
      EXPECT_EQ(printed.substr(0, head.size()), head);
      EXPECT_EQ(printed.substr(printed.size() - 2), "%\n");
    } else {
      EXPECT_EQ(printed, "");
    }
  }
  // The text must start with the XML declaration, so one leading space is enough to miss. The
  // element may carry a prefix, but after 2100 blanks it stands too far into the data to be found.
  const std::pair<std::string, const char*> comments[] = {
      {"<?xml version=\"1.0\"?><respack:ResourcePackage/>", kIsAPackage},
      {"<?xml version=\"1.0\"?><catpack:CategoryPackage/>", kIsAPackage},
      {"<?xml version=\"1.0\"?>" + std::string(2100, ' ') + "<ResourcePackage/>", kNotAPackage},
      {" <?xml?><ResourcePackage/>", kNotAPackage},
      {"ResourcePackage", kNotAPackage},
  };
  for (const auto& [data, want] : comments) EXPECT_EQ(p.getComment("x", data), want) << data;
}

TEST_F(ZipTest, PackWritesEntriesAndRemovesAFailedArchive) {
  auto stream = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(stream);
  MemoryPacker p;
  p.data = {{"r\\a.xml", "<?xml version=\"1.0\"?><ResourcePackage/>"}, {"r\\sub\\b.png", "PNGDATA"}};
  // The entries come out in the order of this list, with the names that getZipFName derives from
  // the sources.
  p.pack(P("out.zip"), {"r\\a.xml", "r\\sub\\b.png"}, logger);
  {
    ZipFile z(P("out.zip"));
    EXPECT_EQ(z.namelist(), (std::vector<std::string>{"a.xml", "sub/b.png"}));
    ZipInfo a = z.getinfo("a.xml"), b = z.getinfo("sub/b.png");
    EXPECT_EQ(a.compress_type, ZIP_DEFLATED);
    EXPECT_EQ(a.comment, kIsAPackage);
    EXPECT_EQ(b.compress_type, ZIP_STORED);
    EXPECT_EQ(b.comment, kNotAPackage);
    EXPECT_EQ(b.date_time, (DateTime{2018, 7, 8, 9, 10, 12, 0}));
    EXPECT_EQ(z.read("sub/b.png"), "PNGDATA");
  }
  // A pack that succeeds logs nothing, so the log can be compared from its start after the failure
  // below.
  EXPECT_EQ(stream->text(), "");

  // The second source fails, after the first has already been handled, so there can be a begun
  // archive to remove.
  p.failOn = "r\\sub\\b.png";
  EXPECT_THROW(p.pack(P("fail.zip"), {"r\\a.xml", "r\\sub\\b.png"}, logger), OSError);
  EXPECT_FALSE(fs::exists(P("fail.zip")));
  std::string log = stream->text();
  // rfind with position 0 tests whether the log starts with this line.
  EXPECT_EQ(log.rfind("ERROR: ZynZIP: Failed for r\\sub\\b.png\n", 0), 0u) << log;
  EXPECT_NE(log.find("ERROR: ZynZIP: Removing " + P("fail.zip") + " because of Exception\n"), std::string::npos) << log;

  // Two sources with one archive name.
  p.failOn.clear();
  // Both sources map to a.xml, which is refused as a duplicate, and this failure removes the
  // archive too.
  p.data["q\\a.xml"] = "other";
  EXPECT_THROW(p.pack(P("dup.zip"), {"r\\a.xml", "q\\a.xml"}, logger), ValueError);
  EXPECT_FALSE(fs::exists(P("dup.zip")));
}

class ZipMgrTest : public ArchiveTest {
 protected:
  // Both files get the fixed time 1600000000. It falls on an even second, so a ZIP date can hold
  // it exactly and the entry's date can be compared for equality.
  void SetUp() override {
    ArchiveTest::SetUp();
    logStream_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(logStream_);
    WriteFile(dir_ / "src/a.txt", "0123456789");            // 10 bytes
    WriteFile(dir_ / "src/b.txt", "01234567890123456789");  // 20 bytes
    SetTime(dir_ / "src/a.txt", 1600000000);
    SetTime(dir_ / "src/b.txt", 1600000000);
  }
  static void SetTime(const fs::path& p, std::time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  }
  // Returns the lines logged since the last call and empties the stream. A call whose result is
  // ignored therefore serves to discard earlier output.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = logStream_->text();
    for (std::size_t a = 0, e; (e = text.find('\n', a)) != std::string::npos; a = e + 1) lines.push_back(text.substr(a, e - a));
    logStream_->clear();
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::shared_ptr<MemoryTextStream> logStream_;
  std::shared_ptr<Logger> logger_;
};

// Covers the requests that must not create an archive.
TEST_F(ZipMgrTest, NamesAndEmptyLists) {
  StatCache stats;
  ZipMgr mgr(logger_, stats);
  // The archive name is given without its extension, and .zip is refused whatever its letter case.
  EXPECT_THROW(mgr.createZip(P("out"), "pack.ZIP", {{"a.txt", P("src/a.txt")}}), ValueError);
  EXPECT_FALSE(mgr.createZip(P("out"), "pack", {}).has_value());
  // This is the complete log, so the refused call before it printed nothing. The empty list is
  // announced, but neither an archive nor its folder is made.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Zipping " + P("out") + "/pack.zip 0"});
  EXPECT_FALSE(fs::exists(P("out")));
  // This manager was made without a scratch path, which entryFromData needs to keep its data.
  EXPECT_THROW(mgr.entryFromData("x.txt", "data"), UsageError);
  // Names inside the archive are given with backslashes; one with a forward slash is refused.
  EXPECT_THROW(mgr.createZip(P("out"), "pack", {{"sub/a.txt", P("src/a.txt")}}), ValueError);
}

// Follows one archive through creation, a call that changes nothing, a changed source file and
// changed data. The log line "Update not required" separates the second step from the others.
TEST_F(ZipMgrTest, CreatesUpdatesAndKeepsArchives) {
  StatCache stats;
  ZipMgr mgr(logger_, stats, P("scratch"));
  auto part = mgr.entryFromData("info.xml", "<?xml?><x/>");  // 11 bytes
  const std::vector<std::pair<std::string, ZipSource>> files = {{"a.txt", P("src/a.txt")},
                                                                {"sub\\b.txt", P("src/b.txt")}};
  auto r = mgr.createZip(P("out"), "pack", files, {{"data\\info.xml", part}}, true);
  ASSERT_TRUE(r);
  const std::string archive = P("out") + "/pack.zip";
  EXPECT_EQ(r->archive, archive);
  // 10 bytes of a.txt, 20 of b.txt and 11 of the data part.
  EXPECT_EQ(r->sourceSize, 41u);
  EXPECT_EQ(r->archiveSize, fs::file_size(archive));
  auto lines = LogLines();
  ASSERT_GE(lines.size(), 7u);
  // The 2 counts the files only; the data part is listed further down but not included here.
  EXPECT_EQ(lines[0], "Zipping " + archive + " 2");
  EXPECT_EQ(lines[1], "Contents");
  EXPECT_EQ(lines[2], "\ta.txt <- " + P("src/a.txt"));
  EXPECT_EQ(lines[3], "\tsub\\b.txt <- " + P("src/b.txt"));
  EXPECT_EQ(lines[4], "\tdata\\info.xml <- " + part->name());
  EXPECT_EQ(lines[5].rfind("Compression 41 bytes -> " + FmtFileSize(r->archiveSize) + " = ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6].rfind("Timing: ", 0), 0u);
  EXPECT_FALSE(Has(lines, "Update not required"));
  // The name with .new must not remain beside the finished archive.
  EXPECT_FALSE(fs::exists(archive + ".new"));
  {
    ZipFile z(archive);
    EXPECT_EQ(z.namelist(), (std::vector<std::string>{"a.txt", "sub/b.txt", "data/info.xml"}));
    EXPECT_EQ(z.read("data/info.xml"), "<?xml?><x/>");
    EXPECT_EQ(z.getinfo("a.txt").date_time, DateTime::FromEpochSeconds(1600000000));
  }
  // The data part is kept once, under its CRC-32 in hexadecimal.
  EXPECT_EQ(part->name(), "44d3ab1c.xml");
  // The same data under another name gives the same part, since the part's name comes from its
  // contents and not from the name asked for.
  EXPECT_EQ(mgr.entryFromData("again.xml", "<?xml?><x/>")->name(), part->name());

  // Nothing changed.
  mgr.createZip(P("out"), "pack", files, {{"data\\info.xml", part}});
  lines = LogLines();
  EXPECT_TRUE(Has(lines, "Update not required"));
  const auto kept = ReadFile(archive);

  // One file grows: it is written afresh, the others are carried over as they were.
  WriteFile(dir_ / "src/b.txt", "012345678901234567890123456789");
  SetTime(dir_ / "src/b.txt", 1600000100);
  // The first StatCache was used before b.txt changed, so the next manager gets a new one and sees
  // the new size and time.
  StatCache fresh;
  ZipMgr mgr2(logger_, fresh, P("scratch2"));
  auto part2 = mgr2.entryFromData("info.xml", "<?xml?><x/>");
  // Taken before the rebuild, to compare the entry that should be carried over.
  auto before = ZipFile(archive).getinfo("a.txt");
  r = mgr2.createZip(P("out"), "pack", files, {{"data\\info.xml", part2}});
  lines = LogLines();
  EXPECT_FALSE(Has(lines, "Update not required"));
  {
    ZipFile z(archive);
    EXPECT_EQ(z.read("sub/b.txt"), "012345678901234567890123456789");
    ZipInfo a = z.getinfo("a.txt");
    EXPECT_EQ(a.CRC, before.CRC);
    EXPECT_EQ(a.compress_size, before.compress_size);
  }
  // b.txt has grown to 30 bytes: 10 + 30 + 11.
  EXPECT_EQ(r->sourceSize, 51u);

  // Changed data is an update too.
  auto part3 = mgr2.entryFromData("info.xml", "<?xml?><y/>");
  mgr2.createZip(P("out"), "pack", files, {{"data\\info.xml", part3}});
  EXPECT_FALSE(Has(LogLines(), "Update not required"));
  EXPECT_EQ(ZipFile(archive).read("data/info.xml"), "<?xml?><y/>");
  EXPECT_NE(ReadFile(archive), kept);

  // clear removes the scratch archive, whose file name is the path given to the constructor with
  // .zip added.
  mgr2.clear();
  EXPECT_FALSE(fs::exists(P("scratch2.zip")));
}

TEST_F(ZipMgrTest, CountMismatchAndCorruptArchivesAreRebuilt) {
  StatCache stats;
  ZipMgr mgr(logger_, stats);
  const std::string archive = P("out") + "/pack.zip";
  mgr.createZip(P("out"), "pack", {{"a.txt", P("src/a.txt")}, {"b.txt", P("src/b.txt")}});
  // Discards the log of the first build, so that the next check sees only the second.
  LogLines();
  // Fewer files are wanted than the archive holds. a.txt itself is unchanged, so the count is what
  // forces the rebuild and removes b.txt.
  mgr.createZip(P("out"), "pack", {{"a.txt", P("src/a.txt")}});
  EXPECT_TRUE(Has(LogLines(), "ZipFileCount does not match: 2-0 -> 1"));
  EXPECT_EQ(ZipFile(archive).namelist(), std::vector<std::string>{"a.txt"});

  // An archive that cannot be read is no error for the caller: it is logged, deleted and built
  // again.
  WriteFile(archive, "garbage, not a zip");
  mgr.createZip(P("out"), "pack", {{"a.txt", P("src/a.txt")}});
  EXPECT_TRUE(Has(LogLines(), "Zipfile seems corrupt: " + archive + "; deleted it an will rebuild"));
  EXPECT_EQ(ZipFile(archive).read("a.txt"), "0123456789");
}

std::uint32_t Crc(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// data followed by the four bytes that give it the CRC-32 want. After four more bytes the
// register depends only on the four table entries they select, so those are found from the
// top byte down, then the bytes that select them.
std::string WithCrc(std::string data, std::uint32_t want) {
  // The usual CRC-32 table for the reflected polynomial. The top bytes of its 256 entries are all
  // different, and the search below relies on that to find exactly one match.
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  std::uint32_t index[4];
  // The published CRC is the complement of the register, so the register has to end as ~want.
  std::uint32_t reg = ~want;
  // Runs the CRC step backwards. Forwards, the new register is table[i] ^ (old >> 8), so its top
  // byte comes from the table entry alone and identifies i. Removing that entry and shifting left
  // restores the older register except for its low byte, which is unknown and not needed for the
  // four steps.
  for (int k = 3; k >= 0; --k) {
    std::uint32_t i = 0;
    while ((table[i] >> 24) != (reg >> 24)) ++i;
    index[k] = i;
    reg = (reg ^ table[i]) << 8;
  }
  // The register as it stands after the real data, from which the four bytes are worked out going
  // forwards.
  reg = ~Crc(data);
  for (int k = 0; k < 4; ++k) {
    // The table is indexed by the low byte of the register XOR the data byte, so this byte makes
    // the step use index[k]. After four steps the register is ~want.
    data += static_cast<char>((reg ^ index[k]) & 0xFF);
    reg = table[index[k]] ^ (reg >> 8);
  }
  return data;
}

TEST_F(ZipMgrTest, DataPartsWithOneCrcAreKeptApart) {
  // Same size, same CRC-32, different prices.
  const std::string ten = WithCrc("<Item Price=\"10\"/>", 0x1234abcd);
  const std::string ninetyNine = WithCrc("<Item Price=\"99\"/>", 0x1234abcd);
  // Preconditions of the test: if CRC or size differed, the two parts would be told apart without
  // comparing their data.
  ASSERT_EQ(Crc(ten), Crc(ninetyNine));
  ASSERT_EQ(ten.size(), ninetyNine.size());
  ASSERT_NE(ten, ninetyNine);

  StatCache stats;
  ZipMgr mgr(logger_, stats, P("scratch"));
  auto a = mgr.entryFromData("a.xml", ten);
  auto b = mgr.entryFromData("b.xml", ninetyNine);
  EXPECT_EQ(a->name(), "1234abcd.xml");
  // The CRC name is already taken by other data, so the second part must get a different one.
  // Sharing the name would put the wrong price into an archive.
  EXPECT_NE(b->name(), a->name());
  EXPECT_EQ(mgr.entryFromData("c.xml", ninetyNine)->name(), b->name());  // the same data again
  EXPECT_EQ(mgr.entryFromData("d.xml", ten)->name(), a->name());
  const std::vector<std::pair<std::string, ZipSource>> files = {{"a.txt", P("src/a.txt")}};
  mgr.createZip(P("out"), "pack", files, {{"ten.xml", a}, {"ninety-nine.xml", b}});
  const std::string archive = P("out") + "/pack.zip";
  {
    ZipFile z(archive);
    EXPECT_EQ(z.read("ten.xml"), ten);
    EXPECT_EQ(z.read("ninety-nine.xml"), ninetyNine);
  }

  // An archive entry with the part's CRC and size but other data is out of date.
  StatCache fresh;
  // The archive now holds the data of ten under ten.xml, and this manager offers ninetyNine for
  // it. CRC and size agree, so only a comparison of the bytes can show that the entry is out of
  // date.
  ZipMgr mgr2(logger_, fresh, P("scratch2"));
  auto changed = mgr2.entryFromData("a.xml", ninetyNine);
  LogLines();
  mgr2.createZip(P("out"), "pack", files, {{"ten.xml", changed}, {"ninety-nine.xml", mgr2.entryFromData("b.xml", ninetyNine)}});
  EXPECT_FALSE(Has(LogLines(), "Update not required"));
  EXPECT_EQ(ZipFile(archive).read("ten.xml"), ninetyNine);
  // Equal data still counts as up to date.
  mgr2.createZip(P("out"), "pack", files, {{"ten.xml", changed}, {"ninety-nine.xml", changed}});
  // One part now serves both names. Its bytes equal what both entries hold, so nothing has to be
  // written.
  EXPECT_TRUE(Has(LogLines(), "Update not required"));
}

TEST_F(ZipMgrTest, FromCopierSharesItsLogger) {
  FileFolderCopier copier(logger_);
  auto mgr = ZipMgrFromCopier(copier);
  // An empty list logs one line and creates no archive; finding that line in the fixture's stream
  // shows that the manager uses the copier's logger.
  mgr->createZip(P("out"), "c", {});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Zipping " + P("out") + "/c.zip 0"});
}

}  // namespace
}  // namespace zyn::test
