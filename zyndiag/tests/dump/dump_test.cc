/*
 * Checks that server dumps survive a save and a load, and that archives breaking the rules are
 * refused. Most tests fill ServerDumpData objects, put them into a ServerDumpDataCollection under
 * a system name, save that to a zip file and load it into a second collection for comparison.
 * Others build or patch the archive byte by byte, to give it names, sizes or packing the writer
 * would not produce. The fixture supplies a folder per test and a log kept in memory, which shows
 * what a load passed over. Two tests also measure the process's memory during a load.
 */
#include <unistd.h>

#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <zlib.h>

#include "support/archive/ZynZIP.h"
#include "support/tests/archive/ZipByHand.h"
#include "support/core/TextUtil.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace zyn::diag {
namespace {

using test::ReadFile;

// A rows document of nine columns, without CheckLevel. The value is surrounded by blanks and a
// line end, which loading must trim.
const std::string kRows9 =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DiagResultSet>\n\t<DiagResult>\n"
    "\t\t<Machine>srv01</Machine>\n\t\t<Category>ZynDB</Category>\n\t\t<Object>O</Object>\n"
    "\t\t<Instance></Instance>\n\t\t<Counter>C</Counter>\n\t\t<Value>  5 \n</Value>\n"
    "\t\t<CheckResult>False</CheckResult>\n\t\t<CheckDescription>d</CheckDescription>\n"
    "\t\t<CheckSolution>s</CheckSolution>\n\t</DiagResult>\n</DiagResultSet>\n";

// Log lines of varying words, so that deflate has matches and literals to code.
std::string LogLines(int n) {
  std::string s;
  // The job numbers jump about (0, 919, 838, ...) but depend on i alone, so two calls with the
  // same n give equal texts. The tests rely on this when they build the expected data a second
  // time.
  for (int i = 0; i < n; ++i) s += "12:00:" + std::to_string(i % 60) + " job " + std::to_string(i * 7919 % 1000) + " done\n";
  return s;
}

// Each test works in its own folder, and loads and saves made with logger_ leave their messages in
// log_.
class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process number keep tests that run at the same time out of each
    // other's folder. It is emptied first, since a process number can come round again.
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "dump_work" /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    logger_->setlevel(DEBUG);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // An archive with the given entries, deflated.
  std::string archive(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name = "a.zip") {
    ZipFile z(path(name), "w");
    for (const auto& [n, d] : entries) z.writestr(n, d);
    // Closing writes the archive's directory, without which the file cannot be read.
    z.close();
    return path(name);
  }
  std::vector<std::string> systems(const ServerDumpDataCollection& c) {
    std::vector<std::string> out;
    for (const auto& s : c.getServerDumpDataCollection()) out.push_back(s.first);
    return out;
  }
  std::string log() const { return log_->text(); }

  fs::path dir_;
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

TEST_F(Dump, SaveAndLoadGiveTheSameSystemsKindsAndEntries) {
  DiagResultSet set;
  // The two rows cover a row with a check and one without, an upper-case machine name, and
  // counters added in the reverse of their export order.
  set.addResult(DiagResult("SRV01", "ZynDB", "O", "", "B", Value(5), DiagCheck(false, "d", "s", 1)));
  set.addResult(DiagResult("srv01", "ZynDB", "O", "", "A", Value(true)));
  auto main = std::make_shared<ServerDumpData>(logger_);
  main->setDiagResults(set);
  main->setExtendedReport("<report/>");
  main->setStackTrace("JobStore", "stack \xC3\xA9");
  main->setTracing("JobStore", "trace");
  main->setUpdateManagerLog("service.log", "um");
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  main->setSQLServeLog("ERRORLOG", std::string("E\0R\0", 4));
  main->setHostFile("srv01", "127.0.0.1 localhost");
  main->setServerCrashDumps("a.dmp", std::string("\0\1\2", 3));
  auto sat = std::make_shared<ServerDumpData>(logger_);
  sat->setDiagResults(DiagResultSet{});  // no rows: no rows document
  sat->setHostFile("sat1", "h");
  ServerDumpDataCollection c(logger_);
  c.setServerDumpData("main", main);
  c.setServerDumpData("SAT1", sat);
  // The text lists the kinds that hold data. The crash dump is set as well but is not named in it.
  EXPECT_EQ(main->str(), "<ServerDumpData (zyndiag, extended_report, stack_trace, tracing, update_manager_log, "
                         "sql_server_log, host_files)>");
  EXPECT_EQ(sat->getDataKeys(), std::vector<std::string>{"host_files"});
  c.save(path("serverdump.zip"));
  EXPECT_THAT(log(), HasSubstr("Saving <ServerDumpDataCollection"));

  ZipFile z(path("serverdump.zip"));
  // An entry's name is system, kind and name, with .txt added, or .bin for a crash dump. The
  // suffix is added even to a name that has one: service.log becomes service.log.txt, and loading
  // takes off just the last suffix.
  EXPECT_EQ(z.namelist(), (std::vector<std::string>{
                              "main/zyndiag/zyndiag.xml", "main/extended_report/extended_report.xml",
                              "main/stack_trace/JobStore.txt", "main/tracing/JobStore.txt",
                              "main/update_manager_log/service.log.txt", "main/sql_server_log/ERRORLOG.txt",
                              "main/host_files/srv01.txt", "main/server_crash_dump/a.dmp.bin",
                              "SAT1/host_files/sat1.txt"}));
  for (const auto& i : z.infolist()) EXPECT_EQ(i.compress_type, ZIP_DEFLATED) << i.filename;
  EXPECT_EQ(z.read("main/sql_server_log/ERRORLOG.txt"), std::string("E\0R\0", 4));
  const std::string doc = z.read("main/zyndiag/zyndiag.xml");
  EXPECT_TRUE(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DiagResultSet>\n\t<DiagResult>\n"
                        "\t\t<Machine>srv01</Machine>\n", 0) == 0) << doc;
  EXPECT_EQ(doc.find('\r'), std::string::npos);
  z.close();

