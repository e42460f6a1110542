// encrypt_file and decrypt_file against the independent reader and writer aescrypt.py
// (python3-cryptography), and their failures.
#include "groundwork/gwk_encrypt.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/Host.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;

// A password of the delivered length (34), made up for the tests.
const std::string kPassword = "Tq7-vR2#mW9!xL4$pZ8&nK3*hJ6@bF5^cD";
// Both messages end in a newline because firstLine() returns the line with its newline. The reason
// for a failure follows on a later line, one tab in, so tests that don't care about it compare the
// first line alone.
const std::string kLoggedFailure = "ERROR: failed to encrypt file\n";
const std::string kLoggedDecryptFailure = "ERROR: failed to decrypt file\n";

// Header: "AES" 2 0 (5), "CREATED_BY\0Groundwork" with its length (2 + 21), the spare
// extension (2 + 128), the end (2), IV 1 (16), sealed IV 2 and key (48), their HMAC (32).
constexpr std::size_t kHeaderSize = 5 + 23 + 130 + 2 + 16 + 48 + 32;
// The header ends with IV 1, the sealed keys and their HMAC, 16 + 48 + 32 = 96 bytes, so IV 1
// starts at 256 - 96 = 160. What comes before it is the same in each copy.
constexpr std::size_t kIv1Offset = kHeaderSize - 96;
// One length byte, holding the plain size modulo 16, then the 32-byte HMAC of the data.
constexpr std::size_t kTrailerSize = 1 + 32;

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// expect no output ask fs::exists instead.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes can be read back by the next call or by another process.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
// The settings file is read only when nobody but its owner may use it.
void WriteSettings(const fs::path& p, const std::string& bytes) {
  // The file has to exist before its mode can be set, hence this order.
  WriteFile(p, bytes);
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// Bytes that differ from one position to the next, and from one size to another.
std::string Data(std::size_t n) {
  std::string s(n, '\0');
  // A state of zero would stay zero through the three shifts below and give nothing but NUL bytes.
  // The seed is nonzero for the sizes used here.
  std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(n);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The result of one run of the script. The status is its exit code, or -1 when it could not be
// started or did not exit normally.
struct Tool {
  int status;
  std::string out;  // what it printed
};

// aescrypt.py mode in out, given the password on standard input.
Tool RunTool(const std::string& mode, const fs::path& in, const fs::path& out,
             const std::string& password, const fs::path& printed) {
  // The -I flag keeps Python apart from the caller's environment variables and user packages. The
  // paths stand in single quotes for the shell, so they must not hold a single quote themselves.
  const std::string script = std::string(ZYN_SOURCE_DIR) + "/groundwork/tests/encrypt/aescrypt.py";
  const std::string command = "/usr/bin/python3 -I '" + script + "' " + mode + " '" + in.string() + "' '" +
                              out.string() + "' >'" + printed.string() + "' 2>&1";
  // A pipe opened for writing carries the script's input only, which is why its output goes to a
  // file. Sending the password through the pipe with its length spares it any shell quoting and
  // lets it hold a NUL.
  std::FILE* p = ::popen(command.c_str(), "w");
  if (!p) return {-1, ""};
  std::fwrite(password.data(), 1, password.size(), p);
  // Closing the pipe ends the script's input and waits for it to exit, so the printed file is
  // complete before it is read below.
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(printed)};
}

// Gives each test its own work folder, a settings file with kPassword and a logger that writes to
// memory. The settings path and the current platform host live outside the fixture, so TearDown
// puts both back for the next test.
class EncryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "encrypt_work" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files from an earlier run would otherwise be counted by others() or satisfy a check that an
    // output exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    usePassword(kPassword);
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    // At DEBUG the reason below an ERROR is logged too, so an empty log means that nothing at all
    // was reported.
    logger_->setlevel(zyn::DEBUG);
  }
  void TearDown() override {
    set_settings_file("");
    zyn::platform::SetCurrent(nullptr);
  }

  void usePassword(const std::string& password) {
    std::string json = "{\"portal\": \"x\", \"" + std::string(kReportPasswordKey) + "\": \"";
    for (char c : password) {
      if (c == '"' || c == '\\') json += '\\';
      if (c == '\0') json += "\\u0000";
      else json += c;
    }
    WriteSettings(dir_ / "settings.json", json + "\"}");
    set_settings_file((dir_ / "settings.json").string());
  }

  // Decrypts with the independent script. Its printout and the plain text land in the work folder,
  // where others() would list them unless they are named.
  Tool reader(const fs::path& in, const fs::path& out, const std::string& password = kPassword) {
    return RunTool("decrypt", in, out, password, dir_ / "reader.txt");
  }

  std::string log() const { return log_->text(); }
  // First line of the log, the failure's ERROR.
  std::string firstLine() const {
    const std::string t = log();
    // Without a newline in the log, find returns npos and npos + 1 wraps to 0. The result is then
    // empty, and a comparison with an ERROR line fails as it should.
    return t.substr(0, t.find('\n') + 1);
  }
  // Entries of the work folder other than the named ones: leftovers of a failure.
  std::vector<std::string> others(std::initializer_list<std::string> keep) const {
    // Looks at the top level of the work folder only; what lies inside a subfolder has to be
    // checked on its own.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) found.push_back(name);
    }
    return found;
  }

  fs::path dir_;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::BaseFileLogger> logger_;
};

