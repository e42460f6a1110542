// The dump exchange against the throw-away vsftpd of scripts/services/vsftpd (skipped
// without it), and its name rules and settings file without a server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/core/Logger.h"
#include "zyndiag/lib/ftp/ZynFTP.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;
using namespace zyn;
using namespace zyn::diag;

namespace {

using zyn::diag::test::WriteFile;
using zyn::diag::test::ReadFile;

// An unset variable and one set to nothing both come back as "", so callers have a single check to
// make, with empty().
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Answers the dialogs from a script and records what was shown.
class ScriptedUI : public ExchangeUI {
 public:
  std::vector<std::string> shown;  // "error|caption|text", "info|...", "confirm|...", "choose|...", "enter|..."
  // Holds the choices of the latest choose() call only, in the order they were given.
  std::vector<std::string> offered;
  // A nullopt in the queue plays a cancelled dialog; an empty string is a confirmed dialog with
  // nothing typed. The save tests rely on the two being distinct.
  std::deque<std::optional<std::string>> answers;  // for choose and enterText
  std::deque<bool> confirms;
  int busyCalls = 0, changed = 0;

  void errorBox(const std::string& text, const std::string& caption) override {
    shown.push_back("error|" + caption + "|" + text);
  }
  void infoBox(const std::string& text, const std::string& caption) override {
    shown.push_back("info|" + caption + "|" + text);
  }
  bool confirm(const std::string& text, const std::string& caption) override {
    shown.push_back("confirm|" + caption + "|" + text);
    // Without a scripted reply the answer is no, so a test that did not expect the question cannot
    // overwrite anything by accident.
    bool ok = confirms.empty() ? false : confirms.front();
    if (!confirms.empty()) confirms.pop_front();
    return ok;
  }
  std::optional<std::string> choose(const std::string& text, const std::string& caption,
                                    const std::vector<std::string>& choices) override {
    shown.push_back("choose|" + caption + "|" + text);
    offered = choices;
    return Next();
  }
  std::optional<std::string> enterText(const std::string& text, const std::string& caption,
                                       const std::string& proposed) override {
    // The proposed name is recorded as a fourth part, which lets a test check the default the user
    // is offered.
    shown.push_back("enter|" + caption + "|" + text + "|" + proposed);
    return Next();
  }
  void busy(bool) override { ++busyCalls; }
  void collectionChanged() override { ++changed; }