  ServerDumpDataCollection back(logger_);
  back.load(path("serverdump.zip"));
  // Systems keep the order in which they were put in, through the save and the load.
  EXPECT_EQ(systems(back), (std::vector<std::string>{"main", "SAT1"}));
  auto m = back.getMainServerDumpData();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getDataKeys(), main->getDataKeys());
  EXPECT_EQ(back.getDataKeys(), main->getDataKeys());
  ASSERT_TRUE(m->getDiagResults());
  const TSV& t = *m->getDiagResults();
  EXPECT_EQ(t.type(), kDiagResultSet);
  EXPECT_EQ(t.keys(), std::vector<std::string>(sdDiagResultKeys.begin(), sdDiagResultKeys.end()));
  ASSERT_EQ(t.size(), 2u);
  // Export order: counter A before B.
  EXPECT_EQ(t[0], (TSV::Row{Value("srv01"), Value("ZynDB"), Value("O"), Value(""), Value("A"), Value("True"),
                            Value(""), Value(""), Value(""), Value(0)}));
  EXPECT_EQ(t[1], (TSV::Row{Value("srv01"), Value("ZynDB"), Value("O"), Value(""), Value("B"), Value("5"),
                            Value(false), Value("d"), Value("s"), Value(1)}));
  EXPECT_EQ(m->getExtendedReport(), "<report/>");
  EXPECT_EQ(m->getStackTraces(), main->getStackTraces());
  EXPECT_EQ(m->getTracing(), main->getTracing());
  EXPECT_EQ(m->getUpdateManagerLog(), (DumpEntries{{"service.log", "um"}}));
  EXPECT_EQ(m->getSQLServerLog(), main->getSQLServerLog());
  EXPECT_EQ(m->getHostFiles(), main->getHostFiles());
  EXPECT_EQ(m->getServerCrashDumps(), main->getServerCrashDumps());
  auto s = back.getServerDumpDataCollection()[1].second;
  // Because an empty row set writes no document, it loads as absent and not as a set of zero rows.
  EXPECT_FALSE(s->getDiagResults());
  EXPECT_EQ(s->str(), "<ServerDumpData (host_files)>");
}

// A dump the program writes loads again whatever its texts hold: what XML cannot carry is
// written in the [0xN] marking, bytes that are not UTF-8 as U+FFFD.
TEST_F(Dump, ControlCharactersAndBadUtf8LoadAgain) {
  // Each text has its own fault: a control character, a byte that is not UTF-8, a zero byte, and
  // U+FFFE, which is well-formed UTF-8 but not allowed in XML.
  DiagResultSet set;
  set.addResult(DiagResult("srv\x01", "EventLog", "Ev\xff", std::string("in\0st", 5), "C",
                           Value("insertion \x01 \xef\xbf\xbe \xc3\xa9"), DiagCheck(false, "d\x1f", "s", 2)));
  auto main = std::make_shared<ServerDumpData>(logger_);
  main->setDiagResults(set);
  // Host files are stored as raw entries and not inside XML, so both the text and the name have to
  // come back byte for byte.
  main->setHostFile("h\x01", std::string("bytes \x01\0\xff", 9));
  ServerDumpDataCollection c(logger_);
  c.setServerDumpData("main", main);
  c.save(path("serverdump.zip"));
  ServerDumpDataCollection back(logger_);
  back.load(path("serverdump.zip"));
  EXPECT_EQ(systems(back), std::vector<std::string>{"main"});
  auto m = back.getMainServerDumpData();
  EXPECT_EQ(m->getDataKeys(), main->getDataKeys());
  EXPECT_EQ(m->getHostFiles(), main->getHostFiles());
  const TSV& t = *m->getDiagResults();
  ASSERT_EQ(t.size(), 1u);
  // The control byte 01 becomes [0x1] and U+FFFE becomes [0xfffe], while the lone byte FF is
  // replaced by U+FFFD and cannot be recovered. The accented letter is valid and stays.
  EXPECT_EQ(t[0], (TSV::Row{Value("srv[0x1]"), Value("EventLog"), Value("Ev\xEF\xBF\xBD"), Value("in[0x0]st"),
                            Value("C"), Value("insertion [0x1] [0xfffe] \xc3\xa9"), Value(false), Value("d[0x1f]"),
                            Value("s"), Value(2)}));
}