// No data at all, then sizes on either side of a 16-byte block edge and of 64 KiB.
const std::size_t kSizes[] = {0, 1, 15, 16, 65535, 65536, 65537};

TEST_F(EncryptTest, ReaderDecryptsEverySize) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const std::string plain = Data(n);
    WriteFile(dir_ / "report.txt", plain);
    encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
    EXPECT_EQ(log(), "");
    // For 65537 bytes the size below works out as (65537 + 15) / 16 = 4097 blocks, or 65552 bytes,
    // and 256 + 65552 + 33 = 65841 for the file.
    const std::string sealed = ReadFile(dir_ / "report.bin");
    // Whole blocks only: a partial last block is filled up, a multiple of 16 adds none.
    EXPECT_EQ(sealed.size(), kHeaderSize + (n + 15) / 16 * 16 + kTrailerSize);
    // Stops here on a short file, because the subtraction that finds the length byte would wrap
    // below zero.
    ASSERT_GE(sealed.size(), kHeaderSize + kTrailerSize);
    // The explicit length of 5 keeps the final NUL, at which a plain literal would end.
    EXPECT_EQ(sealed.substr(0, 5), std::string("AES\x02\x00", 5));
    // The length byte tells how much of the last block is data: 15 for 15 bytes, 1 for 65537, and
    // 0 when the last block is full or there is none.
    EXPECT_EQ(static_cast<unsigned char>(sealed[sealed.size() - kTrailerSize]), n % 16);

    const Tool t = reader(dir_ / "report.bin", dir_ / "plain.txt");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(t.out, "extension CREATED_BY Groundwork\nextension zeros 128\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing tens of thousands of binary
    // bytes.
    EXPECT_TRUE(ReadFile(dir_ / "plain.txt") == plain);
  }
}

// From the second size on, report.bin and back.txt already exist, so this also covers replacing
// older output, by a shorter or longer one.
TEST_F(EncryptTest, DecryptReversesEncryptForEverySize) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const std::string plain = Data(n);
    WriteFile(dir_ / "report.txt", plain);
    encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
    decrypt_file(logger_, (dir_ / "report.bin").string(), (dir_ / "back.txt").string());
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(ReadFile(dir_ / "back.txt") == plain);
  }
}

// Without the spare extension the header is shorter than kHeaderSize, so decrypt_file has to find
// the keys by walking the extensions and not at a fixed offset.
TEST_F(EncryptTest, DecryptReadsTheIndependentWriter) {
  // The writer has no spare extension and fills with zeros.
  for (std::size_t n : {0, 1, 16, 65537}) {
    SCOPED_TRACE(n);
    const std::string plain = Data(n);
    WriteFile(dir_ / "report.txt", plain);
    const Tool t = RunTool("encrypt", dir_ / "report.txt", dir_ / "other.bin", kPassword, dir_ / "writer.txt");
    ASSERT_EQ(t.status, 0) << t.out;
    decrypt_file(logger_, (dir_ / "other.bin").string(), (dir_ / "back.txt").string());
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(ReadFile(dir_ / "back.txt") == plain);
  }
}

