// read_settings_file: the values, their kinds and defaults, and the files it refuses.
#include "groundwork/gwk_settings_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace groundwork {
namespace {

namespace fs = std::filesystem;

// The refusal cases write this password into the file and then search the reason for it.
// ReadsEveryValue spells the same text out in its raw string, so both have to change together.
constexpr const char* kSecret = "s3cr3t-Pa55";

// Each test works in a temp folder named after the process id and the test, so that test processes
// running side by side do not meet. SetUp only forms the path in file_; the file exists once
// write() has run.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gwk_settings_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / kSettingsFileName;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& bytes, fs::perms perms = fs::perms::owner_read |
                                                         fs::perms::owner_write) {
    // Removing the old file first keeps its mode from carrying over from the case before.
    fs::remove(file_);
    std::ofstream(file_, std::ios::binary) << bytes;
    // fs::permissions replaces the whole mode by default, so the umask of the test run has no say
    // in the bits.
    fs::permissions(file_, perms);
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SettingsFileTest, ReadsEveryValue) {
  // The four time-outs differ from one another and from the defaults, so a value read into the
  // wrong field, or not read at all, shows up.
  write(R"({"url_dev": "http://dev.example/portal", "url_test": "https://test.example/p",
            "url_production": "https://portal.example/p",
            "identity": {"client": "Groundwork", "key": "ÄÖÜ-1"},
            "report_password": "s3cr3t-Pa55", "unknown": [1, 2],
            "http_connect_timeout_s": 12, "http_stall_timeout_s": 600,
            "download_stall_timeout_s": 45, "portal_call_timeout_s": 90})");
  std::string reason;
  const auto s = read_settings_file(file_.string(), &reason);
  ASSERT_TRUE(s) << reason;
  EXPECT_EQ(s->url_dev, "http://dev.example/portal");
  EXPECT_EQ(s->url_test, "https://test.example/p");
  EXPECT_EQ(s->url_production, "https://portal.example/p");
  EXPECT_EQ(s->identity, (std::map<std::string, std::string>{{"client", "Groundwork"},
                                                             {"key", "\xC3\x84\xC3\x96\xC3\x9C-1"}}));
  EXPECT_EQ(s->report_password, kSecret);
  EXPECT_EQ(s->connect_timeout_s, 12);
  EXPECT_EQ(s->stall_timeout_s, 600);
  EXPECT_EQ(s->download_stall_timeout_s, 45);
  EXPECT_EQ(s->portal_call_timeout_s, 90);
}

TEST_F(SettingsFileTest, MissingKeysGiveEmptyValuesAndDefaultTimeOuts) {
  // No key is required, and the reason argument may be left out.
  write("{}");
  const auto s = read_settings_file(file_.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->url_dev, "");
  EXPECT_EQ(s->url_test, "");
  EXPECT_EQ(s->url_production, "");
  EXPECT_TRUE(s->identity.empty());
  EXPECT_EQ(s->report_password, "");
  EXPECT_EQ(s->connect_timeout_s, 30);
  EXPECT_EQ(s->stall_timeout_s, 300);
  EXPECT_EQ(s->download_stall_timeout_s, 60);
  EXPECT_EQ(s->portal_call_timeout_s, 120);
}