// Line ends in values come back as they were: CR LF, a lone CR, a lone LF.
TEST_F(Dump, LineEndsInValuesLoadAgain) {
  const std::string values[] = {"a\r\nb", "a\rb", "a\nb", "a\r\r\n\n\rb"};
  DiagResultSet set;
  // The same text serves as instance and as value, so each loaded row carries its own expected
  // result.
  for (const auto& v : values) set.addResult(DiagResult("srv01", "EventLog", "O", v, "C", Value(v)));
  auto main = std::make_shared<ServerDumpData>(logger_);
  main->setDiagResults(set);
  ServerDumpDataCollection c(logger_);
  c.setServerDumpData("main", main);
  c.save(path("serverdump.zip"));
  {
    ZipFile z(path("serverdump.zip"));
    const std::string doc = z.read("main/zyndiag/zyndiag.xml");
    // An XML parser turns CR LF and a lone CR into LF when it reads them raw. Written as the
    // reference &#13; the CR survives, so no raw CR may appear in the document.
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    EXPECT_THAT(doc, HasSubstr("<Value>a&#13;\nb</Value>"));
    EXPECT_THAT(doc, HasSubstr("<Value>a&#13;b</Value>"));
  }
  ServerDumpDataCollection back(logger_);
  back.load(path("serverdump.zip"));
  const TSV& t = *back.getMainServerDumpData()->getDiagResults();
  std::vector<std::string> instances, got;
  for (std::size_t r = 0; r < t.size(); ++r) {
    // Column 3 is the instance and column 5 the value.
    instances.push_back(t[r][3].asText());
    got.push_back(t[r][5].asText());
  }
  std::vector<std::string> want(std::begin(values), std::end(values));
  // Rows come in export order; the values are what each row's instance says.
  EXPECT_EQ(got, instances);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Names that would leave the folder they are extracted into are passed over when a dump is
// loaded; names that would give one entry name twice get names of their own when it is saved.
TEST_F(Dump, NamesThatLeaveTheFolderOrCollide) {
  std::string a = archive({{"main/tracing/a_b.txt", "under"},
                           {"main/tracing/aXb.txt", "back"},  // X: a backslash, below
                           {"../tracing/up.txt", "x"},
                           {"/tracing/root.txt", "x"},
                           {"./tracing/dot.txt", "x"},
                           {"C:/tracing/drive.txt", "x"},
                           {"main/tracing/..X..Xevil.txt", "x"},
                           {"SAT1/host_files/h.txt", "sat"}});
  {
    std::string bytes = ReadFile(a);
    // The archive class is given names with X, which are then changed to backslashes in the
    // finished file. X and backslash are both one byte, so no offset or length in the archive
    // moves. The inner loop replaces every occurrence, as a name stands both before its data and
    // in the directory.
    for (const std::string from : {"aXb.txt", "..X..Xevil.txt"}) {
      std::string to = ReplaceAll(from, "X", "\\");
      for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) bytes.replace(at, from.size(), to);
    }
    std::ofstream(a, std::ios::binary | std::ios::trunc) << bytes;
  }
  ServerDumpDataCollection c(logger_);
  c.load(a);
  EXPECT_EQ(systems(c), (std::vector<std::string>{"main", "SAT1"}));
  // A backslash inside a name is kept, since it does not lead out of the folder here. The entry
  // with .. between backslashes is refused like those with slashes.
  EXPECT_EQ(c.getMainServerDumpData()->getTracing(), (DumpEntries{{"a_b", "under"}, {"a\\b", "back"}}));
  for (const char* logged : {"['..', 'tracing', 'up.txt']", "['', 'tracing', 'root.txt']", "['.', 'tracing', 'dot.txt']",
                             "['C:', 'tracing', 'drive.txt']", "['main', 'tracing', '..\\\\..\\\\evil.txt']"})
    EXPECT_THAT(log(), HasSubstr(std::string("ERROR: unexpected file: ") + logged));
  EXPECT_THAT(log(), HasSubstr("load systems: ['main', 'SAT1']"));

  // Systems and entries that a collection may be given.
  for (const std::string system : {"..", "", "a/b", "a_b", "C:"}) {
    auto d = std::make_shared<ServerDumpData>();
    // The original system name is stored as the text, so the renamed system can be identified
    // after loading.
    d->setHostFile("h", system);
    c.setServerDumpData(system, d);
  }
  auto m = c.getMainServerDumpData();
  // Together with the two names loaded above, four names now reduce to a_b. The one that is a_b
  // already keeps it, and the others get _2, _3 and _4 in their order.
  m->setTracing("a/b", "slash");
  m->setTracing(std::string("a\0b", 3), "nul");
  c.save(path("again.zip"));
  ZipFile z(path("again.zip"));
  EXPECT_EQ(z.namelist(), (std::vector<std::string>{
                              "main/tracing/a_b.txt", "main/tracing/a_b_2.txt", "main/tracing/a_b_3.txt",
                              "main/tracing/a_b_4.txt", "SAT1/host_files/h.txt", "___/host_files/h.txt",
                              "_/host_files/h.txt", "a_b_2/host_files/h.txt", "a_b/host_files/h.txt",
                              "C_/host_files/h.txt"}));
  z.close();
  ServerDumpDataCollection back(logger_);
  back.load(path("again.zip"));
  EXPECT_EQ(systems(back), (std::vector<std::string>{"main", "SAT1", "___", "_", "a_b_2", "a_b", "C_"}));
  EXPECT_EQ(back.getMainServerDumpData()->getTracing(),
            (DumpEntries{{"a_b", "under"}, {"a_b_2", "back"}, {"a_b_3", "slash"}, {"a_b_4", "nul"}}));
  // The fifth system came in as a/b. It had to become a_b_2, although it was added first, because
  // a later system is really called a_b.
  EXPECT_EQ(back.getServerDumpDataCollection()[4].second->getHostFiles(), (DumpEntries{{"h", "a/b"}}));
}