// The script exits with 2 when the password does not open the keys and with 3 when the data fails
// its HMAC.
TEST_F(EncryptTest, ReaderTellsWrongPasswordAndDamagedDataApart) {
  WriteFile(dir_ / "report.txt", Data(100));
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
  EXPECT_EQ(reader(dir_ / "report.bin", dir_ / "plain.txt", kPassword + "x").status, 2);

  std::string sealed = ReadFile(dir_ / "report.bin");
  // 100 bytes fill 112 bytes of blocks, so offset 17 lies in the second block. The header stays
  // intact, and the password check still passes.
  sealed[kHeaderSize + 17] ^= 0x01;
  WriteFile(dir_ / "flipped.bin", sealed);
  EXPECT_EQ(reader(dir_ / "flipped.bin", dir_ / "plain.txt").status, 3);
}

TEST_F(EncryptTest, TwoCopiesDifferAndBothDecrypt) {
  const std::string plain = Data(1000);
  WriteFile(dir_ / "report.txt", plain);
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "a.bin").string());
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "b.bin").string());
  const std::string a = ReadFile(dir_ / "a.bin"), b = ReadFile(dir_ / "b.bin");
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.substr(0, kIv1Offset), b.substr(0, kIv1Offset));  // the same header
  // Fresh IV 1, fresh sealed keys, and so different data.
  EXPECT_NE(a.substr(kIv1Offset, 16), b.substr(kIv1Offset, 16));
  EXPECT_NE(a.substr(kIv1Offset + 16, 48), b.substr(kIv1Offset + 16, 48));
  EXPECT_NE(a.substr(kHeaderSize, 16), b.substr(kHeaderSize, 16));
  for (const char* name : {"a.bin", "b.bin"}) {
    const Tool t = reader(dir_ / name, dir_ / "plain.txt");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_TRUE(ReadFile(dir_ / "plain.txt") == plain);
  }
}

TEST_F(EncryptTest, PasswordsBeyondAsciiAreUtf16OnBothSides) {
  const std::string passwords[] = {
      "Grüße-Ärger-ß",                  // Latin-1 letters: one UTF-16 unit each
      "\xE2\x82\xAC-\xF0\x9D\x84\x9E",  // the euro sign, and a clef beyond the BMP (a surrogate pair)
      std::string("a\0b", 3),           // NUL is a character like any other
      "q\"]'};\\ x",                    // the characters of quoting and nesting
      std::string(1000, 'x'),
  };
  const std::string plain = Data(77);
  WriteFile(dir_ / "report.txt", plain);
  for (const std::string& pw : passwords) {
    // Cut to 20 bytes so that the password of 1000 characters does not flood a failure message.
    SCOPED_TRACE(pw.substr(0, 20));
    // The plain text is the same on each turn, so a file left from the last password would hide a
    // failure with this one.
    fs::remove(dir_ / "plain.txt");
    fs::remove(dir_ / "back.txt");
    usePassword(pw);
    // Proves the escaping in usePassword first; the script gets the password directly, and a
    // difference here would look like an encoding error later.
    ASSERT_EQ(read_report_password(), pw);
    encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
    const Tool t = reader(dir_ / "report.bin", dir_ / "plain.txt", pw);
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_TRUE(ReadFile(dir_ / "plain.txt") == plain);
    decrypt_file(logger_, (dir_ / "report.bin").string(), (dir_ / "back.txt").string());
    EXPECT_TRUE(ReadFile(dir_ / "back.txt") == plain);
    EXPECT_EQ(log(), "");
  }
  // The clef's surrogate pair is not the replacement character.
  usePassword("\xE2\x82\xAC-\xF0\x9D\x84\x9E");
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
  // EF BF BD is U+FFFD in UTF-8. Had the clef been turned into it on encryption, this password
  // would open the copy and the script would exit with 0.
  EXPECT_EQ(reader(dir_ / "report.bin", dir_ / "plain.txt", "\xE2\x82\xAC-\xEF\xBF\xBD").status, 2);
}