// Each refusal gives a reason that names the fault and never a value of the file.
TEST_F(SettingsFileTest, RefusedFilesAndTheirReasons) {
  // Cases add their one fault to this valid member, so the refusal has a single cause and the
  // password is there to turn up in a careless reason.
  const std::string pw = std::string("\"report_password\": \"") + kSecret + "\"";
  struct Case {
    const char* name;
    std::string bytes;
    fs::perms perms;
    std::string reason;  // a part of the reason
  };
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  // The mode cases hold valid JSON, so only the mode can refuse them. In the "too large" case the
  // padding alone fills kMaxSettingsFileSize, and the rest of the object pushes the file over it.
  const Case cases[] = {
      {"group may read", "{" + pw + "}", owner | fs::perms::group_read, "by others"},
      {"others may read", "{" + pw + "}", owner | fs::perms::others_read, "by others"},
      {"others may write", "{" + pw + "}", owner | fs::perms::others_write, "by others"},
      {"not JSON", "report_password=" + std::string(kSecret), owner, "not a JSON object"},
      {"a list", "[" + pw + "]", owner, "not a JSON object"},
      {"cut short", "{" + pw, owner, "not a JSON object"},
      {"invalid UTF-8", "{\"report_password\": \"a\xFF\"}", owner, "not a JSON object"},
      {"a second object", "{" + pw + "} {}", owner, "not a JSON object"},
      {"url not text", "{" + pw + ", \"url_test\": 5}", owner, "url_test is not text"},
      {"password null", "{\"report_password\": null}", owner, "report_password is not text"},
      {"identity a list", "{" + pw + ", \"identity\": [\"a\"]}", owner,
       "identity is not an object"},
      {"identity value a number", "{" + pw + ", \"identity\": {\"key]';\": 7}}", owner,
       "identity key]'; is not text"},
      {"time-out zero", "{" + pw + ", \"http_connect_timeout_s\": 0}", owner,
       "http_connect_timeout_s is not"},
      {"time-out negative", "{" + pw + ", \"http_stall_timeout_s\": -5}", owner,
       "http_stall_timeout_s is not"},
      {"time-out a fraction", "{" + pw + ", \"http_stall_timeout_s\": 1.5}", owner,
       "http_stall_timeout_s is not"},
      {"time-out text", "{" + pw + ", \"http_stall_timeout_s\": \"10\"}", owner,
       "http_stall_timeout_s is not"},
      {"time-out huge", "{" + pw + ", \"http_connect_timeout_s\": 99999999999999}", owner,
       "http_connect_timeout_s is not"},
      {"too large", "{" + pw + ", \"pad\": \"" + std::string(kMaxSettingsFileSize, 'x') + "\"}",
       owner, "larger than"},
      {"nested 30000 deep", "{" + pw + ", \"x\": " + std::string(30000, '[') +
                                std::string(30000, ']') + "}",
       owner, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes, c.perms);
    std::string reason;
    const auto s = read_settings_file(file_.string(), &reason);
    // The one case of the table that must be read. Its empty reason is a part of any text and
    // would prove nothing in the search below.
    if (std::string(c.name).starts_with("nested")) {
      // Deep but small: read, the unknown key ignored.
      ASSERT_TRUE(s) << reason;
      EXPECT_EQ(s->report_password, kSecret);
      continue;
    }
    EXPECT_FALSE(s);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.find(kSecret), std::string::npos) << reason;
  }
}

TEST_F(SettingsFileTest, RefusesWhatIsNoRegularFile) {
  std::string reason;
  EXPECT_FALSE(read_settings_file(file_.string(), &reason));  // missing
  EXPECT_FALSE(reason.empty());

  fs::create_directory(file_);
  // With rights for the owner alone the directory gives no cause for the "by others" refusal, so
  // the reason has to name its kind.
  fs::permissions(file_, fs::perms::owner_all);
  EXPECT_FALSE(read_settings_file(file_.string(), &reason));
  EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
  fs::remove(file_);

  // A FIFO must not hang the start waiting for a writer.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_FALSE(read_settings_file(file_.string(), &reason));
  EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
  fs::remove(file_);

  EXPECT_FALSE(read_settings_file("", &reason));
}

// A NUL inside the name must not cut it short to another file's name.
TEST_F(SettingsFileTest, RefusesANameWithNul) {
  write("{\"report_password\": \"" + std::string(kSecret) + "\"}");
  std::string reason;
  // The length 5 is needed: it keeps the NUL and the four characters after it, where a plain
  // literal would end at the NUL and add nothing. The file under the shortened name is valid, so a
  // cut name would be read successfully.
  EXPECT_FALSE(read_settings_file(file_.string() + std::string("\0.old", 5), &reason));
  EXPECT_NE(reason.find("NUL"), std::string::npos) << reason;
}

// A link to an owner-only file of the user reads that file; a link to a file that others
// may read is refused like the file itself.
TEST_F(SettingsFileTest, LinksAreJudgedByTheirTarget) {
  write("{\"report_password\": \"" + std::string(kSecret) + "\"}");
  const fs::path link = dir_ / "link.json";
  // On Linux a symbolic link itself shows rights for everybody, so a reader that judged the link
  // and not its target would refuse this first read.
  fs::create_symlink(file_, link);
  auto s = read_settings_file(link.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->report_password, kSecret);
  // The add option keeps the owner's rights, so the extra bit is the only change between the two
  // reads.
  fs::permissions(file_, fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(read_settings_file(link.string()));
}

}  // namespace
}  // namespace groundwork
