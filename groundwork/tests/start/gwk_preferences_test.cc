// Preferences: loading rules, the file's bytes, every accessor, the dictionary operations
// and concurrent changes.
#include "groundwork/gwk_preferences.h"

#include <atomic>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/core/DictUtil.h"
#include "support/tests/host/PlantedLinks.h"

#if defined(__SANITIZE_ADDRESS__)  // g++
// Switches off the memory limit in LoadInChild. AddressSanitizer reserves a huge range of address
// space for itself, so a child limited to 1 GiB could not work under it.
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang
// The feature test sits in an #if of its own, because a compiler without __has_feature could not
// parse the call even behind a defined() on the same line.
#define UNDER_ASAN 1
#endif
#endif

namespace groundwork {
namespace {

namespace fs = std::filesystem;
using zyn::Dict;
using zyn::List;
using zyn::Value;

// Binary mode matters here: the tests compare the file's \r\n line ends byte for byte.
std::string ReadPrefsFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Each test gets a folder with a "program" subfolder for the preferences file and a canary beside
// it. Every Preferences made by open() logs to the same text in memory, so log() covers all the
// starts of one test.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gwk_prefs_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "program");
    WriteBytes(dir_ / "canary", "canary");
    file_ = dir_ / "program" / kPreferencesFileName;
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    logger_->setlevel(zyn::DEBUG);
  }
  // A test that puts something else into the program folder must remove it before it ends, or the
  // check of the names there fails.
  void TearDown() override {
    // Nothing lands beside the program folder, and no temporary file stays in it.
    EXPECT_EQ(ReadPrefsFile(dir_ / "canary"), "canary");
    for (const auto& e : fs::directory_iterator(dir_ / "program"))
      EXPECT_EQ(e.path().filename(), kPreferencesFileName);
    fs::remove_all(dir_);
  }
  // Loads the file anew on each call, which is how the tests play a restart of the wizard.
  std::unique_ptr<Preferences> open() {
    return std::make_unique<Preferences>(logger_, file_.string());
  }
  std::string log() const { return log_->text(); }
  // Loads the preferences in a child process, bounded in time (and in memory where no
  // sanitizer reserves its own): the log it wrote, or none when it did not end in 20 s.
  std::optional<std::string> LoadInChild() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // The child starts with a copy of the parent's memory, log included. What it logs stays in
    // that copy, so it has to come back through the pipe.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
#ifndef UNDER_ASAN
      // Soft and hard limit are both 1 << 30 bytes, 1 GiB, so a load that reads without end fails
      // for want of memory and does not exhaust the machine.
      const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
      ::setrlimit(RLIMIT_AS, &memory);
#endif
      { Preferences p(logger_, file_.string()); }
      const std::string text = log();
      // The parent reads after the child has ended, so the text must fit the pipe's buffer; a
      // longer one would block this write until the child is killed.
      const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    int status = 0;
    bool ended = false;
    // 2000 rounds of 10 ms make the 20 s. With WNOHANG, waitpid returns 0 while the child is still
    // running, so ended stays false.
    for (int i = 0; i < 2000 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) ::usleep(10000);
    }
    // The second, blocking waitpid collects the killed child, so that no zombie process is left
    // behind.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    std::string text;
    char buf[4096];
    // The parent has closed its own writing end, so read returns 0 once the child is gone and the
    // loop ends.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // A timeout, a death by signal and a failed write all give none. A load that logged nothing
    // gives an empty text, which still counts as a result.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
  }

  fs::path dir_;
  fs::path file_;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::BaseFileLogger> logger_;
};

// The revision is not added by the first setter. The file then holds the state alone, and the next
// load, finding a file without a revision, writes 13.81.0 into it.
TEST_F(PreferencesTest, NoFileIsCreatedByLoadingAndTheNextStartAddsTheRevision) {
  auto p = open();
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(p->getLastState(), "");
  EXPECT_EQ(p->getRevisionId(), "");
  p->setLastState("Initializing");
  EXPECT_EQ(zyn::loadFromFile(file_.string()), Value(Dict{{"Last_State", "Initializing"}}));
  p.reset();
  p = open();
  EXPECT_EQ(p->getRevisionId(), "13.81.0");
  EXPECT_EQ(zyn::loadFromFile(file_.string()),
            Value(Dict{{"Last_State", "Initializing"}, {"RevisionID", "13.81.0"}}));
  EXPECT_EQ(log(), "");  // no revision message for a file without one
}

