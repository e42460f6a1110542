/*
 * Checks the scan that collects the binaries of an installation's hosts, and the comparison that
 * turns such an inventory into differing versions and missing or extra plug-ins. The fixture lays
 * out an emulated installation in a work folder: a host list, registry files and drive folders
 * holding small built images. A scan test adds its files, calls Load to make that installation
 * current and then runs the scan over share paths. The comparison tests need no fixture and feed
 * hand-made inventories to getDLLDiff. Log text is compared as closely as results, because a
 * skipped host or file shows only there.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/Host.h"
#include "support/host/FileUtil.h"
#include "support/tests/host/PeBuilder.h"
#include "zyndiag/lib/collect/collectDLLVersion.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;

namespace zyn::diag {
namespace {

using test::WriteFile;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The plug-ins of the newest release, written out as the installer lays them down.
const std::vector<std::string> kJobStoreV76 = {
    "automate", "decision",  "driveupload",  "hotfolder",     "image",        "impose",
    "normalize", "output",   "preprocessing", "print",        "rasterexport", "rasterimpose",
    "rastercompose", "rasterstepandrepeat", "render", "resultexport", "runlist", "scale",
    "screen",   "screen2",   "separate",     "stepandrepeat", "trap",         "xpreflight"};
// Releases 72 and 74 expect this same list. ExportDSPP is not in it, yet finding that plug-in does
// not count as extra.
const std::vector<std::string> kJDFServerV76 = {
    "ExportKestrava",   "ExportCanon", "ExportMerrowPODS", "ExportDPX",         "ExportEFIGeneric",
    "ExportHPIndigo",   "ExportTIFF",  "ExportRicoh",      "ExportKonicaMinolta", "ExportXeroxFreeFlowCore",
    "ExportPelko"};

std::string PE(int a, int b, int c, int d, std::uint16_t machine = IMAGE_FILE_MACHINE_AMD64) {
  return zyn::test::BuildPE(machine, machine == IMAGE_FILE_MACHINE_AMD64, static_cast<std::uint32_t>(a << 16 | b),
                            static_cast<std::uint32_t>(c << 16 | d));
}

// The same image with its resource section moved to a far offset of the file.
std::string WithResourceAt(std::string pe, std::size_t offset) {
  // 0x98 + 240 is 0x188, the place of the first section header. A 32-bit image has a shorter
  // optional header, so this helper fits only the default machine type.
  const std::size_t section = 0x98 + 240;  // after the optional header of a 64-bit image
  const std::string resources = pe.substr(0x200);
  // Growing the string keeps the old bytes and fills the gap with zeros. The first copy of the
  // resources therefore stays at 0x200, and only the section header decides which copy counts.
  pe.resize(offset, '\0');
  pe += resources;
  // Byte 20 of a section header holds the file position of its raw data, four bytes wide. Without
  // this change a reader would still be led to the old copy near the start.
  zyn::test::Put(pe, section + 20, offset, 4);
  return pe;
}

// Gives a reference digest from the system's md5sum tool, independent of the code under test. The
// digest is the first 32 characters of the output line; without output the result is empty. The
// path stands in single quotes, so it must not contain one.
std::string Md5sum(const fs::path& p) {
  std::string cmd = "md5sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[64] = {};
  std::string out = f && std::fgets(buf, sizeof buf, f) ? std::string(buf, 32) : "";
  if (f) ::pclose(f);
  return out;
}

// Three hosts written by the test: MAIN (main server, program folder on C:), SAT1 (satellite
// on D:) and SAT2 (satellite on E:, whose shares only TARN\scanner may open).
class Binaries : public ::testing::Test {
 protected:
  // The time zone is fixed to UTC because the scan reports modification times in local time, and a
  // test compares one to the minute.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Clears what an earlier run under the same test name and process number left behind; creating
    // the links and the pipe again would otherwise fail because they exist.
    fs::remove_all(root_);
    // The account list holds only a hash of the password, so a log-on with any other password is
    // refused. MAIN is the local host.
    WriteFile(root_ / "installation.json",
              "{\"domain\": \"TARN\", \"local\": \"MAIN\", \"accounts\": [{\"name\": \"TARN\\\\scanner\", "
              "\"password_sha256\": \"" + platform::PasswordHash("Scan-3") + "\"}], \"hosts\": ["
              "{\"name\": \"MAIN\", \"address\": \"10.30.0.1\", \"folder\": \"main\"},"
              "{\"name\": \"SAT1\", \"address\": \"10.30.0.2\", \"folder\": \"sat1\"},"
              "{\"name\": \"SAT2\", \"address\": \"10.30.0.3\", \"folder\": \"sat2\"}]}");
    // The backslashes are escaped twice, once for C++ and once for the registry file: four in the
    // source are two in the file and one in the value read.
    Host("main", "{\"user\": \"TARN\\\\zynadmin\"}", true, "C:\\\\Program Files\\\\Tarn\\\\Roreruda");
    Host("sat1", "{\"user\": \"TARN\\\\zynadmin\"}", false, "D:\\\\Tarn\\\\Velmar");
    Host("sat2", "{\"access\": {\"shares\": [\"TARN\\\\scanner\"]}}", false, "E:\\\\Apps\\\\Tarn");
    // Created even when a test writes no binaries there: the log-on test scans MAIN with an empty
    // folder and expects no log line.
    fs::create_directories(main_);
    fs::create_directories(sat1_);
    fs::create_directories(sat2_);
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
  }
  // The log-on test ends while still impersonating the scanner account. Reverting here keeps that
  // log-on and the loaded installation from reaching a later test in the same process.
  void TearDown() override {
    platform::RevertToSelf();
    platform::SetCurrent(nullptr);
  }
  // Call it after the installation files are written; one test replaces installation.json first
  // and relies on the new host names being read.
  void Load() { platform::SetCurrent(platform::LoadInstallation(root_)); }
  // Writes a host's description and the registry values that give its role and program folder.
  // Exactly one of Main and Satellite is 1. programFiles goes into the registry text as it is, so
  // its backslashes must already be doubled.
  void Host(const std::string& folder, const std::string& hostJson, bool main, const std::string& programFiles) {
    WriteFile(root_ / folder / "host.json", hostJson);
    WriteFile(root_ / folder / "registry" / "10-setup.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n" +
                  std::string(main ? "\"Main\"=dword:00000001\r\n\"Satellite\"=dword:00000000\r\n"
                                   : "\"Main\"=dword:00000000\r\n\"Satellite\"=dword:00000001\r\n") +
                  "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles]\r\n"
                  "\"Folder\"=\"" + programFiles + "\"\r\n");
  }
  // A typical main server: its plug-ins (one missing, one extra), the release binary and a
  // task processor, besides what the scan must leave out.
  void FillMain() {
    // Lies directly in the program folder instead of a subfolder, and must not appear in the
    // inventory.
    WriteFile(main_ / "top.dll", PE(9, 9, 9, 9));
    WriteFile(main_ / "TLib/bin/threads_dl.dll", PE(11, 76, 0, 12));
    WriteFile(main_ / "TLib/bin/readme.txt", "text");
    // Leaving out trap makes it the one missing plug-in of the comparison, and the bogus file
    // below becomes the one extra.
    for (const auto& n : kJobStoreV76)
      if (n != "trap") WriteFile(main_ / "Framework/bin" / ("jspl_" + n + "_dl.dll"), PE(11, 76, 0, 12));
    WriteFile(main_ / "Framework/bin/jspl_bogus_dl.dll", PE(1, 0, 0, 0));
    for (const auto& n : kJDFServerV76) WriteFile(main_ / "Framework/bin" / ("jdfpl_" + n + "_dl.dll"), PE(1, 0, 0, 0));
    // Ends in _dll.dll where the other plug-ins end in _dl.dll. The scan records it, but the
    // comparison reports it neither as missing nor as extra.
    WriteFile(main_ / "Framework/bin/jdfpl_ExportDSPP_dll.dll", PE(1, 0, 0, 0));
    // The extension is matched in any case, and the recorded name keeps its capitals.
    WriteFile(main_ / "Framework/bin/MAINONLY.EXE", PE(7, 0, 0, 1));
    // The satellite has its copy under TP_x/other/bin. Both normalise to TP_x\bin\a.dll, and so
    // the two versions come to be compared.
    WriteFile(main_ / "TP_x/sub/bin/a.dll", PE(1, 2, 3, 4));
    WriteFile(main_ / "SupportFiles/s.dll", PE(1, 0, 0, 0));
    WriteFile(main_ / "UNINSTALL/u.exe", PE(1, 0, 0, 0));
    // Outside the program folder, reached only through links.
    WriteFile(root_ / "main/drives/C/Windows/evil.dll", PE(6, 6, 6, 6));
    fs::create_directory_symlink(root_ / "main/drives/C/Windows", main_ / "Framework/outside");
    fs::create_symlink(root_ / "main/drives/C/Windows/evil.dll", main_ / "Framework/bin/link.dll");
    // Opening a pipe for reading blocks until a writer comes, so a scan that opened every name
    // ending in .dll would hang here. In a helper, a failed ASSERT leaves only the helper, not the
    // test.
    ASSERT_EQ(::mkfifo((main_ / "Framework/bin/pipe.dll").c_str(), 0600), 0);
  }
  void FillSatellites() {
    WriteFile(sat1_ / "TLib/bin/threads_dl.dll", PE(11, 76, 0, 12));
    WriteFile(sat1_ / "TP_x/other/bin/a.dll", PE(1, 2, 3, 5));
    WriteFile(sat2_ / "TLib/bin/threads_dl.dll", PE(11, 76, 0, 12));
  }
  // Returns everything logged since SetUp, so a test that compares the whole text also covers its
  // earlier scans.
  std::string log() const { return log_->text(); }

  // One folder per test and process: ctest runs the cases side by side.
  const fs::path root_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "binaries_work" /
                         (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                          std::to_string(::getpid()));
  // Members are initialised in the order of declaration, so root_ has to stay above the three
  // folders built from it.
  const fs::path main_ = root_ / "main/drives/C/Program Files/Tarn/Roreruda/Server";
  const fs::path sat1_ = root_ / "sat1/drives/D/Tarn/Velmar/Satellite";
  const fs::path sat2_ = root_ / "sat2/drives/E/Apps/Tarn/Satellite";
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

// The folder main_ as the scan names it: drives/C of a host folder is reached as the share C$ of
// that host.
const std::string kMain = "\\\\MAIN\\C$\\Program Files\\Tarn\\Roreruda\\Server";
const std::string kSat1 = "\\\\SAT1\\D$\\Tarn\\Velmar\\Satellite";
const std::string kSat2 = "\\\\SAT2\\E$\\Apps\\Tarn\\Satellite";

// A TP_ folder loses the single folder between it and bin, so that copies from differently named
// task processors share one key. Paths that do not fit come back unchanged, mostly with a warning.
TEST(BinaryPaths, Normalisation) {
  struct Row {
    std::string path, norm, warning;
  };
  // Folder names are matched by case: Framework is known, framework is not. With two folders
  // before bin, as in TP_x\a\b\bin, nothing is cut out and the path is reported.
  const std::vector<Row> rows = {
      {"TP_x\\sub\\bin\\a.dll", "TP_x\\bin\\a.dll", ""},
      {"TP_x\\bin\\a.dll", "TP_x\\bin\\a.dll", ""},
      {"TLib\\bin\\threads_dl.dll", "TLib\\bin\\threads_dl.dll", ""},
      {"TP_a\\bin\\sub\\bin\\x.dll", "TP_a\\bin\\sub\\bin\\x.dll", ""},  // the first bin decides
      {"Framework\\plugins\\p.dll", "Framework\\plugins\\p.dll", ""},
      {"HarrowBay\\x\\h.exe", "HarrowBay\\x\\h.exe", ""},
      {"XP_x\\sub\\bin\\a.dll", "XP_x\\sub\\bin\\a.dll", "WARNING: getNormPath XP_x\\sub\\bin\\a.dll\n"},
      {"TP_x\\a\\b\\bin\\a.dll", "TP_x\\a\\b\\bin\\a.dll", "WARNING: getNormPath TP_x\\a\\b\\bin\\a.dll\n"},
      {"bin\\x.dll", "bin\\x.dll", "WARNING: getNormPath bin\\x.dll\n"},
      {"Other\\x.dll", "Other\\x.dll", "WARNING: unexpected path in getNormPath Other\\x.dll\n"},
      {"framework\\x.dll", "framework\\x.dll", "WARNING: unexpected path in getNormPath framework\\x.dll\n"},
  };
  for (const Row& r : rows) {
    // A fresh log for each row, so an expected empty warning really means that this path logged
    // nothing.
    auto out = std::make_shared<MemoryTextStream>();
    auto logger = std::make_shared<BaseFileLogger>(out);
    EXPECT_EQ(getNormPath(logger, r.path), r.norm) << r.path;
    EXPECT_EQ(out->text(), r.warning) << r.path;
  }
}

TEST_F(Binaries, InventoryDifferencesAndPlugins) {
  FillMain();
  FillSatellites();
  Load();
  // The empty strings are user and password, so the scan runs under the caller's own log-on. The
  // two flags turn off digests with platforms, and the progress lines.
  const DLLInventory inv = collectDLLVersionInfo(logger_, {"MAIN", "SAT1"}, "", "", false, false);
  EXPECT_EQ(log(), "");

  // Built from the names that FillMain writes, less those the scan must skip: top.dll, readme.txt,
  // SupportFiles, UNINSTALL, both links and the pipe.
  std::set<std::string> want = {"TLib\\bin\\threads_dl.dll", "Framework\\bin\\jspl_bogus_dl.dll",
                                "Framework\\bin\\jdfpl_ExportDSPP_dll.dll", "Framework\\bin\\MAINONLY.EXE",
                                "TP_x\\bin\\a.dll"};
  for (const auto& n : kJobStoreV76)
    if (n != "trap") want.insert("Framework\\bin\\jspl_" + n + "_dl.dll");
  for (const auto& n : kJDFServerV76) want.insert("Framework\\bin\\jdfpl_" + n + "_dl.dll");
  std::set<std::string> got;
  for (const auto& entry : inv) got.insert(entry.first);
  EXPECT_EQ(got, want);

  const auto& a = inv.at("TP_x\\bin\\a.dll");
  ASSERT_EQ(a.size(), 2u);
  // The outer key is the normalised path, but the inner one is the full share path as found, with
  // the sub folder still in it. That keeps the two hosts' copies apart.
  const BinaryRecord& onMain = a.at(kMain + "\\TP_x\\sub\\bin\\a.dll");
  EXPECT_EQ(onMain.Version, (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_EQ(onMain.FSize, fs::file_size(main_ / "TP_x/sub/bin/a.dll"));
  // Digest and platform are optional fields and stay unset when digests were not asked for.
  EXPECT_FALSE(onMain.MD5);
  EXPECT_FALSE(onMain.Platform);
  EXPECT_EQ(a.at(kSat1 + "\\TP_x\\other\\bin\\a.dll").versionString(), "1.2.3.5");
  EXPECT_EQ(inv.at("TLib\\bin\\threads_dl.dll").size(), 2u);

  const DLLDiff diff = getDLLDiff(logger_, inv);
  EXPECT_EQ(log(), "");
  // A binary found on one host only, such as a plug-in of MAIN, is no difference, nor is
  // threads_dl.dll with its equal versions.
  EXPECT_EQ(diff.differences, (std::map<std::string, Pairs>{{"TP_x\\bin\\a.dll", {{"MAIN", "1.2.3.4"}, {"SAT1", "1.2.3.5"}}}}));
  EXPECT_EQ(diff.missing, (Pairs{{"JobStore Plugins", "trap"}}));
  EXPECT_EQ(diff.extra, (Pairs{{"JobStore Plugins", "bogus"}}));
}

// The main server zynmain at 11.76 and the satellite asat1 at 11.74: the release is the
// main server's, recorded first, though the satellite's path sorts first.
TEST_F(Binaries, TheFirstRecordedReleaseBinaryNamesTheRelease) {
  // Replaces the host list from SetUp but keeps the folders main and sat1, so the registry files
  // already written serve the new host names.
  WriteFile(root_ / "installation.json",
            "{\"domain\": \"TARN\", \"local\": \"ZYNMAIN\", \"hosts\": ["
            "{\"name\": \"ZYNMAIN\", \"address\": \"10.30.0.1\", \"folder\": \"main\"},"
            "{\"name\": \"ASAT1\", \"address\": \"10.30.0.2\", \"folder\": \"sat1\"}]}");
  WriteFile(main_ / "TLib/bin/threads_dl.dll", PE(11, 76, 0, 12));
  for (const auto& n : kJobStoreV76) WriteFile(main_ / "Framework/bin" / ("jspl_" + n + "_dl.dll"), PE(11, 76, 0, 12));
  for (const auto& n : kJDFServerV76) WriteFile(main_ / "Framework/bin" / ("jdfpl_" + n + "_dl.dll"), PE(1, 0, 0, 0));
  WriteFile(sat1_ / "TLib/bin/threads_dl.dll", PE(11, 74, 0, 3));
  Load();
  // The pairs are ordered by share path, not by scan order, so asat1 stands first in both
  // directions. The names are spelt as passed to the scan, in lower case.
  const std::map<std::string, Pairs> differences = {
      {"TLib\\bin\\threads_dl.dll", {{"asat1", "11.74.0.3"}, {"zynmain", "11.76.0.12"}}}};

  const DLLDiff diff = getDLLDiff(logger_, collectDLLVersionInfo(logger_, {"zynmain", "asat1"}, "", "", false, false));
  EXPECT_EQ(diff.differences, differences);
  EXPECT_TRUE(diff.missing.empty());
  EXPECT_TRUE(diff.extra.empty());
  EXPECT_EQ(log(), "");

  // Recorded the other way round, the satellite's V74 lacks two of the plug-ins found.
  const DLLDiff reversed =
      getDLLDiff(logger_, collectDLLVersionInfo(logger_, {"asat1", "zynmain"}, "", "", false, false));
  EXPECT_EQ(reversed.differences, differences);
  EXPECT_TRUE(reversed.missing.empty());
  // Release 74 expects 22 JobStore plug-ins and release 76 expects 24; automate and driveupload
  // are the two added. The JDFServer lists are equal, so that group adds nothing.
  EXPECT_EQ(reversed.extra, (Pairs{{"JobStore Plugins", "automate"}, {"JobStore Plugins", "driveupload"}}));
}

TEST_F(Binaries, VerboseLinesAndLocalModificationTime) {
  FillSatellites();
  const std::time_t t = 1704442500;  // 2024-01-05 08:15:00 UTC
  // The two entries are access and modification time; only the second is checked below.
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (sat1_ / "TLib/bin/threads_dl.dll").c_str(), times, 0), 0);
  Load();
  // Leaves the optional arguments at their defaults, which turn the progress lines on. The elapsed
  // time varies, so the log is matched by a pattern.
  const DLLInventory inv = collectDLLVersionInfo(logger_, {"SAT1"});
  EXPECT_TRUE(std::regex_match(log(), std::regex("Scanning \\\\\\\\SAT1\\\\D\\$\\\\Tarn\\\\Velmar\\\\Satellite\n"
                                                 "\tTook [0-9]+\\.[0-9]+s\n")))
      << log();
  EXPECT_EQ(inv.at("TLib\\bin\\threads_dl.dll").at(kSat1 + "\\TLib\\bin\\threads_dl.dll").MTime,
            (DateTime{2024, 1, 5, 8, 15, 0, 0}));
}

TEST_F(Binaries, DigestsAndPlatforms) {
  std::string big = PE(2, 0, 0, 0, IMAGE_FILE_MACHINE_I386);
  // Fills the file with repeatable pseudo-random bytes until it exceeds two digest blocks, so the
  // digest has to be carried over several reads. Unsigned overflow wraps by definition, and the
  // shift skips the low bits, which repeat soonest.
  unsigned x = 12345;
  while (big.size() < 2 * kMD5BlockSize + 12345) {
    x = x * 1103515245 + 12345;
    big += static_cast<char>(x >> 16);
  }
  WriteFile(main_ / "Framework/bin/big.dll", big);
  WriteFile(main_ / "Framework/bin/x64.dll", PE(1, 0, 0, 0));
  // A machine type that is neither of the two known ones: the platform becomes unknown, but the
  // version is still read.
  WriteFile(main_ / "Framework/bin/arm.dll", PE(1, 0, 0, 0, 0xAA64));
  // Seven bytes, too short to reach the signature offset stored at byte 60.
  WriteFile(main_ / "Framework/bin/short.dll", "MZ tiny");
  std::string far = PE(1, 0, 0, 0);
  // The offset is little-endian, so these two bytes make its lower half 0xFFF0, or 65520.
  far[60] = '\xF0';  // the PE signature offset points past the end
  far[61] = '\xFF';
  WriteFile(main_ / "Framework/bin/far.dll", far);
  WriteFile(main_ / "Framework/bin/empty.exe", "");
  // Places the version resource more than three digest blocks into the file, so it is found only
  // by following the section header and not by looking at the first block.
  WriteFile(main_ / "Framework/bin/farres.dll", WithResourceAt(PE(3, 1, 4, 1), 3 * kMD5BlockSize + 123));
  Load();
  const DLLInventory inv = collectDLLVersionInfo(logger_, {"MAIN"}, "", "", true, false);
  struct Row {
    std::string file, platform;
    std::array<int, 4> version;
  };
  const std::vector<Row> rows = {{"big.dll", "Win32", {2, 0, 0, 0}},     {"x64.dll", "x64", {1, 0, 0, 0}},
                                 {"arm.dll", "unknown", {1, 0, 0, 0}},   {"short.dll", "unknown", {0, 0, 0, 0}},
                                 {"far.dll", "unknown", {0, 0, 0, 0}},   {"empty.exe", "unknown", {0, 0, 0, 0}},
                                 {"farres.dll", "x64", {3, 1, 4, 1}}};
  for (const Row& r : rows) {
    const BinaryRecord& rec = inv.at("Framework\\bin\\" + r.file).at(kMain + "\\Framework\\bin\\" + r.file);
    EXPECT_EQ(rec.Platform, r.platform) << r.file;
    EXPECT_EQ(rec.Version, r.version) << r.file;
    EXPECT_EQ(rec.MD5, Md5sum(main_ / "Framework/bin" / r.file)) << r.file;
  }
  // The well-known digest of no data, written out so that this check does not depend on the md5sum
  // tool.
  EXPECT_EQ(inv.at("Framework\\bin\\empty.exe").begin()->second.MD5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(getMD5(kMain + "\\Framework\\bin\\big.dll"), Md5sum(main_ / "Framework/bin/big.dll"));
  // Called directly, getMD5 throws for a file that is not there; it does not log and go on as a
  // scan does.
  EXPECT_THROW(getMD5(kMain + "\\Framework\\bin\\none.dll"), OSError);
  EXPECT_EQ(log(), "");
}

TEST_F(Binaries, DigestsTellEqualVersionsApart) {
  WriteFile(main_ / "TLib/bin/threads_dl.dll", PE(11, 76, 0, 12));
  std::string other = PE(11, 76, 0, 12);
  // Bytes added after the image change its digest but leave the version resource as it was.
  other += "patched";
  WriteFile(sat1_ / "TLib/bin/threads_dl.dll", other);
  Load();
  const DLLInventory plain = collectDLLVersionInfo(logger_, {"MAIN", "SAT1"}, "", "", false, false);
  EXPECT_TRUE(getDLLDiff(logger_, plain, false).differences.empty());
  const DLLInventory digests = collectDLLVersionInfo(logger_, {"MAIN", "SAT1"}, "", "", true, false);
  // Recorded digests alone change nothing; they are compared only when the last argument of
  // getDLLDiff asks for it. The difference then shows the same version for both hosts.
  EXPECT_TRUE(getDLLDiff(logger_, digests, false).differences.empty());
  EXPECT_EQ(getDLLDiff(logger_, digests, true).differences,
            (std::map<std::string, Pairs>{
                {"TLib\\bin\\threads_dl.dll", {{"MAIN", "11.76.0.12"}, {"SAT1", "11.76.0.12"}}}}));
}

TEST_F(Binaries, ScansStayApartAndExtendAGivenInventory) {
  FillMain();
  FillSatellites();
  Load();
  const DLLInventory first = collectDLLVersionInfo(logger_, {"SAT1"}, "", "", false, false);
  // SAT2 opens its shares only to TARN\scanner, and no user is given here.
  const DLLInventory second = collectDLLVersionInfo(logger_, {"SAT2"}, "", "", false, false);
  // Without a log-on SAT2 refuses its shares: that host fails, the call does not.
  EXPECT_TRUE(second.empty());
  EXPECT_NE(log().find("ERROR: Failed to retrieve info for host SAT2 ("), std::string::npos) << log();
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at("TLib\\bin\\threads_dl.dll").size(), 1u);
  // The earlier inventory is passed in as the base. The result holds the files of both hosts,
  // while the last check shows that first itself still has one entry for that key.
  const DLLInventory both = collectDLLVersionInfo(logger_, {"MAIN"}, "", "", false, false, first);
  EXPECT_EQ(both.at("TLib\\bin\\threads_dl.dll").size(), 2u);
  EXPECT_EQ(both.at("TP_x\\bin\\a.dll").size(), 2u);
  EXPECT_EQ(first.at("TLib\\bin\\threads_dl.dll").size(), 1u);
}

TEST_F(Binaries, LogOnAsAnotherUserIsAlwaysReverted) {
  FillSatellites();
  Load();
  // One log-on serves both hosts. MAIN restricts nobody and its folder is empty, so every entry
  // comes from SAT2.
  DLLInventory inv = collectDLLVersionInfo(logger_, {"SAT2", "MAIN"}, "TARN\\scanner", "Scan-3", false, false);
  EXPECT_EQ(inv.at("TLib\\bin\\threads_dl.dll").count(kSat2 + "\\TLib\\bin\\threads_dl.dll"), 1u);
  EXPECT_EQ(platform::Impersonation(), nullptr);
  EXPECT_EQ(log(), "");

  // A refused log-on gives an empty inventory and must leave no impersonation behind, just like a
  // successful one.
  inv = collectDLLVersionInfo(logger_, {"SAT2"}, "TARN\\scanner", "Wrong-9", false, false);
  EXPECT_TRUE(inv.empty());
  EXPECT_EQ(platform::Impersonation(), nullptr);
  // Refused credentials already refuse the host's registry, so no program folder is found.
  EXPECT_EQ(log(), "WARNING: Can not read registry on SAT2\n");

  // Without a user the caller's own log-on is left as it is.
  platform::Impersonate({"TARN", "scanner", "Scan-3"});
  // The shares open because of the impersonation made just before, although no user is passed. The
  // scan must not end a log-on that it did not start.
  inv = collectDLLVersionInfo(logger_, {"SAT2"}, "", "", false, false);
  EXPECT_EQ(inv.size(), 1u);
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(platform::Impersonation(), nullptr);
  EXPECT_EQ(platform::Impersonation()->user, "scanner");
}

TEST_F(Binaries, HostsWithoutProgramFolderAndUnreadableParts) {
  WriteFile(main_ / "Framework/bin/ok.dll", PE(1, 0, 0, 0));
  // Quotes, brackets, a semicolon and a space are legal in file names and must come through
  // unchanged in both keys.
  WriteFile(main_ / "Framework/bin/o'dd;]} x.dll", PE(1, 0, 0, 0));
  WriteFile(main_ / "Framework/bin/locked.dll", PE(1, 0, 0, 0));
  fs::create_directories(main_ / "Framework/closed");
  WriteFile(main_ / "Framework/closed/x.dll", PE(1, 0, 0, 0));
  // A deep tree is walked without recursion.
  fs::path deep = main_ / "Deep";
  // Follows the folder path in the backslash form that the inventory uses, so the key can be
  // checked after the loop.
  std::string rel = "Deep";
  // 200 levels of two characters each make a path of over 400 characters, longer than the classic
  // Windows limit of 260.
  for (int i = 0; i < 200; ++i) {
    deep /= "d";
    rel += "\\d";
  }
  WriteFile(deep / "x.dll", PE(1, 0, 0, 0));
  Load();
  const bool root = ::geteuid() == 0;  // root reads any file: the refusals cannot be made
  if (!root) {
    ::chmod((main_ / "Framework/bin/locked.dll").c_str(), 0);
    ::chmod((main_ / "Framework/closed").c_str(), 0);
  }
  // The locked file, the closed folder and the unknown host each cost only their own entries and a
  // warning. The readable files beside them are still recorded.
  const DLLInventory inv = collectDLLVersionInfo(logger_, {"MAIN", "NOWHERE"}, "", "", false, false);
  if (!root) {
    ::chmod((main_ / "Framework/bin/locked.dll").c_str(), 0600);
    ::chmod((main_ / "Framework/closed").c_str(), 0700);
    EXPECT_EQ(inv.count("Framework\\bin\\locked.dll"), 0u);
    EXPECT_EQ(inv.count("Framework\\closed\\x.dll"), 0u);
    EXPECT_NE(log().find("WARNING: Can not read " + kMain + "\\Framework\\bin\\locked.dll ("), std::string::npos);
    EXPECT_NE(log().find("WARNING: Can not list " + kMain + "\\Framework\\closed ("), std::string::npos);
  }
  EXPECT_EQ(inv.count("Framework\\bin\\ok.dll"), 1u);
  EXPECT_EQ(inv.at("Framework\\bin\\o'dd;]} x.dll").count(kMain + "\\Framework\\bin\\o'dd;]} x.dll"), 1u);
  EXPECT_EQ(inv.count(rel + "\\x.dll"), 1u);
  EXPECT_NE(log().find("WARNING: unexpected path in getNormPath " + rel + "\\x.dll\n"), std::string::npos);
  // A host the installation does not know has no program folder: it adds nothing.
  EXPECT_NE(log().find("WARNING: Can not read registry on NOWHERE\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

// A folder of the program folder swapped for a link to a folder elsewhere while the scan
// runs (here: when the first binary is recorded, which warns of its unexpected path) is not
// followed: only binaries below the program folder are recorded.
TEST_F(Binaries, AFolderSwappedForALinkDuringTheScanIsNotFollowed) {
  // Other is not a folder name that normalisation knows, so recording a.dll logs a warning. That
  // warning is the hook on which the swap is made in the middle of the scan.
  WriteFile(main_ / "Other/a.dll", PE(1, 0, 0, 0));
  WriteFile(main_ / "Other/sub/b.dll", PE(2, 0, 0, 0));
  const fs::path outside = root_ / "main/drives/C/Windows";
  WriteFile(outside / "evil.dll", PE(6, 6, 6, 6));
  struct Swapping : BaseFileLogger {
    using BaseFileLogger::BaseFileLogger;
    void warning(std::string_view text, int extraIndent) override {
      if (!swapped) {
        // Set before the swap runs, so that later warnings do not repeat it; a second rename would
        // meet the link.
        swapped = true;
        swap();
      }
      BaseFileLogger::warning(text, extraIndent);
    }
    std::function<void()> swap;
    bool swapped = false;
  };
  auto swapping = std::make_shared<Swapping>(log_);
  // Must be assigned before the scan starts, since calling an empty std::function throws.
  swapping->swap = [&] {
    fs::rename(main_ / "Other/sub", main_ / "Other/sub.moved");
    fs::create_directory_symlink(outside, main_ / "Other/sub");
  };
  Load();
  const DLLInventory inv = collectDLLVersionInfo(swapping, {"MAIN"}, "", "", false, false);
  // Without this check the test would also pass if no warning came and the folder was never
  // swapped. Whether b.dll is recorded is left open on purpose of neither outcome being checked.
  EXPECT_TRUE(swapping->swapped);
  EXPECT_EQ(inv.count("Other\\a.dll"), 1u);
  for (const auto& [path, files] : inv) EXPECT_EQ(path.find("evil"), std::string::npos) << path;
}

// ---- the comparison on inventories made by hand -----------------------------------------

DLLInventory WithRelease(int minor) {
  // The smallest inventory that names a release. The second version part decides it, so a minor of
  // 76 is looked up as V76.
  DLLInventory inv;
  BinaryRecord r;
  r.Version = {11, minor, 0, 12};
  inv["TLib\\bin\\threads_dl.dll"]["\\\\MAIN\\C$\\P\\TLib\\bin\\threads_dl.dll"] = r;
  return inv;
}

Pairs Tagged(const std::string& group, const std::vector<std::string>& names) {
  Pairs out;
  for (const auto& n : names) out.emplace_back(group, n);
  return out;
}

// The inventories hold no plug-ins at all, so everything a release expects comes back as missing.
// That makes the whole expected list visible, including its order.
TEST(BinaryDiff, ExpectedPluginsPerRelease) {
  const std::vector<std::string> js50 = {"image",  "impose",       "normalize",   "output",
                                         "print",  "rasterexport", "rasterimpose", "rasterstepandrepeat",
                                         "render", "resultexport", "runlist",     "scale",
                                         "screen", "screen2",      "separate",    "stepandrepeat",
                                         "trap"};
  std::vector<std::string> js58 = js50;
  js58.push_back("xpreflight");
  const std::vector<std::string> js59 = {"image",        "impose",        "normalize", "output",
                                         "print",        "rasterexport",  "rasterimpose", "rastercompose",
                                         "rasterstepandrepeat", "render", "resultexport", "runlist",
                                         "scale",        "screen",        "screen2",   "separate",
                                         "stepandrepeat", "trap",         "xpreflight"};
  const std::vector<std::string> js68 = {"image",        "impose",        "normalize",  "output",
                                         "preprocessing", "print",        "rasterexport", "rasterimpose",
                                         "rastercompose", "rasterstepandrepeat", "render", "resultexport",
                                         "runlist",      "scale",         "screen",     "screen2",
                                         "separate",     "stepandrepeat", "trap",       "xpreflight"};
  std::vector<std::string> js74 = {"decision", "hotfolder"};
  // The two new names go in front because the lists are compared as sequences, in which a
  // different order would fail.
  js74.insert(js74.end(), js68.begin(), js68.end());
  const std::vector<std::string> jdf50 = {"ExportGrainWorks", "ExportKestrava",  "ExportCanon",
                                          "ExportMerrowPODS", "ExportDPX",       "ExportDSPP",
                                          "ExportEFIGeneric", "ExportHPIndigo",  "ExportTIFF"};
  const std::vector<std::string> jdf59 = {"ExportKestrava", "ExportCanon",    "ExportMerrowPODS", "ExportDPX",
                                          "ExportDSPP",     "ExportEFIGeneric", "ExportHPIndigo", "ExportTIFF"};
  // Differs from the list before it only by ExportDSPP, which is expected up to release 59 and not
  // from 60 on.
  const std::vector<std::string> jdf60 = {"ExportKestrava",   "ExportCanon",    "ExportMerrowPODS", "ExportDPX",
                                          "ExportEFIGeneric", "ExportHPIndigo", "ExportTIFF"};
  std::vector<std::string> jdf71 = jdf60;
  jdf71.insert(jdf71.end(), {"ExportRicoh", "ExportKonicaMinolta", "ExportXeroxFreeFlowCore"});

  struct Row {
    int release;
    std::vector<std::string> js, jdf;
  };
  // The rows sit where the lists change: 59 and 60 differ in ExportDSPP, 67 and 68 in
  // preprocessing and three exports, 71 and 72 in one export.
  const std::vector<Row> rows = {{50, js50, jdf50},  {57, js58, jdf59},         {58, js58, jdf59},
                                 {59, js59, jdf59},  {60, js59, jdf60},         {67, js59, jdf60},
                                 {68, js68, jdf71},  {71, js68, jdf71},         {72, js68, kJDFServerV76},
                                 {74, js74, kJDFServerV76}, {76, kJobStoreV76, kJDFServerV76}};
  for (const Row& r : rows) {
    auto out = std::make_shared<MemoryTextStream>();
    const DLLDiff diff = getDLLDiff(std::make_shared<BaseFileLogger>(out), WithRelease(r.release));
    // All JobStore entries come before the JDFServer ones, so the expected list is joined in that
    // order.
    Pairs want = Tagged("JobStore Plugins", r.js);
    const Pairs jdf = Tagged("JDFServer Plugins", r.jdf);
    want.insert(want.end(), jdf.begin(), jdf.end());
    EXPECT_EQ(diff.missing, want) << r.release;
    EXPECT_TRUE(diff.extra.empty()) << r.release;
    EXPECT_EQ(out->text(), "") << r.release;
  }
  // One for V50, sixteen for V57 to V72, and one each for V74 and V76.
  EXPECT_EQ(piExpected().size(), 19u);  // V50, V57 to V72, V74, V76
}

TEST(BinaryDiff, UnknownReleasesUseTheHighest) {
  // Covers the gaps at 73 and 75, one release below the table and two above it. Even 49 falls back
  // to the highest entry, not to the nearest.
  for (int release : {75, 73, 49, 77, 100000}) {
    auto out = std::make_shared<MemoryTextStream>();
    const DLLDiff diff = getDLLDiff(std::make_shared<BaseFileLogger>(out), WithRelease(release));
    const std::string v = "V" + std::to_string(release);
    // Each plug-in group looks up the release for itself, hence two warnings.
    EXPECT_EQ(out->text(), "WARNING: " + v + " not found in expected jspl mappings, using V76\n"
                           "WARNING: " + v + " not found in expected jdfpl mappings, using V76\n");
    Pairs want = Tagged("JobStore Plugins", kJobStoreV76);
    const Pairs jdf = Tagged("JDFServer Plugins", kJDFServerV76);
    want.insert(want.end(), jdf.begin(), jdf.end());
    EXPECT_EQ(diff.missing, want) << release;
  }
}

TEST(BinaryDiff, PluginNamesAndTheirCase) {
  DLLInventory inv = WithRelease(76);
  BinaryRecord r;
  // Prefix, folder and extension match in any case, and an .exe counts too. The name ends at the
  // first _dl, so jspl_x_dl_y_dl.dll gives x. A file without _dl, or outside Framework\bin, is
  // ignored.
  for (const char* path : {"Framework\\bin\\jdfpl_ExportDSPP_dll.dll", "FRAMEWORK\\BIN\\JSPL_trap_DL.DLL",
                           "Framework\\bin\\jspl_trap_dl.exe", "Framework\\bin\\jspl_x_dl_y_dl.dll",
                           "Framework\\bin\\jspl_nodl.dll", "Framework\\sub\\jspl_sub_dl.dll",
                           "TP_x\\bin\\jspl_tp_dl.dll", "Framework\\bin\\jdfpl_exporttiff_dl.dll"})
    inv[path]["\\\\MAIN\\x"] = r;
  auto out = std::make_shared<MemoryTextStream>();
  const DLLDiff diff = getDLLDiff(std::make_shared<BaseFileLogger>(out), inv);
  // Found: trap (twice, counted once), x, exporttiff and ExportDSPP; DSPP is never extra.
  EXPECT_EQ(diff.extra, (Pairs{{"JobStore Plugins", "x"}, {"JDFServer Plugins", "exporttiff"}}));
  Pairs missing;
  for (const auto& n : kJobStoreV76)
    if (n != "trap") missing.emplace_back("JobStore Plugins", n);
  // ExportTIFF stays missing although exporttiff was found, because the plug-in names themselves
  // are compared by case.
  for (const auto& n : kJDFServerV76) missing.emplace_back("JDFServer Plugins", n);
  EXPECT_EQ(diff.missing, missing);
}

TEST(BinaryDiff, WithoutTheReleaseBinaryOnlyDifferencesAreReported) {
  DLLInventory inv;
  BinaryRecord a, b;
  a.Version = {1, 0, 0, 0};
  b.Version = {1, 0, 0, 1};
  // SAT1 is entered first but MAIN leads in the result, since the inner map sorts by share path.
  // y.dll exists once and has nothing to differ from.
  inv["Framework\\bin\\x.dll"]["\\\\SAT1\\D$\\P\\Framework\\bin\\x.dll"] = a;
  inv["Framework\\bin\\x.dll"]["\\\\MAIN\\C$\\P\\Framework\\bin\\x.dll"] = b;
  inv["Framework\\bin\\y.dll"]["\\\\MAIN\\C$\\P\\Framework\\bin\\y.dll"] = b;
  auto out = std::make_shared<MemoryTextStream>();
  const DLLDiff diff = getDLLDiff(std::make_shared<BaseFileLogger>(out), inv);
  EXPECT_EQ(diff.differences,
            (std::map<std::string, Pairs>{{"Framework\\bin\\x.dll", {{"MAIN", "1.0.0.1"}, {"SAT1", "1.0.0.0"}}}}));
  EXPECT_TRUE(diff.missing.empty());
  EXPECT_TRUE(diff.extra.empty());
  // Without threads_dl.dll there is no release to look up, so both plug-in lists stay empty and
  // one warning says why.
  EXPECT_EQ(out->text(), "WARNING: TLib\\bin\\threads_dl.dll not found, plug-ins not checked\n");
  // An empty inventory is accepted as well. This call comes after the log check because it writes
  // to the same log.
  EXPECT_TRUE(getDLLDiff(std::make_shared<BaseFileLogger>(out), {}).differences.empty());
}

}  // namespace
}  // namespace zyn::diag