 private:
  // choose and enterText draw from this one queue in call order. An empty queue acts as a cancel,
  // so a ScriptedUI without answers stops at its first dialog.
  std::optional<std::string> Next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Builds a collection whose single "main" entry carries the given report text. The tests use that
// text as a marker: reading it back through getMainServerDumpData tells which dump a collection or
// a zip holds.
ServerDumpDataCollection DumpWith(const std::string& report) {
  ServerDumpDataCollection c;
  auto main = std::make_shared<ServerDumpData>();
  main->setExtendedReport(report);
  c.setServerDumpData("main", main);
  return c;
}

// The code under test reaches the server through FTP, while the tests reach the same files
// directly on disk under root_. That gives an independent view of what arrived, and it needs the
// server's root to be visible on this machine.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, before std::stoi would throw on an empty port. root_
    // then stays empty, which TearDown checks.
    if (Env("ZYN_FTP_HOST").empty()) GTEST_SKIP() << "no test FTP server (scripts/services/vsftpd)";
    settings_.host = Env("ZYN_FTP_HOST");
    settings_.port = std::stoi(Env("ZYN_FTP_PORT"));
    settings_.user = Env("ZYN_FTP_USER");
    settings_.password = Env("ZYN_FTP_PASSWORD");
    root_ = Env("ZYN_FTP_ROOT");
    folder_ = root_ / "zyndiagdmp";
    // Each case starts from a server without the dump folder.
    fs::remove_all(folder_);
    fs::remove(root_ / "x.zip");
    // One local folder for each test, named after it, so the exact directory listings checked
    // below cannot pick up files of another case.
    local_ = fs::path(ZYN_TEST_OUTPUT_DIR) / ("exchange_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(local_);
    fs::create_directories(local_);
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    env_.logger = logger_;
    env_.localDir = local_.string();
    // settings_ is read when the connection is opened, not here, so a test may still change it
    // after SetUp, as the wrong password case does.
    env_.open = [this] { return OpenFTP(logger_, settings_); };
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when folder_ was never set; the check keeps it
    // from acting then.
    if (!root_.empty()) fs::remove_all(folder_);
  }
  // A file placed on the server as the FTP account's own.
  void Serve(const fs::path& p, const std::string& bytes) {
    WriteFile(p, bytes);
    struct stat st {};
    // The owner of the server's root is taken as the FTP account. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    // Walks from the file up to root_, root_ itself excluded, so that folders made on the way
    // change owner too. p must lie below root_, or the walk would never meet it and not end.
    // Giving files to another account needs the rights for it.
    for (fs::path q = p; q != root_; q = q.parent_path()) ASSERT_EQ(::chown(q.c_str(), st.st_uid, st.st_gid), 0);
  }
  // Leaves made.zip in local_ as a side effect. Tests that list local_ after calling this have to
  // count that file.
  std::string SavedDump(const std::string& report) {
    const fs::path p = local_ / "made.zip";
    DumpWith(report).save(p.string());
    return ReadFile(p);
  }
  std::vector<std::string> ServerFiles() {
    std::vector<std::string> names;
    // A missing folder gives the same empty list as an empty one; a test that has to tell them
    // apart asks the file system directly.
    if (fs::is_directory(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  FtpSettings settings_;
  fs::path root_, folder_, local_;
  // Collects the log of the whole test in memory. It is not cleared between the rounds of a loop,
  // so a search can also find text of an earlier round.
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
  ExchangeEnv env_;
};

TEST_F(ExchangeTest, OperationsOfTheConnection) {
  auto ftp = std::make_unique<FTP>(settings_);
  // The server answers the listing of a missing folder by refusing to enter it (550): that
  // is how a missing folder is told, as its bare name listing succeeds empty.
  try {
    ftp->nlst(ftpDir);
    FAIL() << "listed a missing folder";
  } catch (const FtpError& e) {
    EXPECT_EQ(e.reply(), 550);
  }
  EXPECT_FALSE(ftp->dir_exists(ftpDir));
  ftp->mkd(ftpDir);
  EXPECT_TRUE(ftp->dir_exists(ftpDir));
  EXPECT_TRUE(fs::is_directory(folder_));

  // 20000 bytes go up in blocks of 8192.
  std::string data(20000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, CR, LF and zero among them. A
  // transfer that translated line ends would therefore change the data and show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(local_ / "up.bin", data);
  std::vector<std::size_t> blocks;
  ftp->store_binary("/zyndiagdmp/up.bin", (local_ / "up.bin").string(), kFtpBlockSize,
                    [&](std::string_view b) { blocks.push_back(b.size()); });
  // The last block carries only the rest: 20000 - 2 * 8192 = 3616.
  EXPECT_EQ(blocks, (std::vector<std::size_t>{8192, 8192, 3616}));
  EXPECT_EQ(ReadFile(folder_ / "up.bin"), data);
  EXPECT_EQ(ftp->get_size("/zyndiagdmp/up.bin"), 20000u);
  EXPECT_EQ(ftp->nlst(ftpDir), std::vector<std::string>{"up.bin"});
  const auto lines = ftp->get_dir_list(ftpDir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("20000"), std::string::npos) << lines[0];
  // The last seven characters are the blank and the name, so this also shows that no CR is left at
  // the end of the line.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), " up.bin");

  // Down again, whole, with the blocks counted.
  std::size_t got = 0;
  ftp->retrieve_binary("/zyndiagdmp/up.bin", (local_ / "down.bin").string(), [&](std::string_view b) { got += b.size(); });
  EXPECT_EQ(ReadFile(local_ / "down.bin"), data);
  EXPECT_EQ(got, 20000u);

  // A download beyond its bound fails and leaves the local file and no partial one.
  WriteFile(local_ / "keep.bin", "old");
  // The file has 20000 bytes and the bound is 1000, so the transfer has to stop part way. The
  // empty braces stand for no block callback.
  EXPECT_THROW(ftp->retrieve_binary("/zyndiagdmp/up.bin", (local_ / "keep.bin").string(), {}, 1000), FtpError);
  EXPECT_EQ(ReadFile(local_ / "keep.bin"), "old");
  // A missing file fails the same way.
  EXPECT_THROW(ftp->retrieve_binary("/zyndiagdmp/none.zip", (local_ / "keep.bin").string()), FtpError);
  // A missing file has to throw here rather than report a size of 0, which would look like an
  // empty file.
  EXPECT_THROW(ftp->get_size("/zyndiagdmp/none.zip"), FtpError);
  EXPECT_EQ(ReadFile(local_ / "keep.bin"), "old");
  std::vector<std::string> localNames;
  for (const auto& e : fs::directory_iterator(local_)) localNames.push_back(e.path().filename().string());
  std::sort(localNames.begin(), localNames.end());
  // A temporary file left by either failed download would appear as an additional name.
  EXPECT_EQ(localNames, (std::vector<std::string>{"down.bin", "keep.bin", "up.bin"}));

  // Names that would end the command are refused before anything is sent.
  for (const std::string& name : {std::string("/zyndiagdmp/a\r\nDELE up.bin"), std::string("/zyndiagdmp/a\0b", 15),
                                  std::string("x\ny")}) {
    // The explicit length 15 keeps the zero byte and the b behind it in the second name; built
    // from the literal alone, the string would end at the zero.
    EXPECT_THROW(ftp->store_binary(name, (local_ / "up.bin").string()), FtpError);
    EXPECT_THROW(ftp->mkd(name), FtpError);
  }
  // up.bin is still there, so the DELE line inside the first name never reached the server as a
  // command.
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{"up.bin"});
  // Names with blanks, percent signs and hashes travel encoded.
  ftp->store_binary("/zyndiagdmp/a b%20#c?.zip", (local_ / "up.bin").string());
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"a b%20#c?.zip", "up.bin"}));
}

TEST_F(ExchangeTest, OpenCreatesTheFolderAndSaysWhenItIsEmpty) {
  ScriptedUI ui;
  auto c = DumpWith("old");
  EXPECT_FALSE(openFromFTP(ui, env_, c));
  EXPECT_TRUE(fs::is_directory(folder_));
  // The information box is the only dialog: with nothing to pick from, no choice is offered.
  EXPECT_EQ(ui.shown, std::vector<std::string>{"info|No FTP dumps|No dumps found on FTP server."});
}

TEST_F(ExchangeTest, SaveNamesTheDump) {
  struct Case {
    std::string entered, stored;
  };
  // ".zip" is added unless the name already ends in it, upper case counting too: Dump.ZIP stays as
  // it is, while x.zip.txt ends in .txt and becomes x.zip.txt.zip.
  const Case cases[] = {
      {"Dump_2024", "Dump_2024.zip"},
      {"Dump.ZIP", "Dump.ZIP"},
      {"D\xc3\xbcmp", "Dmp.zip"},  // the accented letter is dropped
      {"x.zip.txt", "x.zip.txt.zip"},
      {"it's;}]#", "it's;}]#.zip"},  // travels encoded, arrives as typed
      {"x%2Fy", "x%2Fy.zip"},        // a percent sign is no escape
  };
  for (const auto& k : cases) {
    // With the folder gone, each round also shows that saving creates it, and the listing below
    // can hold only this round's file.
    fs::remove_all(folder_);
    ScriptedUI ui;
    ui.answers = {k.entered};
    // The report contains the entered name, so the dump read back at the end is known to be this
    // round's and not an earlier one.
    const auto c = DumpWith("report " + k.entered);
    EXPECT_TRUE(saveToFTP(ui, env_, c, "20240101_120000_HOST.zip")) << k.entered;
    EXPECT_EQ(ServerFiles(), std::vector<std::string>{k.stored}) << k.entered;
    EXPECT_EQ(ui.shown, std::vector<std::string>{"enter|FTP Dump Name|Please enter FTP name of the server dump|"
                                                 "20240101_120000_HOST.zip"});
    // tmp.zip stays in the current folder, and is what went up.
    EXPECT_EQ(ReadFile(folder_ / k.stored), ReadFile(local_ / "tmp.zip"));
    const std::string text = log_->text();
    EXPECT_NE(text.find("Uploading FTP /zyndiagdmp/" + k.stored + " ("), std::string::npos) << text;
    EXPECT_NE(text.find("Finished uploading"), std::string::npos);
    ServerDumpDataCollection back;
    back.load((folder_ / k.stored).string());
    EXPECT_EQ(back.getMainServerDumpData()->getExtendedReport(), "report " + k.entered);
  }
}

TEST_F(ExchangeTest, SaveRefusesASubFolderAndStopsOnCancelOrEmpty) {
  struct Case {
    std::optional<std::string> answer;
    std::vector<std::string> boxes;  // after the name dialog
  };
  const Case cases[] = {
      {"a/b.zip",
       {"error|Sub directories not allowed|You specified a subdirectory (a/b.zip), which is not allowed. Upload is "
        "canceled."}},
      {"../up", {"error|Sub directories not allowed|You specified a subdirectory (../up), which is not allowed. "
                 "Upload is canceled."}},
      {std::nullopt, {}},
      {"", {}},
  };
  for (const auto& k : cases) {
    ScriptedUI ui;
    ui.answers = {k.answer};
    const auto c = DumpWith("r");
    EXPECT_FALSE(saveToFTP(ui, env_, c, "p.zip"));
    // The first entry is the name dialog. This has to be an ASSERT, as begin() + 1 below needs at
    // least that one entry.
    ASSERT_EQ(ui.shown.size(), 1 + k.boxes.size());
    EXPECT_EQ(std::vector<std::string>(ui.shown.begin() + 1, ui.shown.end()), k.boxes);
    EXPECT_TRUE(ServerFiles().empty());
    // The name is settled before the dump is written, so a refused or cancelled save leaves no
    // tmp.zip either.
    EXPECT_FALSE(fs::exists(local_ / "tmp.zip"));
  }
}

TEST_F(ExchangeTest, ANameThatWouldEndTheCommandIsNotSent) {
  // The length 3 keeps the zero byte and the b inside the name. Had the second name been sent as
  // it is, its CR LF would have begun a new command.
  for (const std::string& name : {std::string("a\0b", 3), std::string("a\r\nDELE x")}) {
    ScriptedUI ui;
    ui.answers = {name};
    EXPECT_FALSE(saveToFTP(ui, env_, DumpWith("r"), "p.zip"));
    EXPECT_TRUE(ServerFiles().empty());
  }
  EXPECT_NE(log_->text().find("control character"), std::string::npos) << log_->text();
}

TEST_F(ExchangeTest, SaveOverAnExistingNameAsksFirst) {
  // The content need not be a zip: it is only compared as bytes or replaced, never loaded.
  Serve(folder_ / "Dump.zip", "older dump");
  ScriptedUI ui;
  // Entered without its extension, the name still meets the existing file, so the question is
  // asked for the completed name Dump.zip.
  ui.answers = {"Dump"};
  ui.confirms = {false};
  EXPECT_FALSE(saveToFTP(ui, env_, DumpWith("new"), "p.zip"));
  EXPECT_EQ(ui.shown.back(), "confirm|Overwrite FTP File|Are you sure you want to override /zyndiagdmp/Dump.zip?");
  EXPECT_EQ(ReadFile(folder_ / "Dump.zip"), "older dump");

  ScriptedUI yes;
  yes.answers = {"Dump.zip"};
  yes.confirms = {true};
  EXPECT_TRUE(saveToFTP(yes, env_, DumpWith("new"), "p.zip"));
  EXPECT_EQ(ReadFile(folder_ / "Dump.zip"), ReadFile(local_ / "tmp.zip"));
}

TEST_F(ExchangeTest, OpenDownloadsTheChosenDumpIntoTheCollection) {
  // SavedDump writes the same made.zip each time but returns its bytes, so the three served dumps
  // do not depend on each other.
  Serve(folder_ / "20240101_000000_A.zip", SavedDump("january"));
  Serve(folder_ / "20240301_000000_a.zip", SavedDump("march"));
  Serve(folder_ / "20240201_000000_B.zip", SavedDump("february"));
  ScriptedUI ui;
  ui.answers = {"20240201_000000_B.zip"};
  auto c = DumpWith("shown before");
  EXPECT_TRUE(openFromFTP(ui, env_, c));
  // Newest first, case aside.
  EXPECT_EQ(ui.offered, (std::vector<std::string>{"20240301_000000_a.zip", "20240201_000000_B.zip",
                                                  "20240101_000000_A.zip"}));
  EXPECT_EQ(ui.shown, std::vector<std::string>{"choose|Select FTP Dump|Select the dump to import."});
  EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "february");
  // One successful import reports the change exactly once.
  EXPECT_EQ(ui.changed, 1);
  // The download stays in the local folder under its listed name after it has been loaded.
  EXPECT_EQ(ReadFile(local_ / "20240201_000000_B.zip"), ReadFile(folder_ / "20240201_000000_B.zip"));
  const std::string text = log_->text();
  EXPECT_NE(text.find("Retrieving FTP 20240201_000000_B.zip ("), std::string::npos) << text;