TEST_F(EncryptTest, DamagedCopiesGiveNoPlainOutput) {
  WriteFile(dir_ / "report.txt", Data(100));
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
  const std::string good = ReadFile(dir_ / "report.bin");
  ASSERT_EQ(good.size(), kHeaderSize + 112 + kTrailerSize);
  auto flip = [&](std::size_t at) {
    std::string s = good;
    s[at] ^= 0x40;
    return s;
  };
  auto with = [&](std::size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // For 100 plain bytes the data lies at 256 to 367, the length byte, which is 4, at 368 and the
  // HMAC at 369 to 400. The value 4 ^ 0x10 is 20, which has the same low four bits as 4, so that
  // case catches a decoder that looks at those bits alone.
  const Case cases[] = {
      {"empty file", ""},
      {"cut in the magic", good.substr(0, 3)},
      {"cut in the extensions", good.substr(0, 40)},
      {"cut after the keys", good.substr(0, kHeaderSize)},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"cut by one block", good.substr(0, good.size() - 16)},
      {"trailer only, no data HMAC", good.substr(0, kHeaderSize + 112 + 1)},
      {"not the magic", with(2, 'Z')},
      {"version 1", with(3, 1)},
      {"extension longer than the file", with(5, '\xFF')},
      {"flipped IV 1", flip(kIv1Offset)},
      {"flipped sealed key", flip(kIv1Offset + 40)},
      {"flipped key HMAC", flip(kHeaderSize - 1)},
      {"flipped first data byte", flip(kHeaderSize)},
      {"flipped last data byte", flip(kHeaderSize + 111)},
      {"flipped data HMAC", flip(good.size() - 1)},
      {"length byte 16", with(kHeaderSize + 112, 16)},
      {"length byte with its bit 4 flipped", with(kHeaderSize + 112, 4 ^ 0x10)},
      {"length byte 255", with(kHeaderSize + 112, '\xFF')},
      {"block appended", good.substr(0, good.size() - kTrailerSize) + std::string(16, 'q') +
                             good.substr(good.size() - kTrailerSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "damaged.bin", c.bytes);
    // An older output must outlive the failure, so decrypt_file may not touch the target before
    // the whole input has been checked.
    WriteFile(dir_ / "back.txt", "older");
    log_->clear();
    decrypt_file(logger_, (dir_ / "damaged.bin").string(), (dir_ / "back.txt").string());
    EXPECT_EQ(firstLine(), kLoggedDecryptFailure);
    EXPECT_EQ(ReadFile(dir_ / "back.txt"), "older");
    // Catches a partial plain text left under some other name.
    EXPECT_EQ(others({"report.txt", "report.bin", "damaged.bin", "back.txt", "settings.json"}),
              std::vector<std::string>{});
  }
  // A wrong password: the same, and not a trace of either password in the log.
  usePassword("not the password");
  log_->clear();
  decrypt_file(logger_, (dir_ / "report.bin").string(), (dir_ / "new.txt").string());
  EXPECT_EQ(firstLine(), kLoggedDecryptFailure);
  // Here no older output existed, so the failure must not create one.
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  EXPECT_EQ(log().find("not the"), std::string::npos);
}

TEST_F(EncryptTest, NoPasswordNoCopy) {
  WriteFile(dir_ / "report.txt", "report");
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
  };
  const Case cases[] = {
      {"file missing", nullptr},
      {"not JSON", "report_password=abc"},
      {"a list", "[\"report_password\", \"abc\"]"},
      {"key missing", "{\"reportpassword\": \"abc\"}"},
      {"not text", "{\"report_password\": 12345}"},
      {"null", "{\"report_password\": null}"},
      {"empty", "{\"report_password\": \"\"}"},
      {"invalid UTF-8", "{\"report_password\": \"a\xFF\"}"},
      {"nested 100000 deep", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "settings.json");
    if (c.settings) WriteSettings(dir_ / "settings.json", c.settings);
    // The text is built here because it is too long for the table. A parser that recurses once for
    // each bracket could run out of stack on it.
    if (std::string(c.name).starts_with("nested"))
      WriteSettings(dir_ / "settings.json", "{\"report_password\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(read_report_password(), std::nullopt);
    log_->clear();
    encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
    EXPECT_EQ(firstLine(), kLoggedFailure);
    EXPECT_FALSE(fs::exists(dir_ / "report.bin"));
    // Several cases hold abc where a password might stand, so this shows that a parse error does
    // not quote the settings into the log.
    EXPECT_EQ(log().find("abc"), std::string::npos);
  }
  // A folder in place of the file, then no settings path at all: both must read as no password.
  fs::remove(dir_ / "settings.json");
  fs::create_directory(dir_ / "settings.json");
  EXPECT_EQ(read_report_password(), std::nullopt);
  set_settings_file("");
  EXPECT_EQ(read_report_password(), std::nullopt);
}

TEST_F(EncryptTest, UnwritableOutputGivesTheErrorAndNoException) {
  WriteFile(dir_ / "report.txt", "report");
  fs::create_directories(dir_ / "folder.bin");
  const std::string outputs[] = {
      (dir_ / "missing" / "report.bin").string(),
      (dir_ / "report.txt" / "report.bin").string(),  // through a file
      (dir_ / "folder.bin").string(),                 // a folder in the way
      "/proc/gwk_report.bin",                         // a file system that takes no files
      (dir_ / std::string(300, 'n')).string(),       // a name longer than the file system takes
      "",
  };
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    log_->clear();
    EXPECT_NO_THROW(encrypt_file(logger_, (dir_ / "report.txt").string(), out));
    EXPECT_EQ(firstLine(), kLoggedFailure);
    EXPECT_EQ(log().find(kPassword), std::string::npos);
  }
  // Neither a finished copy nor a partial one may be put into the folder that stands in the way.
  EXPECT_TRUE(fs::is_empty(dir_ / "folder.bin"));
  EXPECT_EQ(others({"report.txt", "folder.bin", "settings.json"}), std::vector<std::string>{});
  // Without a logger there is nothing to tell, and still nothing raised.
  EXPECT_NO_THROW(encrypt_file(nullptr, (dir_ / "report.txt").string(), outputs[0]));
  EXPECT_NO_THROW(decrypt_file(nullptr, (dir_ / "report.txt").string(), outputs[0]));
}