TEST_F(PreferencesTest, AnOlderRevisionResetsOnlyTheState) {
  // Written by hand with an older revision, a key unknown to the accessors and a tuple inside a
  // list. Loading must turn 'Downloaded' into 'Initializing' and 13.80.0 into 13.81.0 and leave
  // the rest alone.
  WriteBytes(file_,
             "#Py3\r\n\r\n{\r\n\t'Download_Location': r'E:\\Tarn_DVD',\r\n"
             "\t'Last_State': 'Downloaded',\r\n"
             "\t'Registration_Info':\r\n\t{\r\n\t\t'Registration_Info_CompanyName': 'Acme',\r\n"
             "\t\t'Registration_Info_Phone': '123',\r\n\t},\r\n"
             "\t'RevisionID': '13.80.0',\r\n\t'Zeta': [1, (2,)],\r\n}");
  auto p = open();
  EXPECT_EQ(log(),
            "Revision id in preferences (13.80.0) does not match Groundwork revision id "
            "(13.81.0). Reset state.\n");
  EXPECT_EQ(p->getLastState(), "Initializing");
  EXPECT_EQ(p->getRevisionId(), "13.81.0");
  EXPECT_EQ(p->getDownloadLocation(), "E:\\Tarn_DVD");
  // The tuple must come back as a tuple and not as a list, so Zeta is spelled with Value::tuple.
  const Dict expected{
      {"Download_Location", "E:\\Tarn_DVD"},
      {"Last_State", "Initializing"},
      {"Registration_Info",
       Value(Dict{{"Registration_Info_CompanyName", "Acme"}, {"Registration_Info_Phone", "123"}})},
      {"RevisionID", "13.81.0"},
      {"Zeta", Value(List{1, Value::tuple({2})})}};
  EXPECT_EQ(zyn::loadFromFile(file_.string()), Value(expected));
}

TEST_F(PreferencesTest, TheCurrentRevisionKeepsTheState) {
  WriteBytes(file_, "#Py3\n{'Last_State': 'Checked', 'RevisionID': '13.81.0'}");
  auto p = open();
  EXPECT_EQ(p->getLastState(), "Checked");
  EXPECT_EQ(log(), "");
}

TEST_F(PreferencesTest, FilesThatGiveNothingAreDeleted) {
  // Among them are an empty dictionary, a text cut off in the middle, a list where a dictionary is
  // required and a byte, 0xFF, that cannot occur in UTF-8.
  const char* cases[] = {
      "",
      "#Py3\n{}",
      "#Py3\n{'Last_State': ",
      "#Py3\n['Last_State', 'Checked']",
      "#Py3\n{'Last_State': 'a\xFF'}",
      "\x00\x01\x02",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    WriteBytes(file_, c);
    auto p = open();
    // Checked while p is still alive, so it is the loading that deletes the file and not the
    // destructor.
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(p->getLastState(), "");
  }
  // Nested far deeper than the reader allows: refused, deleted, no crash.
  WriteBytes(file_, "#Py3\n" + std::string(100000, '[') + std::string(100000, ']'));
  open();
  EXPECT_FALSE(fs::exists(file_));
}

// What may stand in place of prefs.txt and must be neither waited on nor read without end:
// a FIFO nobody writes, a link to an endless device, a file past the cap, a link to a good
// file. Each gives no preferences, logged, and the name is cleared.
TEST_F(PreferencesTest, WhatIsNoRegularFileOfItsOwnGivesNothing) {
  // Kept outside the program folder, so that the link to it has a valid target that must neither
  // be read through nor changed.
  WriteBytes(dir_ / "good.txt", "#Py3\n{'Last_State': 'Registered'}");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file_); }, "a link"},
      {"past the cap",
       [&] {
         // The x's alone are as many bytes as the cap allows; the header and the quotes around
         // them push the file past it.
         WriteBytes(file_,
                    "#Py3\n{'Last_State': '" + std::string(kMaxPreferencesFileSize, 'x') + "'}");
       },
       "larger than 4194304 bytes"},
      {"link to a good file", [&] { fs::create_symlink(dir_ / "good.txt", file_); }, "a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // Loaded in a child, because a reader that waits on the FIFO or follows the endless device
    // would otherwise hang the whole test program.
    const std::optional<std::string> log = LoadInChild();
    ASSERT_TRUE(log) << "the load did not end";
    EXPECT_EQ(*log, "WARNING: Cannot read the preferences file " + file_.string() + ": " + c.reason + "\n");
    // symlink_status looks at the name itself, so a link left in place is noticed whatever it
    // points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
    std::error_code ec;
    // Clears the name for the next row even if the load left something there; with the error code
    // a name already gone does not throw.
    fs::remove(file_, ec);
  }
  EXPECT_EQ(ReadPrefsFile(dir_ / "good.txt"), "#Py3\n{'Last_State': 'Registered'}");
  fs::remove(dir_ / "good.txt");
  // A regular file just within the cap is read as ever.
  WriteBytes(file_, "#Py3\n{'Last_State': 'Registered'}");
  EXPECT_EQ(open()->getLastState(), "Registered");
}