  // Cancelled: nothing changes.
  ScriptedUI cancel;
  // This UI has no answers, so choose returns nullopt and the import ends there.
  EXPECT_FALSE(openFromFTP(cancel, env_, c));
  EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "february");
}

TEST_F(ExchangeTest, ABadDumpIsLoggedAndTheCollectionKept) {
  // Served under the names of a dump the user saved and of the window's own dump.
  const std::string saved = SavedDump("saved here");
  // The braces hold C strings, so each name is made as a string of its own and not bound as a
  // reference to an element.
  for (const std::string name : {"bad.zip", "serverdump.zip"}) {
    Serve(folder_ / name, "not a zip");
    WriteFile(local_ / name, saved);
    ScriptedUI ui;
    ui.answers = {name};
    auto c = DumpWith("kept");
    EXPECT_FALSE(openFromFTP(ui, env_, c));
    EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "kept");
    EXPECT_EQ(ui.changed, 0);
    // The transfer itself works and only the loading fails, yet the local file of that name must
    // keep its bytes: a download may not take the place of a local dump before it has proved
    // readable.
    EXPECT_EQ(ReadFile(local_ / name), saved) << name;
  }
  EXPECT_NE(log_->text().find("Opening a dump from the FTP server failed"), std::string::npos);
  std::vector<std::string> localNames;
  for (const auto& e : fs::directory_iterator(local_)) localNames.push_back(e.path().filename().string());
  std::sort(localNames.begin(), localNames.end());
  EXPECT_EQ(localNames, (std::vector<std::string>{"bad.zip", "made.zip", "serverdump.zip"}));
}