TEST_F(EncryptTest, UnreadableInputGivesTheError) {
  // The ERROR, then the reason one level in.
  encrypt_file(logger_, (dir_ / "missing.txt").string(), (dir_ / "report.bin").string());
  EXPECT_EQ(log(), kLoggedFailure + "\tDEBUG: cannot open " + (dir_ / "missing.txt").string() +
                       ": No such file or directory\n");
  fs::create_directories(dir_ / "folder");
  // On Linux a folder can be opened for reading and fails once it is read, so it is a different
  // failure from the missing file.
  for (const fs::path& in : {dir_ / "missing.txt", dir_ / "folder"}) {
    SCOPED_TRACE(in.string());
    log_->clear();
    encrypt_file(logger_, in.string(), (dir_ / "report.bin").string());
    EXPECT_EQ(firstLine(), kLoggedFailure);
    EXPECT_FALSE(fs::exists(dir_ / "report.bin"));
    log_->clear();
    decrypt_file(logger_, in.string(), (dir_ / "back.txt").string());
    EXPECT_EQ(firstLine(), kLoggedDecryptFailure);
    EXPECT_FALSE(fs::exists(dir_ / "back.txt"));
  }
}

TEST_F(EncryptTest, ReplacesALinkRatherThanWritingThroughIt) {
  WriteFile(dir_ / "report.txt", Data(40));
  WriteFile(dir_ / "target.txt", "precious");
  fs::create_symlink(dir_ / "target.txt", dir_ / "copy.bin");
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "copy.bin").string());
  EXPECT_EQ(log(), "");
  // Opening copy.bin for writing would follow the link and overwrite target.txt. The link itself
  // has to give way to a new file, here of 256 + 48 + 33 = 337 bytes.
  EXPECT_FALSE(fs::is_symlink(dir_ / "copy.bin"));
  EXPECT_EQ(ReadFile(dir_ / "target.txt"), "precious");
  EXPECT_EQ(ReadFile(dir_ / "copy.bin").size(), kHeaderSize + 48 + kTrailerSize);
  // The copy is the owner's only.
  EXPECT_EQ(fs::status(dir_ / "copy.bin").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EncryptTest, ALinkAtTheInputIsNotFollowed) {
  WriteFile(dir_ / "secret.txt", "outside");
  // A hard link looks like an ordinary file and differs only in its link count of 2, so refusing
  // symbolic links does not cover it.
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard);
    log_->clear();
    // Neither kind of link can be created while the name is taken.
    fs::remove(dir_ / "report.txt");
    if (hard)
      fs::create_hard_link(dir_ / "secret.txt", dir_ / "report.txt");
    else
      fs::create_symlink(dir_ / "secret.txt", dir_ / "report.txt");
    encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.bin").string());
    EXPECT_EQ(firstLine(), kLoggedFailure);
    EXPECT_FALSE(fs::exists(dir_ / "report.bin"));
  }
}

