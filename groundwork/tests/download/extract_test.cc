// Unpacking a downloaded file: a ZIP that carries a self-extracting archive, a plain ZIP, a
// lone self-extracting archive, other kinds, damaged archives and entries that would leave
// the download location. Paths are those of the fixture host's drive D.
#include "groundwork/ZynUM.h"
#include "groundwork/tests/download/test_download.h"
#include "support/archive/Z7Util.h"
#include "support/archive/ZynZIP.h"

namespace groundwork::testing {
namespace {

class ExtractTest : public DownloadHostTest {
 protected:
  static std::string W(const std::string& rel) { return "D:\\Tarn_DVD\\" + rel; }
  // A 7-Zip archive of a small DVD folder, as the self-extracting file would hold it.
  std::string makeSfx(const fs::path& at) {
    WriteFile(dir_ / "src" / "dvd" / "setup.ini", "[setup]\n");
    WriteFile(dir_ / "src" / "dvd" / "data" / "big.bin", std::string(5000, 'x'));
    fs::create_directories(at.parent_path());
    zyn::Compress((dir_ / "src" / "dvd").string(), at.string() + ".7z");
    fs::rename(at.string() + ".7z", at);
    return ReadFile(at);
  }
  ErrorCode extract(const std::string& name) {
    const std::string stem = name.substr(0, name.rfind('.'));
    return ExtractDownload(logger_, W("Scratch\\U1\\" + name), W(stem), "D:\\Tarn_DVD");
  }
};

TEST_F(ExtractTest, AZipWithTheSfxAndItsVolumesLandsInTheTargetFolder) {
  // The self-extracting archive in volumes, as 7-Zip makes it: the stub and its parts.
  WriteFile(dir_ / "src" / "dvd" / "setup.ini", "[setup]\n");
  std::string noise(300000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(dir_ / "src" / "dvd" / "data" / "big.bin", noise);
  fs::create_directories(dir_ / "vol");
  zyn::CreateSFXFromDVDDir((dir_ / "src").string(), "dvd", (dir_ / "vol" / "R.exe").string(), true, 0, "100k");
  std::vector<std::string> parts;
  for (const auto& e : fs::directory_iterator(dir_ / "vol")) parts.push_back(e.path().filename().string());
  std::sort(parts.begin(), parts.end());
  ASSERT_GE(parts.size(), 3u);
  ASSERT_EQ(parts[0], "R.exe");
  {
    zyn::ZipFile zip((S() / "Roreruda_13.0.0_DVD.zip").string(), "w");
    for (const std::string& p : parts) {
      zyn::ZipInfo info = zyn::createZipInfo("Roreruda_13.0.0_DVD" + p.substr(1), {2024, 5, 6, 7, 8, 10, 0});
      zip.writestr(info, ReadFile(dir_ / "vol" / p));
    }
    zip.writestr("empty.txt", "");  // CRC 0: skipped
    zip.close();
  }
  // A stale target is replaced.
  WriteFile(D() / "Roreruda_13.0.0_DVD" / "stale.txt", "old");
  EXPECT_EQ(extract("Roreruda_13.0.0_DVD.zip"), std::nullopt) << log();
  EXPECT_EQ(ReadFile(D() / "Roreruda_13.0.0_DVD" / "dvd" / "setup.ini"), "[setup]\n");
  EXPECT_EQ(ReadFile(D() / "Roreruda_13.0.0_DVD" / "dvd" / "data" / "big.bin"), noise);
  EXPECT_FALSE(fs::exists(D() / "Roreruda_13.0.0_DVD" / "stale.txt"));
  // The archive and what came out of it are gone from the scratch folder.
  EXPECT_TRUE(fs::is_empty(S())) << log();
  EXPECT_TRUE(logHas("Ready to extract D:\\Tarn_DVD\\Scratch\\U1\\Roreruda_13.0.0_DVD.zip to "
                     "D:\\Tarn_DVD\\Roreruda_13.0.0_DVD"));
  EXPECT_TRUE(logHas("Checking ZIP file for SFX volumes"));
  EXPECT_TRUE(logHas("Finished Extracting "));
}

TEST_F(ExtractTest, ABrokenSfxInsideAZipIsAnExtractErrorWithTheOutput) {
  {
    zyn::ZipFile zip((S() / "R_1_DVD.zip").string(), "w");
    zip.writestr("R_1_DVD.exe", "MZ no archive here");
    zip.close();
  }
  EXPECT_EQ(extract("R_1_DVD.zip"), std::string(errExtractError));
  EXPECT_TRUE(logHas("ERROR: Error while self-extracting")) << log();
  EXPECT_TRUE(fs::is_empty(S()));
}

TEST_F(ExtractTest, APlainZipPutsItsTopFolderIntoTheDownloadLocation) {
  {
    zyn::ZipFile zip((S() / "Velmar_1_DVD.zip").string(), "w");
    zip.writestr(zyn::createZipInfo("Velmar_1_DVD/setup.ini", {2023, 1, 2, 3, 4, 6, 0}), "v");
    zip.writestr("Velmar_1_DVD/sub/", "");
    zip.close();
  }
  EXPECT_EQ(extract("Velmar_1_DVD.zip"), std::nullopt) << log();
  EXPECT_EQ(ReadFile(D() / "Velmar_1_DVD" / "setup.ini"), "v");
  EXPECT_EQ(zyn::getDateTimeForFile(W("Velmar_1_DVD\\setup.ini")).year, 2023);
  EXPECT_FALSE(fs::exists(S() / "Velmar_1_DVD.zip"));
}

TEST_F(ExtractTest, ALoneSfxIsReadIntoTheTargetFolder) {
  makeSfx(S() / "Lone_1_DVD.exe");
  EXPECT_EQ(extract("Lone_1_DVD.exe"), std::nullopt) << log();
  EXPECT_EQ(ReadFile(D() / "Lone_1_DVD" / "dvd" / "data" / "big.bin"), std::string(5000, 'x'));
  EXPECT_FALSE(fs::exists(S() / "Lone_1_DVD.exe"));
}

TEST_F(ExtractTest, OtherKindsAndDamagedArchivesFail) {
  struct Case {
    const char* name;
    std::string content;
    const char* error;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"R_1_DVD.msi", "msi", errUnsupportedFormat, "ERROR: Unsupported extract format .msi"},
      {"R_1_DVD.ZIP", "PK\x03\x04 damaged", errExtractError, "ERROR: Error opening zip file"},
      {"R_1_DVD.exe", "MZ", errExtractError, "ERROR: Error while self-extracting"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log_->clear();
    WriteFile(S() / k.name, k.content);
    EXPECT_EQ(extract(k.name), std::string(k.error));
    EXPECT_TRUE(logHas(k.line)) << log();
    EXPECT_FALSE(fs::exists(S() / k.name));
  }
}

TEST_F(ExtractTest, EntriesThatClimbOutAreRefusedAndNothingStays) {
  const fs::path canary = D().parent_path() / "evil.txt";
  WriteFile(canary, "canary");
  for (const char* entry : {"..\\evil.txt", "../evil.txt", "Top/../../evil.txt", "/abs.txt", "C:evil.txt",
                            "\\\\host\\share\\evil.txt"}) {
    SCOPED_TRACE(entry);
    {
      zyn::ZipFile zip((S() / "Bad_1_DVD.zip").string(), "w");
      zip.writestr("Bad_1_DVD/good.txt", "good");
      zyn::ZipInfo info = zyn::createZipInfo("x", {2024, 1, 1, 0, 0, 0, 0});
      info.filename = entry;  // stored as given
      zip.writestr(info, "evil");
      zip.close();
    }
    EXPECT_EQ(extract("Bad_1_DVD.zip"), std::string(errExtractError)) << log();
    EXPECT_EQ(ReadFile(canary), "canary");
    EXPECT_FALSE(fs::exists(D() / "Bad_1_DVD"));
    EXPECT_FALSE(fs::exists(S() / "Bad_1_DVD.zip"));
  }
}

// An archive that fails half-way takes away what it unpacked: nothing is left that would
// count as the item (its folder, or the three nested folders of its name).
TEST_F(ExtractTest, AFailedUnpackingLeavesNothingOfTheItem) {
  auto flipByteOf = [](const fs::path& file, const std::string& marker) {
    std::string bytes = ReadFile(file);
    const std::size_t at = bytes.rfind(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + marker.size() / 2] ^= 0x20;
    WriteFile(file, bytes);
  };
  {
    // The second entry's CRC does not match.
    zyn::ZipFile zip((S() / "Roreruda_13.0.0_DVD.zip").string(), "w");
    zip.writestr("Roreruda/13.0.0/DVD/setup.exe", "MZ setup", zyn::ZIP_STORED);
    zip.writestr("Roreruda/13.0.0/DVD/readme.txt", "the readme of the media", zyn::ZIP_STORED);
    zip.close();
  }
  flipByteOf(S() / "Roreruda_13.0.0_DVD.zip", "the readme of the media");
  fs::create_directories(D() / "Roreruda" / "12.0.0" / "DVD");  // another item's: kept
  EXPECT_EQ(extract("Roreruda_13.0.0_DVD.zip"), std::string(errExtractError));
  EXPECT_TRUE(logHas("ERROR: Error during unzipping; delete target dir")) << log();
  EXPECT_FALSE(fs::exists(D() / "Roreruda" / "13.0.0"));
  EXPECT_TRUE(fs::exists(D() / "Roreruda" / "12.0.0" / "DVD"));

  // A self-extracting archive whose second file 7-Zip refuses (its CRC) after the first.
  WriteFile(dir_ / "src" / "dvd" / "a.txt", "the first file");
  WriteFile(dir_ / "src" / "dvd" / "b.txt", "the second file, which is damaged");
  zyn::Compress((dir_ / "src" / "dvd").string(), (S() / "Lone_1_DVD.7z").string(), 0);
  fs::rename(S() / "Lone_1_DVD.7z", S() / "Lone_1_DVD.exe");
  flipByteOf(S() / "Lone_1_DVD.exe", "which is damaged");
  log_->clear();
  EXPECT_EQ(extract("Lone_1_DVD.exe"), std::string(errExtractError));
  EXPECT_TRUE(logHas("ERROR: Error while self-extracting")) << log();
  EXPECT_FALSE(fs::exists(D() / "Lone_1_DVD"));
  EXPECT_FALSE(fs::exists(S() / "Lone_1_DVD.exe"));
}

// What the archiver unpacked is looked at before it is moved into place: a link that leads
// out of the item refuses it, one that stays inside is kept.
TEST_F(ExtractTest, LinksUnpackedFromASelfExtractingArchiveMustStayInside) {
  struct Case {
    const char* what;
    const char* target;
    bool accepted;
    bool checked;  // refused by the check here (the archiver itself refuses some)
  };
  const std::vector<Case> cases = {
      {"absolute", "/etc", false, true},
      {"climbing out", "../../../canary", false, false},
      {"inside", "data/big.bin", true, false},
  };
  WriteFile(canary() / "keep.txt", "keep");
  const auto before = Listing(canary());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log_->clear();
    fs::remove_all(dir_ / "src");
    WriteFile(dir_ / "src" / "dvd" / "setup.ini", "[setup]\n");
    WriteFile(dir_ / "src" / "dvd" / "data" / "big.bin", "big");
    fs::create_symlink(k.target, dir_ / "src" / "dvd" / "link");
    zyn::Compress((dir_ / "src" / "dvd").string(), (S() / "Lone_1_DVD.7z").string());
    fs::rename(S() / "Lone_1_DVD.7z", S() / "Lone_1_DVD.exe");
    const ErrorCode err = extract("Lone_1_DVD.exe");
    EXPECT_EQ(Listing(canary()), before);
    EXPECT_TRUE(staging().empty());
    EXPECT_FALSE(fs::exists(S() / "Lone_1_DVD.exe"));
    if (k.accepted) {
      EXPECT_EQ(err, std::nullopt) << log();
      EXPECT_EQ(fs::read_symlink(D() / "Lone_1_DVD" / "dvd" / "link"), k.target);
    } else {
      EXPECT_EQ(err, std::string(errExtractError)) << log();
      EXPECT_TRUE(logHas("ERROR: Error while self-extracting")) << log();
      EXPECT_EQ(logHas("a link that leads out of the folder"), k.checked) << log();
      EXPECT_FALSE(fs::exists(D() / "Lone_1_DVD"));
    }
    fs::remove_all(D() / "Lone_1_DVD");
  }
}

// A staging folder that a killed run left is removed; it never counts as the item. One of
// a process that still runs is left to it.
TEST_F(ExtractTest, StagingFoldersOfKilledRunsAreRemoved) {
  const fs::path dead = D() / ".Velmar_1_DVD.part-999999999-0";
  WriteFile(dead / "Velmar_1_DVD" / "half.ini", "half");
  const fs::path live = D() / (".Velmar_1_DVD.part-" + std::to_string(::getppid()) + "-0");
  fs::create_directories(live);
  {
    zyn::ZipFile zip((S() / "Velmar_1_DVD.zip").string(), "w");
    zip.writestr("Velmar_1_DVD/setup.ini", "v");
    zip.close();
  }
  EXPECT_EQ(extract("Velmar_1_DVD.zip"), std::nullopt) << log();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(ReadFile(D() / "Velmar_1_DVD" / "setup.ini"), "v");
  EXPECT_FALSE(fs::exists(D() / "Velmar_1_DVD" / "half.ini"));
}

TEST_F(ExtractTest, RemovalsStayStrictlyInsideTheDownloadLocation) {
  WriteFile(D() / "keep" / "f", "x");
  for (const char* path : {"D:\\Tarn_DVD", "D:\\Tarn_DVD\\", "D:\\Tarn_DVD\\..", "D:\\Tarn_DVD\\..\\keep",
                           "D:\\Tarn_DVD\\a\\..\\..", "D:\\Other", "D:\\Tarn_DVDx\\a", "D:\\Tarn_DVD\\.\\keep"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(RemoveTreeInside(path, "D:\\Tarn_DVD"), zyn::ValueError);
  }
  EXPECT_TRUE(fs::exists(D() / "keep" / "f"));
  RemoveTreeInside("D:\\Tarn_DVD\\keep", "d:\\tarn_dvd");
  EXPECT_FALSE(fs::exists(D() / "keep"));
}

TEST_F(ExtractTest, PlainNames) {
  for (const char* name : {"a.zip", "Roreruda_13.0.0_DVD.exe", "x"}) EXPECT_TRUE(IsPlainName(name)) << name;
  for (const char* name : {"", ".", "..", "...", "a\\b", "a/b", "C:x", "x.", "x ", "a\tb"})
    EXPECT_FALSE(IsPlainName(name)) << name;
  EXPECT_FALSE(IsPlainName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace groundwork::testing