// Someone who can write into the current folder renames links over tmp.zip while dumps are
// saved and sent: a symbolic link and a hard link to a file of the user outside it.
TEST_F(ExchangeTest, ALinkRenamedOverTheSavedDumpIsNeverSent) {
  // Placed beside local_ because a hard link cannot cross file systems. The process id keeps
  // parallel runs apart.
  const fs::path outside = local_.parent_path() / ("exchange_outside_" + std::to_string(::getpid()));
  fs::remove_all(outside);
  const std::string secret = "the user's own file";
  WriteFile(outside / "secret.zip", secret);
  const fs::path soft = local_ / "soft", hard = local_ / "hard";
  std::atomic<bool> stop{false};
  std::atomic<int> planted{0};
  // Even rounds plant a hard link, odd ones a symbolic link. Each link is made under its own name
  // and then renamed, since making a link at an existing tmp.zip would fail while a rename
  // replaces it in one step. A round that fails is simply passed over.
  std::thread racer([&] {
    for (unsigned i = 0; !stop; ++i) {
      const fs::path& l = i % 2 ? soft : hard;
      std::error_code ec;
      if (i % 2) fs::create_symlink(outside / "secret.zip", l, ec);
      else fs::create_hard_link(outside / "secret.zip", l, ec);
      if (!ec && std::rename(l.c_str(), (local_ / "tmp.zip").c_str()) == 0) ++planted;
    }
  });
  constexpr int kUploads = 20;
  int sent = 0;
  for (int i = 0; i < kUploads; ++i) {
    ScriptedUI ui;
    ui.answers = {"race" + std::to_string(i)};
    // Adds 1 for each save that reports success.
    sent += saveToFTP(ui, env_, DumpWith("report " + std::to_string(i)), "p.zip");
  }
  // The thread is stopped and joined before the first check, as a std::thread that is still
  // joinable ends the program when it is destroyed.
  stop = true;
  racer.join();
  // Without at least one planted link there was no race and the checks below would prove nothing.
  EXPECT_GT(planted.load(), 0);
  // The links must not make a save fail either: all 20 have to go through.
  EXPECT_EQ(sent, kUploads) << log_->text();
  int foreign = 0;
  for (int i = 0; i < kUploads; ++i) {
    const fs::path up = folder_ / ("race" + std::to_string(i) + ".zip");
    // A missing upload is not reported again here; it already shows in the sent count.
    if (!fs::exists(up)) continue;
    // Compared as bytes first, since this text is no dump that could be loaded.
    if (ReadFile(up) == secret) {
      ++foreign;
      continue;
    }
    ServerDumpDataCollection back;
    back.load(up.string());
    EXPECT_EQ(back.getMainServerDumpData()->getExtendedReport(), "report " + std::to_string(i));
  }
  EXPECT_EQ(foreign, 0);
  // The other direction: saving must not write through a link into the user's file.
  EXPECT_EQ(ReadFile(outside / "secret.zip"), secret);
  // No staging folder is left beside tmp.zip.
  for (const auto& e : fs::directory_iterator(local_))
    EXPECT_EQ(e.path().filename().string().find(".tmp.zip"), std::string::npos) << e.path();
  fs::remove_all(outside);
}