#if defined(__SANITIZE_ADDRESS__)
#define ZYN_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for the feature is nested because a compiler without __has_feature could not even parse
// it in a combined condition.
#define ZYN_OWN_ALLOCATOR 1
#endif
#endif

// The process's resident peak (VmHWM) in bytes, after setting it back to what is resident
// now when reset is given; none where the system does not tell.
std::optional<std::uint64_t> ResidentPeak(bool reset) {
  // Writing 5 to clear_refs sets the peak back on Linux. The flush forces the write to happen
  // here, so that a refusal shows in the stream's state.
  if (reset && !(std::ofstream("/proc/self/clear_refs") << "5" << std::flush)) return std::nullopt;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (StartsWith(line, "VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

// An archive of one entry whose records give method, crc and the sizes packed and size
// (lies, when a test wants them) for the packed bytes data.
void WriteOneEntry(const fs::path& file, const std::string& name, int method, const std::string& data,
                   std::uint32_t crc, std::uint64_t packed, std::uint64_t size) {
  // Appends the lowest byte first, as zip records require: 0x04034b50 becomes 50 4B 03 04, which
  // begins with the letters PK.
  auto le = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // These fields have the same layout in the local header and in the directory, so one function
  // writes both and the two records make the same claims. The date 0x21 is month 1 and day 1 of
  // the first year the format knows, because a month or day of zero is no date.
  auto fields = [&](std::string& out) {  // version, flags, method, time, date, CRC, sizes, name length
    le(out, 20, 2), le(out, 0, 2), le(out, method, 2), le(out, 0, 2), le(out, 0x21, 2);
    le(out, crc, 4), le(out, packed, 4), le(out, size, 4), le(out, name.size(), 2), le(out, 0, 2);
  };
  std::string zip;
  le(zip, 0x04034b50, 4), fields(zip), zip += name, zip += data;
  // The end record needs the directory's offset and length, so its start is noted before anything
  // of it is written.
  const std::size_t cd = zip.size();
  // then comment length, first disk, internal and external attributes, the local header's offset
  le(zip, 0x02014b50, 4), le(zip, 20, 2), fields(zip), le(zip, 0, 6), le(zip, 0, 4), le(zip, 0, 4), zip += name;
  const std::size_t cdSize = zip.size() - cd;
  le(zip, 0x06054b50, 4), le(zip, 0, 4), le(zip, 1, 2), le(zip, 1, 2), le(zip, cdSize, 4), le(zip, cd, 4), le(zip, 0, 2);
  std::ofstream(file, std::ios::binary) << zip;
}

// An archive whose one entry unpacks to size zero bytes (a multiple of 1 MiB), made without
// packing them: one deflated MiB, a piece that needs nothing before it, stands there again
// and again. The directory claims claimed bytes (default: size).
void WriteZeroBomb(const fs::path& file, const std::string& name, std::uint64_t size,
                   std::optional<std::uint64_t> claimed = std::nullopt) {
  const std::string mib(1 << 20, '\0');
  std::string piece(1 << 16, '\0');
  z_stream z{};
  // The negative window size asks for raw deflate without zlib's header and checksum, which is the
  // form stored in a zip entry.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
  z.avail_in = static_cast<uInt>(mib.size());
  z.next_out = reinterpret_cast<Bytef*>(piece.data());
  z.avail_out = static_cast<uInt>(piece.size());
  // A full flush ends the piece on a byte boundary and makes the compressor forget earlier data.
  // Without both, copies of the piece could not be joined into one valid stream.
  ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  ASSERT_EQ(z.avail_in, 0u);
  piece.resize(piece.size() - z.avail_out);
  deflateEnd(&z);
  uLong crc = crc32(0, nullptr, 0);
  std::string data;
  for (std::uint64_t n = 0; n < size >> 20; ++n) {
    data += piece;
    // The CRC covers the unpacked bytes, so it is carried on over one MiB for each copy of the
    // piece; for 1 GiB that is 1024 rounds.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
  }
  // None of the pieces is marked as final, so the stream would have no end without this. The
  // lowest bit of 03 is that mark.
  data += std::string("\x03\x00", 2);  // the last block, empty
  WriteOneEntry(file, name, ZIP_DEFLATED, data, static_cast<std::uint32_t>(crc), data.size(), claimed.value_or(size));
}

// A dump of 1 MB may unpack to 1 GiB (a crash dump of zero pages packs like a bomb): its
// load holds each entry's bytes once, so that the memory it takes stays near what it keeps.
TEST_F(Dump, ALoadHoldsEachEntryOnce) {
#ifdef ZYN_OWN_ALLOCATOR
  // Under the sanitizer the resident size would not show what the load itself holds.
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#else
  const std::uint64_t size = std::uint64_t(1) << 30;
  WriteZeroBomb(path("big.zip"), "main/server_crash_dump/zeros.dmp.bin", size);
  ASSERT_LT(fs::file_size(path("big.zip")), std::uint64_t(11) << 17);  // 1.1 MiB
  // The peak is set back after the archive is written, so that the memory used to build it does
  // not count.
  const auto before = ResidentPeak(true);
  if (!before) GTEST_SKIP() << "no resident peak to read";
  std::uint64_t kept = 0, peak = 0;
  {
    ServerDumpDataCollection c(logger_);
    c.load(path("big.zip"));
    // What was resident before the load is subtracted. This is read while the collection is still
    // alive, so its kept bytes are included.
    peak = *ResidentPeak(false) - *before;
    const auto& dumps = c.getMainServerDumpData()->getServerCrashDumps();
    ASSERT_EQ(dumps.size(), 1u);
    // The archive's CRC checked the bytes.
    kept = dumps[0].second.size();
  }
  EXPECT_EQ(kept, size);
  // Holding an entry twice would give a factor of about 2, so 1.3 leaves room for buffers but not
  // for a second copy.
  EXPECT_LE(static_cast<double>(peak), 1.3 * static_cast<double>(kept)) << peak << " bytes at the peak";
#endif
}

// An entry that unpacks past the bound is refused when the bound is reached, whatever its
// record claims; the load never holds more than one bound's worth.
TEST_F(Dump, ABombStopsAtTheBound) {
#ifdef ZYN_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#else
  const std::uint64_t bound = std::uint64_t(64) << 20;
  DumpLimits limits;
  limits.maxEntrySize = bound;
  limits.maxTotalSize = bound;
  // The directory claims exactly the bound, so it gives no reason to refuse. The entry really
  // unpacks to 1 GiB, sixteen times as much, and that shows only by counting during the unpacking.
  WriteZeroBomb(path("bomb.zip"), "main/server_crash_dump/zeros.dmp.bin", std::uint64_t(1) << 30, bound);
  const auto before = ResidentPeak(true);
  if (!before) GTEST_SKIP() << "no resident peak to read";
  ServerDumpDataCollection load(logger_, limits);
  EXPECT_THROW(load.load(path("bomb.zip")), BadZipFile);
  const std::uint64_t peak = *ResidentPeak(false) - *before;
  // The load must have stopped near 64 MiB; going on to the end would have taken the peak towards
  // 1 GiB.
  EXPECT_LE(static_cast<double>(peak), 1.3 * static_cast<double>(bound)) << peak << " bytes at the peak";
#endif
}

// Only what the writer packs with is read: a bzip2 entry, whose packing passes any ratio
// deflate reaches, is refused before it is expanded, with sizes true or not.
TEST_F(Dump, OnlyStoredAndDeflatedEntries) {
  // bzip2 -9 of 2 MiB of zero bytes
  const std::string bz(
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x7e\xe1\x91\xb1\x00\x10\x10\x60\x00\xc0\x00\x00\x04\x00"
      "\x08\x20\x00\x30\xcc\x05\x29\xa6\x04\x03\x62\x08\x07\x8b\xb9\x22\x9c\x28\x48\x3f\x70\xc8\xd8\x80",
      48);
  const std::uint32_t crc = 0x8d89877e;
  const std::uint64_t size = 2 << 20;
  // The 48 packed bytes stand for 2 MiB, a ratio of over 43000. The second case claims a ratio of
  // about 1000 and the third one of about 20, so a check of sizes could let them through. The
  // refusal has to come from the packing method.
  struct Case {
    const char* what;
    std::uint64_t packed, size;
  } cases[] = {{"true sizes", bz.size(), size},
               {"packed size claimed at deflate's ratio", size / 1000, size},
               {"small size claimed", bz.size(), 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOneEntry(path("bz.zip"), "main/server_crash_dump/zeros.bin", 12, bz, crc, c.packed, c.size);
    ServerDumpDataCollection load(logger_);
    // The message is checked as well as the type, because a ValueError for a size or a ratio would
    // otherwise pass as the right refusal.
    try {
      load.load(path("bz.zip"));
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr("unsupported compression")) << e.what();
    }
  }
}

TEST_F(Dump, SystemsFromEntryNames) {
  // A name of two parts belongs to the system main, and one of three parts names its system first.
  // Four parts fit neither form, so the entry is logged and passed over while the rest still
  // loads.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } cases[] = {
      {{"zyndiag/zyndiag.xml"}, {"main"}},
      {{"SAT1/zyndiag/zyndiag.xml", "main/zyndiag/zyndiag.xml"}, {"SAT1", "main"}},
      {{"a/b/c/d.txt", "main/host_files/h.txt"}, {"main"}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Entries ending in .xml are parsed as rows and must hold a valid document; the text of the
    // others does not matter.
    for (const auto& n : c.names) entries.emplace_back(n, EndsWith(n, ".xml") ? kRows9 : "x");
    ServerDumpDataCollection coll(logger_);
    coll.load(archive(entries));
    EXPECT_EQ(systems(coll), c.want) << c.names[0];
  }
  EXPECT_THAT(log(), HasSubstr("ERROR: unexpected file: ['a', 'b', 'c', 'd.txt']"));
  EXPECT_THAT(log(), HasSubstr("load systems: ['SAT1', 'main']"));
}

TEST_F(Dump, NineColumnsStayNine) {
  ServerDumpDataCollection c(logger_);
  c.load(archive({{"zyndiag/zyndiag.xml", kRows9}}));
  auto m = c.getMainServerDumpData();
  ASSERT_TRUE(m && m->getDiagResults());
  const TSV& t = *m->getDiagResults();
  // The missing CheckLevel is not filled in on loading, and the save below writes the same nine
  // columns again.
  EXPECT_EQ(t.keys().size(), 9u);
  EXPECT_EQ(t[0][5], Value("5"));
  EXPECT_EQ(t[0][6], Value(false));
  c.save(path("again.zip"));
  ZipFile z(path("again.zip"));
  EXPECT_EQ(z.read("main/zyndiag/zyndiag.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DiagResultSet>\n\t<DiagResult>\n"
            "\t\t<Machine>srv01</Machine>\n\t\t<Category>ZynDB</Category>\n\t\t<Object>O</Object>\n"
            "\t\t<Instance></Instance>\n\t\t<Counter>C</Counter>\n\t\t<Value>5</Value>\n"
            "\t\t<CheckResult>False</CheckResult>\n\t\t<CheckDescription>d</CheckDescription>\n"
            "\t\t<CheckSolution>s</CheckSolution>\n\t</DiagResult>\n</DiagResultSet>\n");
}

TEST_F(Dump, CheckColumns) {
  // The document has just these two columns, so they are columns 0 and 1 of the loaded table.
  auto doc = [](const std::string& result, const std::string& level) {
    return "<DiagResultSet><DiagResult><CheckResult>" + result + "</CheckResult><CheckLevel>" + level +
           "</CheckLevel></DiagResult></DiagResultSet>";
  };
  struct Case {
    std::string result, level;
    bool ok;
    // An empty result stays an empty text, while an empty level becomes 2. Blanks around a level
    // are trimmed. Other words are refused, including true in lower case and a level that is no
    // number.
    Value wantResult, wantLevel;
  } cases[] = {
      {"True", "1", true, Value(true), Value(1)},
      {"", "", true, Value(""), Value(2)},
      {"False", " 0 ", true, Value(false), Value(0)},
      {"yes", "1", false, {}, {}},
      {"true", "1", false, {}, {}},
      {"True", "high", false, {}, {}},
  };
  for (const auto& c : cases) {
    ServerDumpDataCollection coll(logger_);
    std::string a = archive({{"main/zyndiag/zyndiag.xml", doc(c.result, c.level)}});
    if (!c.ok) {
      EXPECT_THROW(coll.load(a), ValueError) << c.result << c.level;
      continue;
    }
    coll.load(a);
    const TSV& t = *coll.getMainServerDumpData()->getDiagResults();
    EXPECT_EQ(t[0][0], c.wantResult);
    EXPECT_EQ(t[0][1], c.wantLevel);
  }
}

// The first row sets the columns, and each later row must have the same names in the same number.
// Cells hold text and no elements, and a document type is refused outright, so entities that
// expand to more and more text never come into play.
TEST(RowsDocument, Shapes) {
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {
      {"<DiagResultSet/>", true},
      {"<DiagResultSet><DiagResult><A>1</A></DiagResult><DiagResult><A>2</A></DiagResult></DiagResultSet>", true},
      {"<Other/>", false},
      {"<DiagResultSet><Row/></DiagResultSet>", false},
      {"<DiagResultSet><DiagResult><A><B/></A></DiagResult></DiagResultSet>", false},
      {"<DiagResultSet><DiagResult><A>1</A></DiagResult><DiagResult><B>2</B></DiagResult></DiagResultSet>", false},
      {"<DiagResultSet><DiagResult><A>1</A><B/></DiagResult><DiagResult><A>2</A></DiagResult></DiagResultSet>", false},
      {"<DiagResultSet><DiagResult>", false},
      {"", false},
      {"<!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><DiagResultSet/>", false},
  };
  for (const auto& c : cases) {
    if (c.ok) EXPECT_NO_THROW(ParseDiagResultSet(c.doc)) << c.doc;
    else EXPECT_THROW(ParseDiagResultSet(c.doc), ValueError) << c.doc;
  }
  TSV t = ParseDiagResultSet("<DiagResultSet/>");
  // Without a row there is nothing to take column names from, so the table has no columns either.
  EXPECT_EQ(t.keys().size(), 0u);
  EXPECT_EQ(t.size(), 0u);
  TSV u = ParseDiagResultSet("<DiagResultSet><DiagResult><A> x &amp; y </A></DiagResult></DiagResultSet>");
  EXPECT_EQ(u[0][0], Value("x & y"));
  // Nested 10^5 deep: refused at the first element too deep.
  std::string deep = "<DiagResultSet><DiagResult><A>";
  // The elements are never closed. The parser has to give up at its depth limit with a ValueError
  // and must not follow the nesting down until the stack runs out.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  EXPECT_THROW(ParseDiagResultSet(deep), ValueError);
}

TEST(TypedTable, Shape) {
  // A row must have as many cells as there are keys; here one cell meets two keys.
  EXPECT_THROW(TSV("T", {"a", "b"}, {{Value(1)}}), ValueError);
  TSV a("T", {"a"}, {{Value(1)}});
  a.extend(TSV("T", {"a"}, {{Value(2)}}));
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1][0], Value(2));
  // Joining tables needs equal keys and an equal type name, and each of these two calls breaks one
  // of them.
  EXPECT_THROW(a.extend(TSV("T", {"b"})), ValueError);
  EXPECT_THROW(a.extend(TSV("U", {"a"})), ValueError);
}

TEST_F(Dump, BoundsRefuseBeforeExpanding) {
  // Two entries of 1000 bytes meet the size limit and the total of 2000 exactly, so this load
  // shows that the limits themselves are still allowed.
  DumpLimits small{/*maxEntries*/ 3, /*maxEntrySize*/ 1000, /*maxTotalSize*/ 2000, /*maxRatio*/ 1100,
                   /*ratioMinSize*/ 100};
  // A dump at the limits loads.
  auto d = std::make_shared<ServerDumpData>();
  // Zero bytes pack very small, so this entry stays under a ratio of 1100 but is far above the
  // ratio of 2 tried below.
  d->setServerCrashDumps("a", std::string(1000, '\0'));
  d->setServerCrashDumps("b", std::string(1000, 'b'));
  ServerDumpDataCollection c;
  c.setServerDumpData("main", d);
  c.save(path("limits.zip"));
  ServerDumpDataCollection ok(logger_, small);
  ok.load(path("limits.zip"));
  EXPECT_EQ(ok.getMainServerDumpData()->getServerCrashDumps().size(), 2u);
  // One byte or one entry more is refused.
  struct Case {
    // Each set tightens one limit and leaves the others: one entry against two, 999 bytes against
    // 1000, 1999 in total against 2000, and last the ratio.
    DumpLimits limits;
  } tight[] = {{{1, 1000, 2000, 1100, 100}}, {{3, 999, 2000, 1100, 100}}, {{3, 1000, 1999, 1100, 100}},
               {{3, 1000, 2000, 2, 100}}};
  for (const auto& t : tight) {
    ServerDumpDataCollection refused(logger_, t.limits);
    EXPECT_THROW(refused.load(path("limits.zip")), ValueError);
  }
  // An entry whose header claims far more than the limit is refused from the directory.
  std::string a = archive({{"main/server_crash_dump/x.bin", "small"}}, "lie.zip");
  {
    std::string bytes = ReadFile(a);
    // The central directory's uncompressed size (offset 24 of its record).
    auto cd = bytes.rfind(std::string("PK\1\2", 4));
    ASSERT_NE(cd, std::string::npos);
    // The size is stored lowest byte first, so FF FF FF 7F reads as 0x7FFFFFFF, or 2147483647. The
    // data itself stays at five bytes.
    bytes[cd + 24] = '\xFF';
    bytes[cd + 25] = '\xFF';
    bytes[cd + 26] = '\xFF';
    bytes[cd + 27] = '\x7F';
    std::ofstream(a, std::ios::binary | std::ios::trunc) << bytes;
  }
  ServerDumpDataCollection liar(logger_);
  try {
    liar.load(a);
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    // The message must quote the claimed size, which shows that the claim in the directory led to
    // the refusal and not a failure while unpacking.
    EXPECT_THAT(e.what(), HasSubstr("claims 2147483647 bytes")) << e.what();
  }
}

// The dump of a collection, as written now and as written through the archive class a
// system at a time before: both hold the entries the layout gives, in its order, with the
// data given, deflated at the level the archive class uses, stamped with the save's time.
TEST_F(Dump, SavedDumpHoldsTheLayoutsEntriesInOrder) {
  // The entries are picked for the writer's special cases: markup in a value, an accented name,
  // empty data, data with zero bytes, a long text, and two names that collide.
  auto main = std::make_shared<ServerDumpData>();
  main->setDiagResults(TSV(kDiagResultSet, {"Machine", "Counter"}, {{Value("srv01"), Value("Jobs & <more")}}));
  main->setExtendedReport("<report/>");
  main->setStackTrace("JobStore", "stack \xC3\xA9");
  main->setTracing("Zeta", std::string(300000, 'z') + LogLines(2000));  // several deflate blocks
  main->setTracing("Alpha", "");                                       // insertion order, empty data
  main->setTracing("a/b", "slash");                                    // gives the name a_b ...
  main->setTracing("a_b", "plain");                                    // ... which stays this one's
  main->setUpdateManagerLog("service.log", "um");
  main->setSQLServeLog("ERRORLOG", std::string("E\0R\0", 4));
  main->setHostFile("h\xC3\xA9te", "127.0.0.1 localhost");
  main->setServerCrashDumps("a.dmp", std::string("\0\1\2\xFF", 4));
  auto sat = std::make_shared<ServerDumpData>();
  sat->setHostFile("sat1", "h");
  ServerDumpDataCollection c;
  c.setServerDumpData("main", main);
  c.setServerDumpData("SAT1", sat);

  const std::string rows =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DiagResultSet>\n\t<DiagResult>\n\t\t<Machine>srv01</Machine>\n"
      "\t\t<Counter>Jobs &amp; &lt;more</Counter>\n\t</DiagResult>\n</DiagResultSet>\n";
  // Entries follow the order of the kinds and, within a kind, the order in which they were set.
  // The entry a/b comes before a_b but still gets the number, as a name that needs no change is
  // kept for its owner.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main/zyndiag/zyndiag.xml", rows},
      {"main/extended_report/extended_report.xml", "<report/>"},
      {"main/stack_trace/JobStore.txt", "stack \xC3\xA9"},
      {"main/tracing/Zeta.txt", std::string(300000, 'z') + LogLines(2000)},
      {"main/tracing/Alpha.txt", ""},
      {"main/tracing/a_b_2.txt", "slash"},
      {"main/tracing/a_b.txt", "plain"},
      {"main/update_manager_log/service.log.txt", "um"},
      {"main/sql_server_log/ERRORLOG.txt", std::string("E\0R\0", 4)},
      {"main/host_files/h\xC3\xA9te.txt", "127.0.0.1 localhost"},
      {"main/server_crash_dump/a.dmp.bin", std::string("\0\1\2\xFF", 4)},
      {"SAT1/host_files/sat1.txt", "h"}};

  // Saved, with the local time (2-second steps) around the save.
  auto saved = [&](const std::function<void(const std::string&)>& save, const std::string& name) {
    // The clock is read on both sides of the save, because the entries may be stamped at any
    // moment between.
    const std::time_t before = std::time(nullptr);
    save(path(name));
    const std::time_t after = std::time(nullptr);
    zyn::test::ReadArchive a;
    // The archive is read by separate code and not by the archive class, so an error shared by its
    // writer and reader would not go unnoticed.
    EXPECT_NO_THROW(a = zyn::test::ReadZipByHand(ReadFile(path(name)))) << name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : a.entries) {
      got.emplace_back(e.name, e.data);
      EXPECT_EQ(e.method, 8) << e.name;
      EXPECT_EQ(e.flags & 0x6, 0x2) << e.name << ": the maximum level's mark";
      EXPECT_EQ(e.flags & 0x800, e.name.find('\xC3') != std::string::npos ? 0x800 : 0) << e.name << ": UTF-8 mark";
      // The upper 16 bits hold the Unix mode, here read and write for the owner alone.
      EXPECT_EQ(e.externalAttr, 0600u << 16) << e.name;
      std::tm tm{};
      // Zip times have steps of two seconds, so the search starts at the even second at or before
      // the save: 7 starts at 6. Each step up to the end is tried, which also covers a save that
      // runs past midnight.
      const std::time_t t0 = before - before % 2;
      bool within = false;
      for (std::time_t t = t0; t <= after; t += 2) {
        localtime_r(&t, &tm);
        // tm_year counts from 1900 and the zip date from 1980, hence the 80. Months count from 0
        // in tm and from 1 in the date.
        within |= e.dosDate == ((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday) &&
                  e.dosTime == (tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
      }
      EXPECT_TRUE(within) << e.name << " dated " << e.dosDate << " " << e.dosTime;
    }
    EXPECT_EQ(got, expected) << name;
    // The outside check runs where unzip is installed and is skipped elsewhere.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("unzip -tqq '" + path(name) + "'").c_str()), 0) << name;
    }
    return a;
  };
  const auto now = saved([&](const std::string& p) { c.save(p); }, "serverdump.zip");
  const auto before = saved(
      [&](const std::string& p) {
        // The other way to write a dump: the caller opens the archive and each system saves itself
        // into it under the given name.
        ZipFile z(p, "w", ZIP_DEFLATED, true);
        main->save(z, "main");
        sat->save(z, "SAT1");
        z.close();
      },
      "through_the_archive_class.zip");
  // The same level: deflate gives the same stream for the same data and settings.
  ASSERT_EQ(now.entries.size(), before.entries.size());
  for (std::size_t i = 0; i < now.entries.size(); ++i)
    EXPECT_EQ(now.entries[i].packedSize, before.entries[i].packedSize) << now.entries[i].name;

  ServerDumpDataCollection back;
  back.load(path("serverdump.zip"));
  EXPECT_EQ(systems(back), (std::vector<std::string>{"main", "SAT1"}));
  // A name changed for the archive stays changed after loading: what was set as a/b is now found
  // under a_b_2.
  EXPECT_EQ(back.getMainServerDumpData()->getTracing(),
            (DumpEntries{{"Zeta", std::string(300000, 'z') + LogLines(2000)}, {"Alpha", ""}, {"a_b_2", "slash"},
                         {"a_b", "plain"}}));
}

TEST_F(Dump, AFailedSaveLeavesThePreviousDump) {
  auto d = std::make_shared<ServerDumpData>();
  d->setHostFile("h", "old");
  ServerDumpDataCollection c;
  c.setServerDumpData("main", d);
  c.save(path("serverdump.zip"));
  // The second save would differ in both ways, with a new text and one more system, so either
  // would show if part of it reached the file.
  d->setHostFile("h", "new");
  c.setServerDumpData("SAT1", d);
  c.afterSystemSaved = [](const std::string& s) {
    // The failure comes after the first system is written and before the second, when the new dump
    // is half done.
    if (s == "main") throw OSError("disk full");
  };
  EXPECT_THROW(c.save(path("serverdump.zip")), OSError);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  // Nothing unfinished may be left next to the dump, so the folder is listed in full.
  EXPECT_EQ(left, std::vector<std::string>{"serverdump.zip"});
  ServerDumpDataCollection back;
  back.load(path("serverdump.zip"));
  EXPECT_EQ(back.getMainServerDumpData()->getHostFiles(), (DumpEntries{{"h", "old"}}));
}

TEST_F(Dump, ForeignArchiveFails) {
  std::ofstream(path("not.zip"), std::ios::binary) << "not a zip";
  ServerDumpDataCollection c(logger_);
  // The kind of exception is left open; the load just has to fail instead of giving an empty
  // collection.
  EXPECT_ANY_THROW(c.load(path("not.zip")));
}

}  // namespace
}  // namespace zyn::diag