// Input and output are one path, so the result may not overwrite the file before all of it has
// been read. The 70000 bytes go past 64 KiB, so reading one such piece ahead would not be enough.
TEST_F(EncryptTest, InPlaceCopyStillDecrypts) {
  const std::string plain = Data(70000);
  WriteFile(dir_ / "report.txt", plain);
  encrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.txt").string());
  decrypt_file(logger_, (dir_ / "report.txt").string(), (dir_ / "report.txt").string());
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(ReadFile(dir_ / "report.txt") == plain);
}

TEST_F(EncryptTest, WindowsPathsOfTheFixtureHost) {
  const fs::path root = dir_ / "installation";
  // Works on a copy, since the test adds folders and files to the installation.
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", root, fs::copy_options::recursive);
  const fs::path c = root / "zynmain" / "drives" / "C";
  // The folders must exist beforehand: an output in a missing folder is an error, as
  // UnwritableOutputGivesTheErrorAndNoException shows.
  fs::create_directories(c / "Users" / "Administrator" / "Desktop");
  fs::create_directories(c / "ProgramData" / "Groundwork");
  // The move keeps the owner-only mode that the settings file needs to be read.
  fs::rename(dir_ / "settings.json", c / "Program Files" / "Groundwork.settings.json");
  zyn::platform::SetCurrent(zyn::platform::LoadInstallation(root));
  set_settings_file("C:\\Program Files\\Groundwork.settings.json");

  const std::string plain = Data(3000);
  WriteFile(c / "Users" / "Administrator" / "Desktop" / "report.txt", plain);
  // The output path is in lower case while the folders on disk are not, so it must be matched
  // without regard to case, as on Windows. The file name keeps its own spelling.
  encrypt_file(logger_, "C:\\Users\\Administrator\\Desktop\\report.txt",
               "c:\\programdata\\groundwork\\Groundwork-report-20261216_054000.bin");
  EXPECT_EQ(log(), "");
  const fs::path copy = c / "ProgramData" / "Groundwork" / "Groundwork-report-20261216_054000.bin";
  const Tool t = reader(copy, dir_ / "plain.txt");
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_TRUE(ReadFile(dir_ / "plain.txt") == plain);

  // A path that climbs out of the drive is refused: nothing lands beside the installation.
  encrypt_file(logger_, "C:\\Users\\Administrator\\Desktop\\report.txt", "C:\\..\\..\\..\\escaped.bin");
  // The log was still empty before this call, so its first line belongs to the refused path.
  EXPECT_EQ(firstLine(), kLoggedFailure);
  // From the C folder, three steps up lead through drives and zynmain to the installation root.
  // The other two places are one level short of that and one beyond it.
  EXPECT_FALSE(fs::exists(root / "escaped.bin"));
  EXPECT_FALSE(fs::exists(root / "zynmain" / "escaped.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped.bin"));
}

}  // namespace
}  // namespace groundwork