// A link planted at the dump's local name, or at the names a writer would take beside it, is
// replaced or passed over: the file it leads to keeps its bytes.
TEST_F(ExchangeTest, TheDownloadIsNeverWrittenThroughAPlantedLink) {
  Serve(folder_ / "D.zip", SavedDump("served"));
  const fs::path outside = local_.parent_path() / ("exchange_victim_" + std::to_string(::getpid()));
  fs::remove_all(outside);
  WriteFile(outside / "victim", "victim");
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    // The second round finds the download of the first under this name, and a link cannot be made
    // where a file exists.
    fs::remove(local_ / "D.zip");
    if (hard) fs::create_hard_link(outside / "victim", local_ / "D.zip");
    else fs::create_symlink(outside / "victim", local_ / "D.zip");
    std::vector<fs::path> planted;
    // The code under test runs in this process, so the test knows the process id in such a name.
    // With id 4711 the links run from D.zip.~4711-0.tmp to D.zip.~4711-49.tmp.
    for (int n = 0; n < 50; ++n) {
      planted.push_back(local_ / ("D.zip.~" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));
      fs::create_symlink(outside / "victim", planted.back());
    }
    ScriptedUI ui;
    ui.answers = {"D.zip"};
    auto c = DumpWith("before");
    EXPECT_TRUE(openFromFTP(ui, env_, c)) << log_->text();
    EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "served");
    EXPECT_EQ(ReadFile(outside / "victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(local_ / "D.zip"));
    // A count of 1 shows a file of its own; written through the hard link, it would still share
    // its data with victim and count 2.
    EXPECT_EQ(fs::hard_link_count(local_ / "D.zip"), 1u);
    EXPECT_EQ(ReadFile(local_ / "D.zip"), ReadFile(folder_ / "D.zip"));
    // The second round plants links under the same 50 names, and create_symlink throws when a name
    // is taken.
    for (const fs::path& p : planted) fs::remove(p);
  }
  fs::remove_all(outside);
}

// The server's listing is outside input: a path in it keeps only its last part locally.
class ListingFTP : public FTP {
 public:
  ListingFTP(const FtpSettings& s, std::vector<std::string> names) : FTP(s), names_(std::move(names)) {}
  // Only the name listing is replaced, whatever folder is asked for; the other operations are
  // inherited and work on the real server.
  std::vector<std::string> nlst(const std::string&) override { return names_; }

 private:
  std::vector<std::string> names_;
};

TEST_F(ExchangeTest, AListedPathDownloadsAsItsLastPartHere) {
  // Lies one level above the dump folder, which is where "../x.zip" leads on the server. The
  // download can thus succeed, and the test sees where it ends up locally.
  Serve(root_ / "x.zip", SavedDump("outside the folder"));
  env_.open = [this]() -> std::unique_ptr<FTP> { return std::make_unique<ListingFTP>(settings_, std::vector<std::string>{"../x.zip"}); };
  ScriptedUI ui;
  ui.answers = {"../x.zip"};
  auto c = DumpWith("before");
  EXPECT_TRUE(openFromFTP(ui, env_, c));
  EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "outside the folder");
  EXPECT_TRUE(fs::exists(local_ / "x.zip"));
  EXPECT_FALSE(fs::exists(local_.parent_path() / "x.zip"));
}