TEST_F(PreferencesTest, SmallFileByteForByte) {
  auto p = open();
  p->setLastState("Registered");
  p->setDownloadLocation("E:\\Tarn_DVD");
  // Keys are written in sorted order, not in the order they were set, and a value with a backslash
  // is written as a raw string. The file has \r\n line ends, while dumps() gives the same text
  // with \n.
  EXPECT_EQ(ReadPrefsFile(file_),
            "#Py3\r\n\r\n{\r\n\t'Download_Location': r'E:\\Tarn_DVD',\r\n"
            "\t'Last_State': 'Registered',\r\n}");
  EXPECT_EQ(p->dumps(),
            "#Py3\n\n{\n\t'Download_Location': r'E:\\Tarn_DVD',\n\t'Last_State': 'Registered',\n}");
}

TEST_F(PreferencesTest, ANonAsciiCompanyNameSurvivesARestart) {
  // Besides letters outside ASCII, the name holds a quote, a bracket and a brace, which would end
  // the literal early if they were written without care.
  const std::string name = "Bj\xC3\xB6rk & S\xC3\xB8n \xE6\x9D\xB1\xE4\xBA\xAC ]'};";
  {
    auto p = open();
    // The getter returns a dictionary of the caller's own. The static setter changes that one, and
    // nothing is stored until setRegistrationInfo is called.
    Dict info = p->getRegistrationInfo();
    Preferences::setRegistrationInfoCompanyName(info, name);
    p->setRegistrationInfo(info);
  }
  EXPECT_NE(ReadPrefsFile(file_).find("\xC3\xB6"), std::string::npos);  // UTF-8, not escaped bytes
  auto p = open();
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(p->getRegistrationInfo()), name);
}

TEST_F(PreferencesTest, AccessorsAndDefaults) {
  auto p = open();
  EXPECT_EQ(p->getDownloadItems(), std::vector<std::string>{});
  EXPECT_EQ(p->getDownloadError(), "");
  EXPECT_EQ(p->getRegistrationInfo(), Dict());
  p->setRevisionId("1.2");
  p->setDownloadItems({"media1.zip", "media2.zip"});
  p->setDownloadError(std::string("E_HTTP"));
  EXPECT_EQ(p->getRevisionId(), "1.2");
  EXPECT_EQ(p->getDownloadItems(), (std::vector<std::string>{"media1.zip", "media2.zip"}));
  EXPECT_EQ(p->getDownloadError(), "E_HTTP");
  p->setDownloadError(std::nullopt);
  // nullopt is stored as an empty string; the key is not removed.
  EXPECT_EQ(p->get("Download_Error"), Value(""));

  Dict info;
  struct Field {
    std::string (*get)(const Dict&);
    void (*set)(Dict&, const std::string&);
    const char* key;
  };
  const Field fields[] = {
      {Preferences::getRegistrationInfoCompanyName, Preferences::setRegistrationInfoCompanyName,
       "Registration_Info_CompanyName"},
      {Preferences::getRegistrationInfoCountry, Preferences::setRegistrationInfoCountry,
       "Registration_Info_Country"},
      {Preferences::getRegistrationInfoFirstName, Preferences::setRegistrationInfoFirstName,
       "Registration_Info_FirstName"},
      {Preferences::getRegistrationInfoLastName, Preferences::setRegistrationInfoLastName,
       "Registration_Info_LastName"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.key);
    EXPECT_EQ(f.get(info), "");
    // The value contains the key's name, so a getter and a setter that used different keys would
    // be caught.
    f.set(info, std::string("v-") + f.key);
    EXPECT_EQ(f.get(info), std::string("v-") + f.key);
    EXPECT_EQ(info.get(f.key), Value(std::string("v-") + f.key));
  }
  EXPECT_EQ(p->getRegistrationInfo(), Dict());  // only the caller's dictionary changed
  // A key of another kind reads as the default.
  p->set("Last_State", 5);
  p->set("Download_Items", "not a list");
  EXPECT_EQ(p->getLastState(), "");
  EXPECT_EQ(p->getDownloadItems(), std::vector<std::string>{});
}