TEST_F(ExchangeTest, ListedNamesThatAreNoDumpFileAreRefused) {
  // A name with CR as the server lists it from its disk, and names only a listing can give.
  Serve(folder_ / "a\r.zip", SavedDump("cr"));
  // The names fail for different reasons: a control character, a last part of ".." in two forms, a
  // backslash, and an ending other than .zip.
  for (const std::string& name : {std::string("a\r.zip"), std::string(".."), std::string("sub/.."), std::string("a\\b.zip"),
                                 std::string("notes.txt")}) {
    // name is captured by value because env_ keeps the function beyond this round of the loop.
    env_.open = [this, name]() -> std::unique_ptr<FTP> {
      return std::make_unique<ListingFTP>(settings_, std::vector<std::string>{name});
    };
    ScriptedUI ui;
    ui.answers = {name};
    auto c = DumpWith("before");
    EXPECT_FALSE(openFromFTP(ui, env_, c)) << name;
    EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "before");
  }
  // Only the dump the fixture made is here.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1);
  // The real listing splits the name at its CR: neither piece names a file there.
  env_.open = [this] { return OpenFTP(logger_, settings_); };
  // Has no answers and so cancels at the choice; it serves only to collect the names the real
  // listing offers, which are then tried one by one.
  ScriptedUI first;
  auto c = DumpWith("before");
  EXPECT_FALSE(openFromFTP(first, env_, c));
  EXPECT_FALSE(first.offered.empty());
  for (const auto& offered : first.offered) {
    ScriptedUI ui;
    ui.answers = {offered};
    EXPECT_FALSE(openFromFTP(ui, env_, c)) << offered;
    EXPECT_EQ(c.getMainServerDumpData()->getExtendedReport(), "before");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1);
}

TEST_F(ExchangeTest, AWrongPasswordGivesTheConnectionBoxAndNoPasswordInTheLog) {
  // The real password stays inside the wrong one, so the log can be searched for both the prefix
  // and the real value.
  settings_.password = "Wr0ngSecret-" + settings_.password;
  for (bool save : {false, true}) {
    ScriptedUI ui;
    auto c = DumpWith("r");
    EXPECT_FALSE(save ? saveToFTP(ui, env_, c, "p.zip") : openFromFTP(ui, env_, c));
    // The box is the only dialog in both directions, so saving connects before it asks for a name.
    EXPECT_EQ(ui.shown, std::vector<std::string>{"error|FTP Server Error|Unable to connect to FTP server. You are "
                                                 "most likely behind a firewall."});
  }
  const std::string text = log_->text();
  EXPECT_NE(text.find("Connecting to the FTP server"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wr0ngSecret"), std::string::npos) << text;
  EXPECT_EQ(text.find(Env("ZYN_FTP_PASSWORD")), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(folder_));
}

// ---- without a server ----

TEST(ExchangeNames, LocalNamesOfListedDumps) {
  // nullopt means refused. The last part of the path is taken first and then judged: "../x.zip"
  // gives x.zip, while "a/.." leaves ".." and is refused. "zip" fails because the dot belongs to
  // the ending.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Dump.zip", "Dump.zip"},
      {"Dump.ZIP", "Dump.ZIP"},
      {"../x.zip", "x.zip"},
      {"/zyndiagdmp/a.zip", "a.zip"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"a\r.zip", std::nullopt},
      {std::string("a\0.zip", 6), std::nullopt},
      {"a\\b.zip", std::nullopt},
      {"x.txt", std::nullopt},
      {"", std::nullopt},
      {"zip", std::nullopt},
  };
  for (const auto& [listed, local] : cases) EXPECT_EQ(ftpLocalName(listed), local) << listed;
}

TEST(ExchangeNames, RemoteNamesOfEnteredOnes) {
  // A slash anywhere refuses the name, even in front. A backslash is an ordinary character on the
  // server, although ftpLocalName refuses it for a local file. The accented letter is two bytes in
  // UTF-8 and both are dropped.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Dump_2024", "/zyndiagdmp/Dump_2024.zip"},
      {"Dump.ZIP", "/zyndiagdmp/Dump.ZIP"},
      {"Caf\xc3\xa9", "/zyndiagdmp/Caf.zip"},
      {"a/b.zip", std::nullopt},
      {"/x", std::nullopt},
      {"a\\b", "/zyndiagdmp/a\\b.zip"},
  };
  for (const auto& [entered, remote] : cases) EXPECT_EQ(ftpRemoteName(entered), remote) << entered;
}

TEST(ExchangeSettings, TheDeliveredFileIsInstalledOwnerOnlyAndReadBack) {
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / "ftp_settings";
  fs::remove_all(dir);
  fs::create_directories(dir / "app");
  WriteFile(dir / "shipped.json", R"({"host": "ftp.example", "port": 2121, "user": "tarn", "password": "s3cr3t"})");
  const FtpSettings s = readFtpSettings((dir / "app").string(), (dir / "shipped.json").string());
  EXPECT_EQ(s.host, "ftp.example");
  EXPECT_EQ(s.port, 2121);
  EXPECT_EQ(s.user, "tarn");
  EXPECT_EQ(s.password, "s3cr3t");
  // The mask leaves only the rwx bits of owner, group and others, so the comparison demands
  // exactly 0600.
  EXPECT_EQ(fs::status(dir / "app" / kFtpSettingsFileName).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An installed file is not replaced by the delivered one.
  WriteFile(dir / "app" / kFtpSettingsFileName, R"({"host": "mine", "user": "u", "password": "p"})");
  // The permissions are set again because a settings file that others can read is refused, as the
  // next test shows.
  fs::permissions(dir / "app" / kFtpSettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFtpSettings((dir / "app").string(), (dir / "shipped.json").string()).host, "mine");
  // The installed file names no port, so the default 21 applies and not the 2121 of the delivered
  // file: the two are not merged.
  EXPECT_EQ(readFtpSettings((dir / "app").string(), (dir / "shipped.json").string()).port, 21);
}

TEST(ExchangeSettings, RefusedFilesNameNoValue) {
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / "ftp_settings_bad";
  const fs::path file = dir / kFtpSettingsFileName;
  struct Case {
    std::string content;
    fs::perms perms;
    std::string reason;
  };
  const auto own = fs::perms::owner_read | fs::perms::owner_write;
  // The reason is a part of the expected message. The 60000 brackets pass the size limit and are
  // refused for their content, while the 70000 blanks are valid JSON and are refused for their
  // size alone.
  const Case cases[] = {
      {R"({"host": "h", "user": "u", "password": "SeKrit"})", own | fs::perms::group_read, "readable or writable by others"},
      {R"({"host": "h", "user": "u", "password": 7})", own, "password is missing or not text"},
      {R"({"host": "h", "user": "u", "password": "SeKrit", "port": 70000})", own, "port"},
      {R"({"host": "h", "user": "u", "password": "SeKrit", "port": "21"})", own, "port"},
      {R"({"host": "h\r\nQUIT", "user": "u", "password": "SeKrit"})", own, "control character"},
      {R"(["SeKrit"])", own, "not a JSON object"},
      {std::string(30000, '[') + std::string(30000, ']'), own, "not a JSON object"},
      {"{\"password\": \"SeKrit\"" + std::string(70000, ' ') + "}", own, "larger than"},
  };
  for (const auto& k : cases) {
    fs::remove_all(dir);
    WriteFile(file, k.content);
    fs::permissions(file, k.perms);
    try {
      // none.json does not exist, so the file in dir is the only possible source of settings.
      readFtpSettings(dir.string(), (dir / "none.json").string());
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << k.content.substr(0, 60);
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find(k.reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SeKrit"), std::string::npos) << e.what();
    }
  }
}

TEST(ExchangeConnection, DestinationsOutsideTheAllowedRangesAreRefused) {
  // The variable belongs to the whole process, so its value is kept here and put back at the end
  // for the tests that follow. Env does not tell unset from empty, so an empty value is restored
  // as unset.
  const std::string before = Env("ZYN_NET_ALLOW");
  ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  FtpSettings s;
  s.host = "10.255.255.1";
  s.user = "u";
  s.password = "p";
  auto out = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(out);
  EXPECT_EQ(OpenFTP(logger, s), nullptr);
  EXPECT_NE(out->text().find("no route to host 10.255.255.1"), std::string::npos) << out->text();
  s.host = "h\r\nUSER x";
  EXPECT_EQ(OpenFTP(logger, s), nullptr);
  if (before.empty())
    ::unsetenv("ZYN_NET_ALLOW");
  else
    ::setenv("ZYN_NET_ALLOW", before.c_str(), 1);
}

}  // namespace

namespace {

// An FTP stand-in on loopback that answers the commands of a login, a listing of one dump
// and its size at once, and sends the dump's bytes at 4 a second (for at most a minute).
class TricklingServer {
 public:
  TricklingServer() {
    // The socket listens before the thread starts, so port() is valid once the constructor returns
    // and a client may connect at once; its connection waits in the queue until accept.
    control_ = Listen(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TricklingServer() {
    // The order matters: the flag ends the loops, the shutdowns wake a thread blocked in accept or
    // recv, and only after the join is the listening socket closed, so its number cannot be reused
    // while the thread still needs it.
    stop_ = true;
    ::shutdown(control_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    ::close(control_);
  }
  int port() const { return port_; }

 private:
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back into the
  // reference parameter in host byte order. Only loopback is bound, so the socket cannot be
  // reached from other machines.
  static int Listen(int& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    port = ntohs(a.sin_port);
    return s;
  }
  static bool Send(int fd, const std::string& text) {
    // A partly sent text counts as a failure. MSG_NOSIGNAL matters because the client is expected
    // to hang up during the download: without it the next send could raise SIGPIPE and end the
    // test program.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Serves a single client and returns when that client hangs up or stop_ is set.
  void Serve() {
    client_ = ::accept(control_, nullptr, nullptr);
    if (client_ < 0) return;
    Send(client_, "220 stand-in\r\n");
    std::string in;
    int passive = -1, dataPort = 0;
    char buf[512];
    while (!stop_) {
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      // One recv may bring half a command or several at once, so every complete line is taken out
      // of the buffer and a rest without CR LF waits for the next read.
      for (std::size_t eol; (eol = in.find("\r\n")) != std::string::npos;) {
        // A command without an argument has no blank; find then gives npos and substr takes the
        // whole line. "RETR /zyndiagdmp/a.zip" gives RETR, and "PWD" stays PWD.
        const std::string line = in.substr(0, eol), cmd = line.substr(0, line.find(' '));
        in.erase(0, eol + 2);
        if (cmd == "USER") Send(client_, "331 password\r\n");
        else if (cmd == "PASS") Send(client_, "230 in\r\n");
        else if (cmd == "PWD") Send(client_, "257 \"/\"\r\n");
        else if (cmd == "CWD") Send(client_, "250 there\r\n");
        else if (cmd == "SIZE") Send(client_, "213 1048576\r\n");
        else if (cmd == "REST") Send(client_, "350 from 0\r\n");
        else if (cmd == "EPSV") {
          // The data socket is opened at the first EPSV and kept, so later transfers are announced
          // with the same port.
          if (passive < 0) passive = Listen(dataPort);
          Send(client_, "229 data (|||" + std::to_string(dataPort) + "|)\r\n");
        } else if (cmd == "NLST" || cmd == "RETR") {
          // Needs an EPSV before it, as passive is the socket that reply announced; accept waits
          // until the client has connected there.
          const int data = ::accept(passive, nullptr, nullptr);
          Send(client_, "150 here\r\n");
          if (cmd == "NLST") {
            Send(data, "a.zip\r\n");
          } else {
            // Four bytes and a second's sleep make 4 bytes a second, 240 at most of the 1048576
            // that SIZE announced. The loop ends early when the client is gone, as Send then
            // fails, or within about a second of stop_.
            for (int i = 0; i < 60 && !stop_ && Send(data, "PK\3\4"); ++i)
              std::this_thread::sleep_for(std::chrono::seconds(1));
          }
          ::close(data);
          // Sent after the data connection is closed, since that close is what marks the end of
          // the data.
          Send(client_, "226 done\r\n");
        } else if (cmd == "QUIT") {
          Send(client_, "221 bye\r\n");
        } else {
          // Active mode and PASV are refused, which leaves the client with EPSV, the one way of
          // opening data connections handled here. Other commands are just acknowledged.
          Send(client_, cmd == "EPRT" || cmd == "PASV" || cmd == "PORT" ? "502 no\r\n" : "200 ok\r\n");
        }
      }
    }
    if (passive >= 0) ::close(passive);
    ::close(client_);
  }

  int control_ = -1, port_ = 0;
  // Atomic because the serving thread sets it while the destructor reads it from the test's
  // thread.
  std::atomic<int> client_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server that trickles a dump is ended by the low-speed limit: the failure is logged with
// its trace, the window goes on, and the local dump of that name stays as it was.
TEST(ExchangeLimits, ATrickleEndsAndTheLocalDumpStays) {
  TricklingServer server;
  FtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.user = "u";
  settings.password = "p";
  // The transfer is given up when it stays below 1024 bytes a second for 2 seconds. The server's 4
  // bytes a second fall far below that, so this limit ends it well before the 30 second limit or
  // the server's own 60 rounds.
  settings.lowSpeedBytes = 1024;
  settings.lowSpeedSeconds = 2;
  settings.timeLimitSeconds = 30;
  const fs::path local = fs::path(ZYN_TEST_OUTPUT_DIR) / "exchange_trickle";
  fs::remove_all(local);
  fs::create_directories(local);
  // Need not be a zip: the test only checks that these bytes are still there afterwards.
  WriteFile(local / "a.zip", "the dump the user has");
  auto log = std::make_shared<MemoryTextStream>();
  ExchangeEnv env;
  env.logger = std::make_shared<BaseFileLogger>(log);
  env.localDir = local.string();
  env.open = [&] { return OpenFTP(env.logger, settings); };
  ScriptedUI ui;
  ui.answers.push_back("a.zip");
  ServerDumpDataCollection collection = DumpWith("shown");
  EXPECT_FALSE(openFromFTP(ui, env, collection));
  EXPECT_NE(log->text().find("Opening a dump from the FTP server failed"), std::string::npos) << log->text();
  // The trace ends with the failure's own text.
  EXPECT_NE(log->text().find("RETR /zyndiagdmp/a.zip failed: Operation too slow"), std::string::npos) << log->text();
  EXPECT_EQ(ReadFile(local / "a.zip"), "the dump the user has");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(local)) left.push_back(e.path().filename().string());
  // No partial download may stay beside the user's file, even though some bytes had already
  // arrived.
  EXPECT_EQ(left, std::vector<std::string>{"a.zip"});
  EXPECT_EQ(collection.getMainServerDumpData()->getExtendedReport(), "shown");
}

}  // namespace