TEST_F(PreferencesTest, DictionaryOperationsRewriteTheFile) {
  auto p = open();
  EXPECT_EQ(p->get("x", 7), Value(7));
  // Asking for a missing key with a default returns the default, 7, without adding the key.
  EXPECT_FALSE(p->contains("x"));
  EXPECT_THROW(p->at("x"), zyn::KeyError);
  p->update(Dict{{"x", 1}, {"y", "two"}});
  EXPECT_EQ(zyn::loadFromFile(file_.string()), Value(Dict{{"x", 1}, {"y", "two"}}));
  EXPECT_TRUE(p->contains("y"));
  EXPECT_EQ(p->at("y"), Value("two"));
  EXPECT_EQ(p->keys().size(), 2u);
  EXPECT_TRUE(p->erase("x"));
  // erase tells whether the key was there, so the second call for the same key returns false.
  EXPECT_FALSE(p->erase("x"));
  EXPECT_EQ(zyn::loadFromFile(file_.string()), Value(Dict{{"y", "two"}}));
  EXPECT_EQ(Preferences::loads("#Py3\n{'a': [1]}"), (Dict{{"a", Value(List{1})}}));
  EXPECT_THROW(Preferences::loads("#Py3\n[1]"), zyn::TypeError);
}

// Keys this wizard does not know, at the top and inside the registration dictionary, are
// written back as they were.
TEST_F(PreferencesTest, UnknownKeysStayAtBothLevels) {
  // The revision is the current one, so loading does not reset the state or log anything that
  // would disturb the comparison of bytes below.
  WriteBytes(file_,
             "#Py3\r\n\r\n{\r\n\t'Future_Key': 'later',\r\n\t'Registration_Info': {\r\n"
             "\t\t'Registration_Info_Phone': '555',\r\n\t},\r\n\t'RevisionID': '13.81.0',\r\n}");
  auto p = open();
  Dict info = p->getRegistrationInfo();
  Preferences::setRegistrationInfoCompanyName(info, "Tarn");
  p->setRegistrationInfo(info);
  p->setLastState("Registered");
  EXPECT_EQ(ReadPrefsFile(file_),
            "#Py3\r\n\r\n{\r\n\t'Future_Key': 'later',\r\n\t'Last_State': 'Registered',\r\n"
            "\t'Registration_Info':\r\n\t{\r\n\t\t'Registration_Info_CompanyName': 'Tarn',\r\n"
            "\t\t'Registration_Info_Phone': '555',\r\n\t},\r\n\t'RevisionID': '13.81.0',\r\n}");
}

TEST_F(PreferencesTest, PlantedLinksAreNotWrittenThrough) {
  const auto links = zyn::test::PlantLinks(file_, dir_ / "canary");
  open()->set(Value("Company"), Value("Tarn"));
  zyn::test::RemoveLinks(links);  // the canary is checked when the test ends
  // Read through a new object, so the value must have come from the file and not from the memory
  // of the first one.
  EXPECT_EQ(open()->get(Value("Company")), Value("Tarn"));
}

TEST_F(PreferencesTest, AFailedWriteReachesTheCaller) {
  // The folder "missing" does not exist. Constructing the object still succeeds, and the error
  // comes from the first setter that has to write.
  Preferences p(logger_, (dir_ / "program" / "missing" / kPreferencesFileName).string());
  EXPECT_THROW(p.setLastState("Registered"), zyn::OSError);
}

// The window thread and the download threads change keys while a restarted wizard reads
// the file: every read finds a whole dictionary.
TEST_F(PreferencesTest, ConcurrentChangesAlwaysLeaveAWholeFile) {
  auto p = open();
  // Creates the file before the reader starts, since the reader counts a failed load as an error.
  p->setLastState("Initializing");
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has a key of its own, while Download_Error is shared by all eight, so both
        // separate and competing changes are exercised.
        p->set("key" + std::to_string(t), i);
        p->setDownloadError("E" + std::to_string(i));
      }
    });
  int reads = 0;
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    while (!stop) {
      try {
        if (!zyn::loadFromFile(file_.string()).isDict()) failed = true;
      } catch (const std::exception&) {
        failed = true;
      }
      ++reads;
    }
  });
  // The reader is stopped after the last writer has finished, so it goes on reading during all the
  // changes. reads needs no lock, as it is looked at after the reader is joined.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_FALSE(failed);
  EXPECT_GT(reads, 0);
  const Value last = zyn::loadFromFile(file_.string());
  // Every thread's last value, 199, must be there: a change that was lost when another thread
  // rewrote the file would show as a smaller number or a missing key.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(last.asDict().get("key" + std::to_string(t)), Value(199));
}

}  // namespace
}  // namespace groundwork
